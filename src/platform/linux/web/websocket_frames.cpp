/*
 * Turns the masked byte stream of a WebSocket client into events and builds the unmasked frames
 * sent back. WebSocketReader::feed() gathers a header byte by byte, startFrame() takes the length
 * and mask from it, the payload is unmasked into a buffer, and finishFrame() makes an event of
 * what is complete. Control payloads have their own buffer, so a ping between two fragments leaves
 * the half-built message intact. A close or an error goes through finish(), after which feed()
 * ignores its input. The writers at the end keep no state.
 */
#include "platform/linux/web/websocket_frames.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarn {

namespace {

constexpr std::uint8_t finBit = 0x80;
constexpr std::uint8_t reservedBits = 0x70;
constexpr std::uint8_t opcodeBits = 0x0F;
constexpr std::uint8_t maskBit = 0x80;
constexpr std::uint8_t lengthBits = 0x7F;
constexpr std::uint8_t length16 = 126;
constexpr std::uint8_t length64 = 127;
constexpr std::size_t maskSize = 4;
// The two-byte code comes out of the same 125 bytes, which leaves 123 for the reason.
constexpr std::size_t maxCloseReason = maxControlPayload - 2;

bool isControl(std::uint8_t opcode)
{
    return (opcode & 0x8) != 0;
}

bool isKnownOpcode(std::uint8_t opcode)
{
    using namespace WebSocketOpcode;
    return opcode == continuation || opcode == text || opcode == binary || opcode == close || opcode == ping ||
           opcode == pong;
}

// The codes a peer may put in a close frame: the protocol's own that mean something on the wire,
// and those left to libraries (3000-3999) and applications (4000-4999).
bool isValidCloseCode(std::uint16_t code)
{
    // The gap from 1004 to 1006 includes closeNoCode, which stands for an absent code and so must
    // not arrive as one.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// XORs `length` bytes from `in` with the mask, the first byte being the frame's byte `offset`.
// Eight bytes at a time: a whole number of masks, so the phase stays put from word to word.
void unmask(std::byte* out, const std::byte* in, std::size_t length, const std::array<std::uint8_t, 4>& mask,
            std::uint64_t offset)
{
    std::size_t i = 0;
    if (length >= 8) {
        std::array<std::uint8_t, 8> pattern{};
        // Rotates the mask to the phase of `offset`: at offset 5 the pattern starts with mask[1],
        // mask[2], mask[3], mask[0]. Pattern and data are both loaded with memcpy, so the result
        // does not depend on byte order, and neither buffer has to be aligned.
        for (std::size_t k = 0; k < pattern.size(); ++k) {
            pattern[k] = mask[(offset + k) % maskSize];
        }
        std::uint64_t word = 0;
        std::memcpy(&word, pattern.data(), sizeof word);
        for (; i + 8 <= length; i += 8) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, in + i, sizeof chunk);
            chunk ^= word;
            std::memcpy(out + i, &chunk, sizeof chunk);
        }
    }
    // Handles the last bytes, up to seven; `i` carries on from the word loop, so the phase still
    // fits.
    for (; i < length; ++i) {
        out[i] = in[i] ^ static_cast<std::byte>(mask[(offset + i) % maskSize]);
    }
}

void appendBigEndian(std::vector<std::byte>& out, std::uint64_t value, int bytes)
{
    // Most significant byte first: 1000 in two bytes becomes 0x03 0xE8.
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::byte>(value >> (8 * i)));
    }
}

} // namespace

bool isValidUtf8(std::span<const std::byte> bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = std::to_integer<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint8_t low = 0x80; // the range the second byte must be in: it rules out overlong
        std::uint8_t high = 0xBF; // forms, surrogates and values past U+10FFFF
        // Leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only values
        // out of range, so they end in the final else with the stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A character needs extra + 1 bytes, so one cut off at the end is invalid. Callers must
        // therefore pass whole texts, not fragments.
        if (bytes.size() - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = std::to_integer<std::uint8_t>(bytes[i + k]);
            const std::uint8_t from = k == 1 ? low : 0x80;
            const std::uint8_t to = k == 1 ? high : 0xBF;
            if (next < from || next > to) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

WebSocketReader::WebSocketReader(std::size_t messageLimit) : limit(messageLimit) {}

void WebSocketReader::feed(std::span<const std::byte> bytes, std::vector<WebSocketEvent>& events)
{
    std::size_t at = 0;
    while (at < bytes.size() && !done) {
        if (!inPayload) {
            // Cannot overrun the array: headerNeeded is at most 2 + 8 + 4 = 14, its size.
            header[headerLength++] = std::to_integer<std::uint8_t>(bytes[at++]);
            if (headerLength == 1 && !checkFirstByte(events)) {
                return;
            }
            if (headerLength == 2 && !checkSecondByte(events)) {
                return;
            }
            // checkSecondByte() has raised headerNeeded from 2 to at least 6 by the time two bytes
            // are in, so this is not true before the mask has arrived.
            if (headerLength == headerNeeded) {
                startFrame(events);
            }
            continue;
        }
        // The minimum is taken in 64 bits because a payload length may not fit std::size_t; the
        // result is bounded by the bytes at hand, so the cast loses nothing.
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(payloadLength - payloadRead, bytes.size() - at));
        std::vector<std::byte>& into = isControl(opcode) ? control : message;
        const std::size_t start = into.size();
        into.resize(start + take);
        // payloadRead is the mask's phase, so it must be advanced only afterwards. A frame whose
        // first 5 bytes came in an earlier call goes on with mask[1].
        unmask(into.data() + start, bytes.data() + at, take, mask, payloadRead);
        at += take;
        payloadRead += take;
        if (payloadRead == payloadLength) {
            finishFrame(events);
        }
    }
}

// Runs as soon as the first byte is in, so a bad frame is refused before its length arrives.
// fail() sets `done`, which makes the result false.
bool WebSocketReader::checkFirstByte(std::vector<WebSocketEvent>& events)
{
    opcode = header[0] & opcodeBits;
    fin = (header[0] & finBit) != 0;
    // No extension was agreed on, so no reserved bit may be set.
    if ((header[0] & reservedBits) != 0) {
        fail(closeProtocolError, "reserved bits set", events);
    } else if (!isKnownOpcode(opcode)) {
        fail(closeProtocolError, "reserved opcode", events);
    } else if (isControl(opcode) && !fin) {
        fail(closeProtocolError, "fragmented control frame", events);
    } else if (opcode == WebSocketOpcode::continuation && !inMessage) {
        fail(closeProtocolError, "continuation without a message", events);
    } else if (opcode != WebSocketOpcode::continuation && !isControl(opcode) && inMessage) {
        fail(closeProtocolError, "new message inside a fragmented one", events);
    }
    return !done;
}

bool WebSocketReader::checkSecondByte(std::vector<WebSocketEvent>& events)
{
    const std::uint8_t length = header[1] & lengthBits;
    if ((header[1] & maskBit) == 0) {
        fail(closeProtocolError, "unmasked frame", events);
    } else if (isControl(opcode) && length > maxControlPayload) {
        // This also rules out the markers 126 and 127, so a control frame has no extended length.
        fail(closeProtocolError, "control frame too long", events);
    }
    // A length field of 5 needs 6 header bytes, 126 needs 8 and 127 needs 14.
    headerNeeded = 2 + (length == length16 ? 2 : length == length64 ? 8 : 0) + maskSize;
    return !done;
}

void WebSocketReader::startFrame(std::vector<WebSocketEvent>& events)
{
    const std::uint8_t shortLength = header[1] & lengthBits;
    const std::size_t lengthBytes = headerNeeded - 2 - maskSize;
    std::uint64_t length = shortLength;
    if (lengthBytes > 0) {
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) {
            length = (length << 8) | header[2 + i];
        }
    }
    if (lengthBytes == 8 && (length >> 63) != 0) {
        fail(closeProtocolError, "frame length out of range", events);
        return;
    }
    // The difference cannot wrap, since each data frame was admitted only if it fitted what was
    // left. With a limit of 100 and 60 bytes held, a frame of 41 is refused, before any of its
    // payload is stored.
    if (!isControl(opcode) && length > limit - message.size()) {
        fail(closeMessageTooBig, "message too big", events);
        return;
    }
    std::copy_n(header.begin() + static_cast<std::ptrdiff_t>(2 + lengthBytes), maskSize, mask.begin());
    payloadLength = length;
    payloadRead = 0;
    headerLength = 0;
    headerNeeded = 2;
    // Continuations keep the opcode of the message's first frame, and control frames between them
    // must not replace it.
    if (!isControl(opcode) && opcode != WebSocketOpcode::continuation) {
        messageOpcode = opcode;
    }
    // Without this an empty frame would be completed only when further bytes arrived.
    if (length == 0) {
        finishFrame(events);
        return;
    }
    inPayload = true;
}

void WebSocketReader::finishFrame(std::vector<WebSocketEvent>& events)
{
    inPayload = false;
    if (isControl(opcode)) {
        finishControl(events);
        return;
    }
    if (!fin) {
        inMessage = true;
        return;
    }
    inMessage = false;
    WebSocketEvent event;
    if (messageOpcode == WebSocketOpcode::text) {
        // Checked on the whole message, because a fragment may end in the middle of a character.
        if (!isValidUtf8(message)) {
            fail(closeInvalidData, "text message not UTF-8", events);
            return;
        }
        event.kind = WebSocketEvent::Kind::text;
    } else {
        event.kind = WebSocketEvent::Kind::binary;
    }
    // Leaves `message` empty, so the next message has the full limit again.
    event.payload = std::exchange(message, {});
    events.push_back(std::move(event));
}

void WebSocketReader::finishControl(std::vector<WebSocketEvent>& events)
{
    WebSocketEvent event;
    if (opcode == WebSocketOpcode::close) {
        event.kind = WebSocketEvent::Kind::close;
        if (control.empty()) {
            event.code = closeNoCode;
        } else if (control.size() == 1) {
            fail(closeProtocolError, "close frame with a one-byte payload", events);
            return;
        } else {
            // The code is big-endian: 0x03 0xE8 is 1000.
            event.code = static_cast<std::uint16_t>(std::to_integer<unsigned>(control[0]) << 8 |
                                                    std::to_integer<unsigned>(control[1]));
            const auto reason = std::span<const std::byte>(control).subspan(2);
            if (!isValidCloseCode(event.code)) {
                fail(closeProtocolError, "invalid close code", events);
                return;
            }
            if (!isValidUtf8(reason)) {
                fail(closeInvalidData, "close reason not UTF-8", events);
                return;
            }
            event.reason.assign(reinterpret_cast<const char*>(reason.data()), reason.size());
        }
        // finish() empties `control`, so the event must already hold its own copy of the reason.
        events.push_back(std::move(event));
        finish();
        return;
    }
    event.kind = opcode == WebSocketOpcode::ping ? WebSocketEvent::Kind::ping : WebSocketEvent::Kind::pong;
    event.payload = std::move(control);
    // A moved-from vector has unspecified contents; anything left would precede the next control
    // payload.
    control.clear();
    events.push_back(std::move(event));
}

// The error is appended after the events already completed by the same call, so those still reach
// the caller first.
void WebSocketReader::fail(std::uint16_t code, std::string reason, std::vector<WebSocketEvent>& events)
{
    WebSocketEvent event;
    event.kind = WebSocketEvent::Kind::error;
    event.code = code;
    event.reason = std::move(reason);
    events.push_back(std::move(event));
    finish();
}

void WebSocketReader::finish()
{
    done = true;
    inPayload = false;
    headerLength = 0;
    message = {};
    control = {};
}

std::size_t writeFrameHeader(std::uint8_t opcode, std::size_t payloadLength, std::span<std::byte, maxFrameHeaderSize> out,
                             bool fin)
{
    out[0] = static_cast<std::byte>((fin ? finBit : 0) | (opcode & opcodeBits));
    if (payloadLength < length16) {
        out[1] = static_cast<std::byte>(payloadLength);
        return 2;
    }
    // A payload of 300 bytes gives 126, 0x01, 0x2C after the first byte; one of 65536 is the first
    // to need the ten-byte header.
    if (payloadLength <= 0xFFFF) {
        out[1] = static_cast<std::byte>(length16);
        out[2] = static_cast<std::byte>(payloadLength >> 8);
        out[3] = static_cast<std::byte>(payloadLength);
        return 4;
    }
    out[1] = static_cast<std::byte>(length64);
    const auto length = static_cast<std::uint64_t>(payloadLength);
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 + i] = static_cast<std::byte>(length >> (8 * (7 - i)));
    }
    return 10;
}

std::vector<std::byte> encodeFrame(std::uint8_t opcode, std::span<const std::byte> payload, bool fin)
{
    std::array<std::byte, maxFrameHeaderSize> header{};
    const std::size_t headerSize = writeFrameHeader(opcode, payload.size(), header, fin);
    std::vector<std::byte> frame;
    frame.reserve(headerSize + payload.size());
    frame.insert(frame.end(), header.begin(), header.begin() + static_cast<std::ptrdiff_t>(headerSize));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::vector<std::byte> encodeClosePayload(std::uint16_t code, std::string_view reason)
{
    std::vector<std::byte> payload;
    if (code == closeNoCode) {
        return payload;
    }
    // Looks at the first byte left out: if a two-byte character occupies bytes 122 and 123, the
    // cut at 123 moves back to 122 and drops it whole.
    std::size_t length = std::min(reason.size(), maxCloseReason);
    // Cut before a continuation byte would leave half a character.
    while (length < reason.size() && length > 0 && (static_cast<std::uint8_t>(reason[length]) & 0xC0) == 0x80) {
        --length;
    }
    payload.reserve(2 + length);
    appendBigEndian(payload, code, 2);
    const auto kept = std::as_bytes(std::span<const char>(reason.data(), length));
    payload.insert(payload.end(), kept.begin(), kept.end());
    return payload;
}

// With closeNoCode the payload is empty and the frame is just its two header bytes.
std::vector<std::byte> encodeClose(std::uint16_t code, std::string_view reason)
{
    return encodeFrame(WebSocketOpcode::close, encodeClosePayload(code, reason));
}

} // namespace tarn
