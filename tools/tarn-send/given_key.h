#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/wireless_keys.h"

namespace tarn::send {

// The key of a --wifi session given by the user (--psk, or made from --code; or from their files):
// every code maps to it. Only cable sessions store codes, so this one never does.
class GivenKey final : public WirelessKeys {
public:
    GivenKey(std::array<std::uint8_t, 32> key, std::string identity) : key(key), identity(std::move(identity)) {}

    std::optional<TlsPskParameters> tlsParameters(std::string_view, std::string_view) override
    {
        TlsPskParameters parameters;
        parameters.key = key;
        parameters.identity = identity;
        return parameters;
    }
    bool storeCode(std::string_view, std::string_view) override { return false; }

private:
    std::array<std::uint8_t, 32> key;
    std::string identity;
};

} // namespace tarn::send
