#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/bytes.h"

namespace tarn {

// Every message on the stream, in both directions, is a 4-byte big-endian payload length
// followed by the payload; nothing else.
inline constexpr std::size_t frameHeaderSize = 4;

// The range of lengths a receiver may send. Anything else means the stream is corrupt or
// hostile, and reading stops for good.
inline constexpr std::uint32_t minReceiverPayloadLength = 1;
inline constexpr std::uint32_t maxReceiverPayloadLength = 0xFFFFF; // 1 048 575

// One buffer holding the header and the payload, ready to be sent in one piece.
// The payload must be shorter than 4 GiB.
Bytes frame(std::span<const std::byte> payload);
Bytes frame(std::string_view payload);

// The payload length announced by a header from the receiver, or nothing when it is outside
// minReceiverPayloadLength...maxReceiverPayloadLength.
std::optional<std::uint32_t> receiverPayloadLength(std::span<const std::byte, frameHeaderSize> header);

// Takes the receiver's stream in pieces of any size and gives back its messages whole.
// After a header outside the accepted range the reader has failed for good: it delivers the
// messages that came before that header and then nothing more, and ignores further input.
// Not thread-safe; used from one queue.
class FrameReader {
public:
    // Appends received bytes. Call next() until it returns nothing after each feed, so that
    // at most one partial message stays buffered.
    void feed(std::span<const std::byte> bytes);

    // The oldest complete payload not yet taken, or nothing.
    std::optional<Bytes> next();

    // True once a header outside the accepted range was read.
    bool failed() const { return hasFailed; }

    // Bytes held for a message that is not complete yet.
    std::size_t bufferedSize() const { return buffer.size() - consumed; }

private:
    Bytes buffer;
    std::size_t consumed = 0; // bytes at the front of buffer already handed out
    bool hasFailed = false;
};

} // namespace tarn
