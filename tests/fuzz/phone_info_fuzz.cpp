// Hello objects: decoding takes any JSON without failing unsafely, and a decoded hello gives
// the session nothing it cannot use.
#include <cstddef>
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "protocol/control_messages.h"
#include "protocol/json_reader.h"
#include "protocol/phone_info.h"
#include "protocol/receiver_validation.h"

// Input that is not JSON ends at the first step and JSON that is not a usable hello at the second,
// so the checks on fields see decoded hellos alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto object = tarn::readJson(std::as_bytes(std::span<const std::uint8_t>(data, size)));
    if (!object) {
        return 0;
    }
    auto hello = tarn::decodePhoneInfo(*object);
    if (!hello) {
        // The refusal of an object has to name the key at fault. An array or a number has no key
        // to name, so there an empty one passes.
        FUZZ_CHECK(!object->is_object() || !hello.error().key.empty());
        return 0;
    }
    FUZZ_CHECK(object->is_object());
    FUZZ_CHECK(hello->protocolVersion() == hello->pv.value_or(1));
    // An empty name is right only when the hello itself sent one; without a device field there
    // must be a fallback name.
    FUZZ_CHECK(!hello->deviceName().empty() || (hello->device && hello->device->empty()));
    if (tarn::ReceiverValidation::acceptsHelloSize(*hello)) {
        FUZZ_CHECK(hello->pixelsWide * hello->pixelsHigh <= tarn::ReceiverValidation::maxHelloArea);
    }
    FUZZ_CHECK(nlohmann::json::accept(tarn::ControlMessage::updateRequired(hello->deviceName())));
    return 0;
}
