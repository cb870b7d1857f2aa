#include "platform/linux/x11/keycode_leases.h"

#include <algorithm>

namespace tarn::x11 {

KeycodeLeases::KeycodeLeases(std::vector<std::uint8_t> spare, std::chrono::nanoseconds hold)
    : free(std::move(spare)), hold(hold)
{
    std::reverse(free.begin(), free.end()); // lent from the lowest keycode up
}

std::optional<KeycodeLeases::Lease> KeycodeLeases::acquire(std::uint32_t keysym, std::chrono::nanoseconds now)
{
    auto lent = std::find_if(held.begin(), held.end(), [keysym](const Held& lease) { return lease.keysym == keysym; });
    if (lent != held.end()) {
        lent->lastUse = now;
        return Lease{lent->keycode, false};
    }
    if (!free.empty()) {
        held.push_back({free.back(), keysym, now});
        free.pop_back();
        return Lease{held.back().keycode, true};
    }
    auto oldest = std::min_element(held.begin(), held.end(),
                                   [](const Held& a, const Held& b) { return a.lastUse < b.lastUse; });
    if (oldest == held.end() || oldest->lastUse + hold > now) {
        return std::nullopt;
    }
    oldest->keysym = keysym;
    oldest->lastUse = now;
    return Lease{oldest->keycode, true};
}

std::vector<std::uint8_t> KeycodeLeases::expire(std::chrono::nanoseconds now)
{
    std::vector<std::uint8_t> ended;
    std::erase_if(held, [&](const Held& lease) {
        if (lease.lastUse + hold > now) {
            return false;
        }
        ended.push_back(lease.keycode);
        free.push_back(lease.keycode);
        return true;
    });
    return ended;
}

std::vector<std::uint8_t> KeycodeLeases::expireAll()
{
    std::vector<std::uint8_t> ended;
    for (const Held& lease : held) {
        ended.push_back(lease.keycode);
        free.push_back(lease.keycode);
    }
    held.clear();
    return ended;
}

std::optional<std::chrono::nanoseconds> KeycodeLeases::nextExpiry() const
{
    if (held.empty()) {
        return std::nullopt;
    }
    auto oldest = std::min_element(held.begin(), held.end(),
                                   [](const Held& a, const Held& b) { return a.lastUse < b.lastUse; });
    return oldest->lastUse + hold;
}

} // namespace tarn::x11
