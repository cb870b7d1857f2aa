#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/login_items.h"
#include "platform/preferences_store.h"

namespace tarn {

// Whether the program starts when the user logs in, as the window's toggle shows it. On the very
// first launch it turns starting at login on by itself; afterwards only the user's toggle changes
// it, except that a registration the desktop has lost is made again at launch.
// Lives on the main queue, like the window that holds it; every call comes from there.
class LoginLaunchController {
public:
    // The preference that says the first-launch step has been done. Once true, never cleared.
    static constexpr std::string_view configuredKey = "launchAtLoginConfigured";

    // Reads the status at once (without logging it).
    LoginLaunchController(std::shared_ptr<LoginItems> items, std::shared_ptr<PreferencesStore> preferences);

    // Runs after status() or failed() changed.
    std::function<void()> onChange;

    LoginItemStatus status() const { return current; }
    // The last change the user asked for could not be made.
    bool failed() const { return lastFailed; }
    // On, also while the desktop still waits for the user's approval.
    bool isEnabled() const;
    bool needsApproval() const { return current == LoginItemStatus::requiresApproval; }

    // Reads the status again and logs it.
    void refreshStatus();
    // The launch-time step: turns starting at login on at the first launch, and again whenever
    // the desktop has lost the registration.
    void prepareAtLaunch();
    // The toggle: registers or unregisters, and says in failed() when that did not work.
    void setEnabled(bool on);
    // False when the desktop has no settings for the programs started at login.
    bool openLoginItemsSettings();

private:
    // refreshStatus without telling onChange, for the steps that tell it once at their end.
    void readStatus();
    void markConfigured();
    void publishIfChanged(LoginItemStatus oldStatus, bool oldFailed);

    std::shared_ptr<LoginItems> items;
    std::shared_ptr<PreferencesStore> preferences;
    LoginItemStatus current;
    bool lastFailed = false;
};

} // namespace tarn
