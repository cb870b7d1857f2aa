#include "protocol/video_message.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "protocol/framing.h"

namespace tarn {

namespace {

void append(Bytes& out, std::span<const std::byte> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendNal(Bytes& out, std::span<const std::byte> nal)
{
    append(out, startCode);
    append(out, nal);
}

// Turns 4-byte length prefixes into start codes. Each NAL keeps its size, so the body is at
// most as long as the access unit.
void appendAnnexB(Bytes& out, std::span<const std::byte> accessUnit)
{
    std::size_t position = 0;
    const std::size_t total = accessUnit.size();
    while (total - position >= 4) {
        std::size_t length = readBigEndian32(accessUnit.data() + position);
        if (length > total - position - 4) {
            break; // truncated: keep what came before
        }
        appendNal(out, accessUnit.subspan(position + 4, length));
        position += 4 + length;
    }
}

void formatHeader(fmt::memory_buffer& out, std::int64_t cap, std::int64_t snd)
{
    fmt::format_to(std::back_inserter(out), R"({{"cap":{},"snd":{}}})", cap, snd);
}

} // namespace

std::string videoHeader(std::int64_t cap, std::int64_t snd)
{
    fmt::memory_buffer header;
    formatHeader(header, cap, snd);
    return fmt::to_string(header);
}

Bytes buildVideoMessage(const EncodedAccessUnit& frame, std::int64_t cap, std::int64_t snd)
{
    fmt::memory_buffer header; // on the stack: the one heap allocation is the message
    formatHeader(header, cap, snd);

    std::size_t parameterSets = 0;
    if (frame.keyframe) {
        parameterSets = (frame.sps.empty() ? 0 : startCode.size() + frame.sps.size())
            + (frame.pps.empty() ? 0 : startCode.size() + frame.pps.size());
    }
    // The slack covers the usual parameter sets; larger ones get room up front so the buffer
    // never grows while it is filled.
    Bytes out;
    out.reserve(frameHeaderSize + header.size() + frame.accessUnit.size()
        + std::max(videoMessageSlack, parameterSets));

    out.resize(frameHeaderSize); // the length, written once the size is known
    append(out, std::as_bytes(std::span<const char>(header.data(), header.size())));
    if (frame.keyframe) {
        if (!frame.sps.empty()) {
            appendNal(out, frame.sps);
        }
        if (!frame.pps.empty()) {
            appendNal(out, frame.pps);
        }
    }
    appendAnnexB(out, frame.accessUnit);

    const std::size_t payloadSize = out.size() - frameHeaderSize;
    assert(payloadSize <= std::numeric_limits<std::uint32_t>::max());
    writeBigEndian32(static_cast<std::uint32_t>(payloadSize), out.data());
    return out;
}

} // namespace tarn
