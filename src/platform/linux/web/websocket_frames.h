#pragma once

// WebSocket frames: the server reads what a page sends (masked, perhaps fragmented) and writes its
// own frames unmasked. Pure functions and values: no sockets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

namespace WebSocketOpcode {
inline constexpr std::uint8_t continuation = 0x0;
inline constexpr std::uint8_t text = 0x1;
inline constexpr std::uint8_t binary = 0x2;
inline constexpr std::uint8_t close = 0x8;
inline constexpr std::uint8_t ping = 0x9;
inline constexpr std::uint8_t pong = 0xA;
} // namespace WebSocketOpcode

// The close codes the reader's errors carry.
inline constexpr std::uint16_t closeProtocolError = 1002;
inline constexpr std::uint16_t closeInvalidData = 1007;
inline constexpr std::uint16_t closeMessageTooBig = 1009;
// What a close frame without a code stands for; never sent.
inline constexpr std::uint16_t closeNoCode = 1005;

// The largest payload of a ping, pong or close.
inline constexpr std::size_t maxControlPayload = 125;
// A server frame's header: 2 bytes, 4 with a 16-bit length, 10 with a 64-bit one.
inline constexpr std::size_t maxFrameHeaderSize = 10;

// One thing a page sent.
struct WebSocketEvent {
    enum class Kind {
        binary, // a whole binary message
        text, // a whole text message, valid UTF-8
        ping,
        pong,
        close, // the page closes: `code` (closeNoCode when it gave none) and `reason`
        error, // the page broke the protocol: close with `code`; `reason` says why
    };
    Kind kind = Kind::binary;
    std::vector<std::byte> payload; // binary, text, ping, pong
    std::uint16_t code = 0;
    std::string reason;
};

// Reads the frames a page sends, in pieces of any size, and reassembles its messages. After a
// close or an error it has finished: it keeps nothing and ignores what follows. It holds at most
// the message being reassembled (never more than the limit) and one frame header or control
// payload: messageLimit + maxControlPayload bytes. Not thread-safe.
class WebSocketReader {
public:
    // `messageLimit`: the largest payload of a whole message; a larger one is an error (1009).
    explicit WebSocketReader(std::size_t messageLimit);

    // Reads `bytes`, appending what they complete to `events` in order.
    void feed(std::span<const std::byte> bytes, std::vector<WebSocketEvent>& events);

    // True after a close or an error: nothing more is read.
    bool finished() const { return done; }
    // Bytes held for what is not complete yet.
    std::size_t bufferedSize() const { return headerLength + message.size() + control.size(); }

private:
    bool checkFirstByte(std::vector<WebSocketEvent>& events);
    bool checkSecondByte(std::vector<WebSocketEvent>& events);
    void startFrame(std::vector<WebSocketEvent>& events);
    void finishFrame(std::vector<WebSocketEvent>& events);
    void finishControl(std::vector<WebSocketEvent>& events);
    void fail(std::uint16_t code, std::string reason, std::vector<WebSocketEvent>& events);
    void finish();

    std::size_t limit;
    std::array<std::uint8_t, 14> header{}; // 2 bytes, a 16- or 64-bit length, the mask
    std::size_t headerLength = 0; // bytes of the next frame's header read so far
    std::size_t headerNeeded = 2;
    bool inPayload = false;
    std::uint8_t opcode = 0;
    bool fin = false;
    std::uint64_t payloadLength = 0;
    std::uint64_t payloadRead = 0;
    std::array<std::uint8_t, 4> mask{};
    bool inMessage = false; // a fragmented message is under way
    std::uint8_t messageOpcode = 0;
    std::vector<std::byte> message;
    std::vector<std::byte> control;
    bool done = false;
};

// Writes the header of an unmasked frame of `payloadLength` bytes into `out`, so that the header
// and a payload kept elsewhere go out together; returns the header's length.
std::size_t writeFrameHeader(std::uint8_t opcode, std::size_t payloadLength, std::span<std::byte, maxFrameHeaderSize> out,
                             bool fin = true);
// A whole unmasked frame.
std::vector<std::byte> encodeFrame(std::uint8_t opcode, std::span<const std::byte> payload, bool fin = true);
// A close frame's payload: the code and as much of `reason` as fits whole characters into 123
// bytes. Empty for closeNoCode.
std::vector<std::byte> encodeClosePayload(std::uint16_t code, std::string_view reason);
// A whole close frame.
std::vector<std::byte> encodeClose(std::uint16_t code, std::string_view reason);

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::span<const std::byte> bytes);

} // namespace tarn
