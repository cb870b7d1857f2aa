// Bytes from a device's lockdown service: a big-endian length and that many bytes of property list.
// A reply is either a non-empty name or one of the two lockdown protocol errors.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "transport/usbmux_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace Usbmux = tarn::Usbmux;
    const auto bytes = std::as_bytes(std::span<const std::uint8_t>(data, size));
    if (bytes.size() < Usbmux::lockdownLengthSize) {
        return 0;
    }
    auto length = Usbmux::lockdownReplyLength(bytes.first<Usbmux::lockdownLengthSize>());
    if (!length) {
        FUZZ_CHECK(length.error().description().starts_with("usbmuxd protocol error: bad lockdown reply length "));
        return 0;
    }
    FUZZ_CHECK(*length >= 1 && *length <= Usbmux::maxLockdownReplyLength);
    if (bytes.size() - Usbmux::lockdownLengthSize < *length) {
        return 0;
    }
    auto name = Usbmux::deviceNameOf(bytes.subspan(Usbmux::lockdownLengthSize, *length));
    if (name) {
        FUZZ_CHECK(!name->empty());
    } else {
        FUZZ_CHECK(name.error().description() == "usbmuxd protocol error: lockdown GetValue(DeviceName) not answered");
    }
    return 0;
}
