/*
 * Decodes a hello from parsed JSON into a PhoneInfo, or reports one key that failed. Small readers
 * each fetch one key and sort the outcome into value, missing or wrong type, with null counting as
 * absent. decodePhoneInfo runs them and fills the struct only after all have succeeded. The
 * accessors supply defaults for fields a hello may omit.
 */
#include "protocol/phone_info.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "protocol/wire_protocol.h"

namespace tarn {

namespace {

using Error = PhoneInfoError;

// A JSON number that is a whole value within the signed 64-bit range, whatever its wire form.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value)
{
    // is_number_integer is also true for unsigned values, hence the second test. The parser stores
    // non-negative integers as unsigned, so 1170 takes the next branch and -5 takes this one.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        // Larger values would turn negative in the cast below.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 2^63 is exactly representable; every double below it and at or above -2^63 fits.
        constexpr double limit = 9223372036854775808.0;
        // 1170.0 passes and 1170.5 fails the trunc test. The range must be checked before the
        // cast, which is undefined for a double that does not fit; the upper bound is exclusive
        // because 2^63 itself is one too large.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -limit && d < limit) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

tl::expected<std::int64_t, Error> requiredInteger(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return tl::unexpected(Error{Error::Kind::missingKey, key});
    }
    if (auto n = wholeNumber(*found)) {
        return *n;
    }
    return tl::unexpected(Error{Error::Kind::wrongType, key});
}

tl::expected<double, Error> requiredDouble(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return tl::unexpected(Error{Error::Kind::missingKey, key});
    }
    // Integers count as numbers too, so a scale of 3 reads as 3.0.
    if (!found->is_number()) {
        return tl::unexpected(Error{Error::Kind::wrongType, key});
    }
    return found->get<double>();
}

// The result has two layers: the outer one fails on a wrong type, the inner one is empty when the
// key is absent. Testing the result itself therefore says only that reading succeeded.
tl::expected<std::optional<std::string>, Error> optionalString(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::optional<std::string>();
    }
    if (!found->is_string()) {
        return tl::unexpected(Error{Error::Kind::wrongType, key});
    }
    return found->get<std::string>();
}

tl::expected<std::optional<std::int64_t>, Error> optionalInteger(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::optional<std::int64_t>();
    }
    if (auto n = wholeNumber(*found)) {
        return n;
    }
    return tl::unexpected(Error{Error::Kind::wrongType, key});
}

} // namespace

std::string_view PhoneInfo::deviceName() const
{
    // The view points into `device`, so it must not outlive this object or a change to that field.
    // An empty name counts as present and is returned as it is.
    return device ? std::string_view(*device) : std::string_view("device");
}

std::int64_t PhoneInfo::protocolVersion() const
{
    return pv.value_or(WireProtocol::assumedReceiverVersion);
}

tl::expected<PhoneInfo, PhoneInfoError> decodePhoneInfo(const nlohmann::json& object)
{
    if (!object.is_object()) {
        return tl::unexpected(Error{Error::Kind::notAnObject, {}});
    }
    PhoneInfo info;
    // The order of the checks decides which error is reported when several keys are bad:
    // pixelsWide, pixelsHigh, scale, device, id, wifiCode, pv.
    auto wide = requiredInteger(object, "pixelsWide");
    if (!wide) {
        return tl::unexpected(wide.error());
    }
    auto high = requiredInteger(object, "pixelsHigh");
    if (!high) {
        return tl::unexpected(high.error());
    }
    auto scale = requiredDouble(object, "scale");
    if (!scale) {
        return tl::unexpected(scale.error());
    }
    auto device = optionalString(object, "device");
    auto id = optionalString(object, "id");
    auto wifiCode = optionalString(object, "wifiCode");
    auto pv = optionalInteger(object, "pv");
    // Pointers avoid copying the results, which are moved from below. pv has another type and is
    // checked separately.
    for (const auto* text : {&device, &id, &wifiCode}) {
        if (!*text) {
            return tl::unexpected(text->error());
        }
    }
    if (!pv) {
        return tl::unexpected(pv.error());
    }
    info.pixelsWide = *wide;
    info.pixelsHigh = *high;
    info.scale = *scale;
    // Dereferencing is valid only because the checks above have returned on each failed result.
    info.device = std::move(*device);
    info.id = std::move(*id);
    info.wifiCode = std::move(*wifiCode);
    info.pv = *pv;
    return info;
}

} // namespace tarn
