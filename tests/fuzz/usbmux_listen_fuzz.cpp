// The stream a "Listen" connection delivers, read message by message as the device watcher reads
// it, until the first message that cannot be read (the watcher then drops the connection). Every
// event must survive the daemon's own encoding unchanged: what the watcher understands of an
// "Attached" or "Detached" message is exactly what such a message says.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "transport/usbmux_codec.h"

namespace {

namespace Usbmux = tarn::Usbmux;

// The event read back from the bytes the daemon would send for it.
std::optional<Usbmux::ListenEvent> reencoded(const Usbmux::ListenEvent& event)
{
    const bool attached = event.kind == Usbmux::ListenEvent::Kind::attached;
    tarn::Plist message = attached ? Usbmux::attachedMessage(event.number, *event.device)
                                   : Usbmux::detachedMessage(event.number);
    auto bytes = Usbmux::encodeMessage(message.get());
    FUZZ_CHECK(bytes.has_value());
    const std::span<const std::byte> all(*bytes);
    auto length = Usbmux::messageLength(all.first<Usbmux::headerSize>());
    FUZZ_CHECK(length && *length == all.size());
    auto decoded = Usbmux::decodePayload(all.subspan(Usbmux::headerSize));
    FUZZ_CHECK(decoded.has_value());
    return Usbmux::listenEventOf(decoded->get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto stream = std::as_bytes(std::span<const std::uint8_t>(data, size));
    while (stream.size() >= Usbmux::headerSize) {
        auto length = Usbmux::messageLength(stream.first<Usbmux::headerSize>());
        if (!length || stream.size() < *length) {
            break;
        }
        auto message = Usbmux::decodePayload(stream.subspan(Usbmux::headerSize, *length - Usbmux::headerSize));
        stream = stream.subspan(*length);
        if (!message) {
            break;
        }
        auto event = Usbmux::listenEventOf(message->get());
        if (!event) {
            continue;
        }
        FUZZ_CHECK(event->kind == Usbmux::ListenEvent::Kind::attached || !event->device);
        if (event->kind == Usbmux::ListenEvent::Kind::attached && !event->device) {
            continue; // not a USB device: the watcher ignores it
        }
        if (event->device) {
            FUZZ_CHECK(!event->device->name.has_value());
            // Text the daemon cannot put in a message (an embedded NUL) has no encoding to compare.
            if (event->device->udid.find('\0') == std::string::npos) {
                FUZZ_CHECK(reencoded(*event) == event);
            }
        } else {
            FUZZ_CHECK(reencoded(*event) == event);
        }
    }
    return 0;
}
