#pragma once

#include <mutex>
#include <vector>

#include "platform/desktop_settings.h"
#include "platform/permission_checks.h"

namespace tarn::test {

// Permission checks that answer what the test set in `answer`; counts the checks and requests.
// A request may grant what `grantOnRequest` holds, as a desktop that turns accessibility on does.
class FakePermissionChecks final : public PermissionChecks {
public:
    PermissionState check() override
    {
        std::lock_guard lock(mutex);
        ++checks;
        return answer;
    }
    void requestAccessibility() override
    {
        std::lock_guard lock(mutex);
        ++requests;
        if (grantOnRequest) {
            answer.focusDetection = true;
        }
    }

    void set(PermissionState state)
    {
        std::lock_guard lock(mutex);
        answer = state;
    }
    int checkCount() const
    {
        std::lock_guard lock(mutex);
        return checks;
    }
    int requestCount() const
    {
        std::lock_guard lock(mutex);
        return requests;
    }

    bool grantOnRequest = false;

private:
    mutable std::mutex mutex;
    PermissionState answer;
    int checks = 0;
    int requests = 0;
};

// Settings panels that record what was opened; `available` says which the desktop has.
class FakeDesktopSettings final : public DesktopSettings {
public:
    std::vector<SettingsPanel> available{SettingsPanel::displays, SettingsPanel::accessibility,
                                         SettingsPanel::screenCapture, SettingsPanel::autostart};
    std::vector<SettingsPanel> opened;

    bool open(SettingsPanel panel) override
    {
        for (SettingsPanel each : available) {
            if (each == panel) {
                opened.push_back(panel);
                return true;
            }
        }
        return false;
    }
};

} // namespace tarn::test
