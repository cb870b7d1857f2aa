/*
 * Keeps a cached copy of the desktop's login item status and changes the registration on request.
 * refreshStatus and setEnabled note the old state, do their work, read the status back and run
 * onChange only when something differs. prepareAtLaunch builds on both: it refreshes first, then
 * decides from the cached status and the stored preference whether to call setEnabled.
 */
#include "controller/login_launch_controller.h"

#include <string>
#include <utility>

#include "diagnostics/log.h"

namespace tarn {

// The first status is read through the member, because the parameter of the same name has already
// been moved from. This relies on `items` being declared before `current`.
LoginLaunchController::LoginLaunchController(std::shared_ptr<LoginItems> items,
                                             std::shared_ptr<PreferencesStore> preferences)
    : items(std::move(items)), preferences(std::move(preferences)), current(this->items->status())
{
}

bool LoginLaunchController::isEnabled() const
{
    return current == LoginItemStatus::enabled || current == LoginItemStatus::requiresApproval;
}

void LoginLaunchController::refreshStatus()
{
    const LoginItemStatus old = current;
    readStatus();
    // This path never touches lastFailed, so passing it as its own old value lets only a status
    // difference count.
    publishIfChanged(old, lastFailed);
}

void LoginLaunchController::readStatus()
{
    current = items->status();
    Log::write("login launch status: " + std::to_string(static_cast<int>(current)));
}

void LoginLaunchController::prepareAtLaunch()
{
    refreshStatus();
    // A missing preference counts as false, so the first launch goes on. With true stored,
    // notRegistered returns here and keeps the user's "off", while notFound goes on and registers
    // again.
    if (preferences->boolean(configuredKey).value_or(false) && current != LoginItemStatus::notFound) {
        return;
    }
    markConfigured();
    if (current == LoginItemStatus::notRegistered || current == LoginItemStatus::notFound) {
        setEnabled(true);
    }
}

void LoginLaunchController::setEnabled(bool on)
{
    // Both values are taken before anything changes, so that onChange runs at most once, for the
    // net difference.
    const LoginItemStatus oldStatus = current;
    const bool oldFailed = lastFailed;
    // A choice of the user's counts as configured: the first-launch step must not undo it.
    markConfigured();
    lastFailed = false;
    tl::expected<void, std::string> result;
    if (on) {
        // Asks the desktop afresh instead of trusting `current`, which may be stale. Even with
        // nothing to register, an earlier failure has been cleared and may need publishing.
        if (items->status() == LoginItemStatus::enabled || items->status() == LoginItemStatus::requiresApproval) {
            readStatus();
            publishIfChanged(oldStatus, oldFailed);
            return;
        }
        result = items->registerItem();
    } else {
        if (items->status() == LoginItemStatus::notRegistered) {
            readStatus();
            publishIfChanged(oldStatus, oldFailed);
            return;
        }
        result = items->unregisterItem();
    }
    if (!result) {
        lastFailed = true;
        Log::write("login launch update failed: " + result.error());
    }
    // Read back after a failure too, so the toggle shows what the desktop really holds and not
    // what was asked for.
    readStatus();
    publishIfChanged(oldStatus, oldFailed);
}

bool LoginLaunchController::openLoginItemsSettings()
{
    return items->openSettings();
}

void LoginLaunchController::markConfigured()
{
    // Comparing the optional with true treats a missing value and a stored false alike, and avoids
    // writing again once it is set.
    if (preferences->boolean(configuredKey) != true) {
        preferences->setBoolean(configuredKey, true);
    }
}

void LoginLaunchController::publishIfChanged(LoginItemStatus oldStatus, bool oldFailed)
{
    if ((current != oldStatus || lastFailed != oldFailed) && onChange) {
        onChange();
    }
}

} // namespace tarn
