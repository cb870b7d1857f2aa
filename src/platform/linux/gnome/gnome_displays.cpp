/*
 * Keeps one copy of Mutter's display state until a change signal clears it; the signal handler and
 * state() share a mutex and a change counter.
 */
#include "platform/linux/gnome/gnome_displays.h"

namespace tarn::gnome {

tl::expected<std::shared_ptr<GnomeDisplays>, std::string> GnomeDisplays::make(std::shared_ptr<DisplayConfig> config)
{
    auto displays = std::make_shared<GnomeDisplays>(std::move(config));
    // Weak because the object owns the subscription, and a strong capture would keep it alive
    // through itself.
    std::weak_ptr<GnomeDisplays> weak = displays;
    displays->changes = displays->displayConfig->watch([weak] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex);
            self->cached.reset();
            ++self->changeCount;
        }
    });
    // Read after subscribing, so a change during this read is noticed.
    auto first = displays->state();
    if (!first) {
        return tl::make_unexpected(first.error());
    }
    return displays;
}

tl::expected<MutterDisplayState, std::string> GnomeDisplays::state()
{
    std::uint64_t before = 0;
    {
        std::lock_guard lock(mutex);
        if (cached) {
            return *cached;
        }
        before = changeCount;
    }
    // Read outside the lock; what was read is kept only if no change was signalled meanwhile.
    auto read = displayConfig->currentState();
    if (read) {
        std::lock_guard lock(mutex);
        // If the count went from 4 to 5 during the read, the result is returned but not cached,
        // and the next call reads again.
        if (changeCount == before) {
            cached = *read;
        }
    }
    return read;
}

DesktopRect GnomeDisplays::bounds(std::uint32_t displayID)
{
    const auto now = state();
    const MutterMonitor* monitor = now ? now->find(displayID) : nullptr;
    return monitor != nullptr ? now->bounds(*monitor) : DesktopRect{};
}

} // namespace tarn::gnome
