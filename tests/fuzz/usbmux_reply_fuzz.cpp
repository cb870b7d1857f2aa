// Bytes from the usbmuxd daemon: a header and its payload, read the way the client reads them.
// Whatever arrives, the parsers must either fail with a protocol error or give a dictionary, and
// everything read from that dictionary must satisfy the client's promises.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "transport/usbmux_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace Usbmux = tarn::Usbmux;
    const auto bytes = std::as_bytes(std::span<const std::uint8_t>(data, size));
    if (bytes.size() < Usbmux::headerSize) {
        return 0;
    }
    auto length = Usbmux::messageLength(bytes.first<Usbmux::headerSize>());
    if (!length) {
        FUZZ_CHECK(length.error().kind == Usbmux::Failure::Kind::protocolError);
        return 0;
    }
    FUZZ_CHECK(*length >= Usbmux::headerSize && *length <= Usbmux::maxMessageLength);
    // The client reads exactly the announced payload; a short input stands for a closed socket.
    const std::size_t payloadLength = *length - Usbmux::headerSize;
    if (bytes.size() - Usbmux::headerSize < payloadLength) {
        return 0;
    }
    auto message = Usbmux::decodePayload(bytes.subspan(Usbmux::headerSize, payloadLength));
    if (!message) {
        FUZZ_CHECK(message.error().description() == "usbmuxd protocol error: non-dictionary message");
        return 0;
    }
    FUZZ_CHECK(tarn::isDictionary(message->get()));
    for (const tarn::UsbmuxDevice& device : Usbmux::devicesOf(message->get())) {
        FUZZ_CHECK(!device.name.has_value());
    }
    auto judged = Usbmux::judgeConnectReply(message->get());
    if (!judged) {
        using Kind = Usbmux::Failure::Kind;
        const Kind kind = judged.error().kind;
        FUZZ_CHECK(kind == Kind::result || kind == Kind::noDevice || kind == Kind::refused ||
                   judged.error().description() == "usbmuxd protocol error: unexpected reply to Connect");
        FUZZ_CHECK(kind != Kind::result || (judged.error().number != 0 && judged.error().number != 2 &&
                                            judged.error().number != 3));
    }
    return 0;
}
