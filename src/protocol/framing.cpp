/*
 * Puts the length header on outgoing payloads and cuts the incoming stream back into payloads.
 * FrameReader works on one buffer and an offset: feed appends at the end, next copies a message
 * out and advances the offset. Bytes handed out are erased at a later feed, or at once when
 * nothing follows them. A bad header sets hasFailed, which nothing clears.
 */
#include "protocol/framing.h"

#include <cassert>
#include <limits>

namespace tarn {

Bytes frame(std::span<const std::byte> payload)
{
    assert(payload.size() <= std::numeric_limits<std::uint32_t>::max());
    Bytes framed(frameHeaderSize + payload.size());
    writeBigEndian32(static_cast<std::uint32_t>(payload.size()), framed.data());
    std::copy(payload.begin(), payload.end(), framed.begin() + frameHeaderSize);
    return framed;
}

Bytes frame(std::string_view payload)
{
    return frame(asBytes(payload));
}

std::optional<std::uint32_t> receiverPayloadLength(std::span<const std::byte, frameHeaderSize> header)
{
    std::uint32_t length = readBigEndian32(header.data());
    if (length < minReceiverPayloadLength || length > maxReceiverPayloadLength) {
        return std::nullopt;
    }
    return length;
}

void FrameReader::feed(std::span<const std::byte> bytes)
{
    if (hasFailed || bytes.empty()) {
        return;
    }
    // Drop what was handed out before growing, so the buffer never holds more than one
    // partial message plus the new bytes.
    if (consumed > 0) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
        consumed = 0;
    }
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> FrameReader::next()
{
    if (hasFailed) {
        return std::nullopt;
    }
    std::span<const std::byte> pending(buffer.data() + consumed, buffer.size() - consumed);
    if (pending.size() < frameHeaderSize) {
        return std::nullopt;
    }
    // The length is judged as soon as four bytes are there, so a bad header fails without waiting
    // for its payload.
    auto length = receiverPayloadLength(pending.first<frameHeaderSize>());
    if (!length) {
        hasFailed = true;
        buffer.clear();
        buffer.shrink_to_fit();
        consumed = 0;
        return std::nullopt;
    }
    // The check above guarantees a whole header, so this subtraction cannot wrap below zero.
    if (pending.size() - frameHeaderSize < *length) {
        return std::nullopt;
    }
    auto payload = pending.subspan(frameHeaderSize, *length);
    Bytes message(payload.begin(), payload.end());
    // A 3-byte payload advances the offset by 7.
    consumed += frameHeaderSize + *length;
    if (consumed == buffer.size()) {
        buffer.clear(); // keeps the capacity for the next message
        consumed = 0;
    }
    return message;
}

} // namespace tarn
