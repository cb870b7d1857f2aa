/*
 * Reads Mutter's monitor layout over D-Bus and tells when it changes. make first checks that the
 * service has an owner, currentState asks anew each time and leaves decoding to parseCurrentState,
 * and watch wraps the callback in a signal subscription.
 */
#include "platform/linux/gnome/display_config.h"

#include "platform/linux/gnome/mutter_names.h"

namespace tarn::gnome {

tl::expected<std::shared_ptr<DisplayConfig>, std::string> DisplayConfig::make(std::shared_ptr<DBusThread> thread)
{
    if (!thread->hasOwner(mutter::displayConfigName)) {
        return tl::make_unexpected(std::string("Mutter's DisplayConfig is not on the session bus"));
    }
    return std::make_shared<DisplayConfig>(std::move(thread));
}

tl::expected<MutterDisplayState, std::string> DisplayConfig::currentState()
{
    // Null as reply type accepts any reply, because parseCurrentState checks the type itself. This
    // blocks, so it must not run on the D-Bus thread.
    auto reply = thread->call(mutter::displayConfigName, mutter::displayConfigPath, mutter::displayConfigInterface,
                              "GetCurrentState", nullptr, nullptr);
    if (!reply) {
        return tl::make_unexpected(reply.error());
    }
    return parseCurrentState(reply->get());
}

std::unique_ptr<SignalSubscription> DisplayConfig::watch(std::function<void()> changed)
{
    return std::make_unique<SignalSubscription>(thread, mutter::displayConfigName, mutter::displayConfigInterface,
                                                "MonitorsChanged", mutter::displayConfigPath,
                                                [changed = std::move(changed)](GVariant*) { changed(); });
}

} // namespace tarn::gnome
