#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/login_items.h"

namespace tarn::test {

// The desktop's login items in memory. A successful register makes the status `afterRegister`
// (enabled unless a test says the desktop wants approval), a successful unregister makes it
// notRegistered; a set `failure` fails both with that sentence and changes nothing. `calls`
// records "status", "register", "unregister" and "openSettings" in order.
class FakeLoginItems final : public LoginItems {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    LoginItemStatus afterRegister = LoginItemStatus::enabled;
    std::optional<std::string> failure;
    bool hasSettings = true;
    std::vector<std::string> calls;

    LoginItemStatus status() override
    {
        calls.emplace_back("status");
        return current;
    }
    tl::expected<void, std::string> registerItem() override
    {
        calls.emplace_back("register");
        if (failure) {
            return tl::make_unexpected(*failure);
        }
        current = afterRegister;
        return {};
    }
    tl::expected<void, std::string> unregisterItem() override
    {
        calls.emplace_back("unregister");
        if (failure) {
            return tl::make_unexpected(*failure);
        }
        current = LoginItemStatus::notRegistered;
        return {};
    }
    bool openSettings() override
    {
        calls.emplace_back("openSettings");
        return hasSettings;
    }

    // The calls other than status reads.
    std::vector<std::string> changes() const
    {
        std::vector<std::string> result;
        for (const auto& call : calls) {
            if (call != "status") {
                result.push_back(call);
            }
        }
        return result;
    }
};

} // namespace tarn::test
