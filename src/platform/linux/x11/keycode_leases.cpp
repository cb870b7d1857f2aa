/*
 * Lends keycodes by moving them between `free` and `held`, with times passed in by the caller.
 * acquire() starts or renews a lease, cover() ties uses to a ping, answered() marks them read, and
 * expire() returns the keycodes whose time has passed. A keycode is in one list at a time, and
 * `free` is sorted again after every return so that its back is the lowest.
 */
#include "platform/linux/x11/keycode_leases.h"

#include <algorithm>

namespace tarn::x11 {

KeycodeLeases::KeycodeLeases(std::vector<std::uint8_t> spare, std::chrono::nanoseconds linger,
                             std::chrono::nanoseconds unanswered)
    : free(std::move(spare)), linger(linger), unanswered(unanswered)
{
    std::sort(free.rbegin(), free.rend());
}

// With a linger of 1 s and an unanswered limit of 5 s, a key last used at 10 s is free at 11 s
// once read, at 15 s otherwise.
std::chrono::nanoseconds KeycodeLeases::freeAt(const Held& lease) const
{
    return lease.lastUse + (lease.read ? linger : unanswered);
}

std::optional<KeycodeLeases::Lease> KeycodeLeases::acquire(std::uint32_t keysym, std::chrono::nanoseconds now)
{
    // Matches even a lease past its time, as its keycode keeps the keysym until expire() gives it
    // up. Renewing resets `ping` and `read`, so an answer to an earlier ping cannot free the new
    // use.
    auto lent = std::find_if(held.begin(), held.end(), [keysym](const Held& lease) { return lease.keysym == keysym; });
    if (lent != held.end()) {
        *lent = Held{lent->keycode, keysym, now};
        return Lease{lent->keycode, false};
    }
    if (!free.empty()) {
        held.push_back({free.back(), keysym, now});
        free.pop_back();
        return Lease{held.back().keycode, true};
    }
    // Of the keycodes free again, the one unused for longest.
    auto reusable = held.end();
    for (auto lease = held.begin(); lease != held.end(); ++lease) {
        if (freeAt(*lease) <= now && (reusable == held.end() || lease->lastUse < reusable->lastUse)) {
            reusable = lease;
        }
    }
    if (reusable == held.end()) {
        return std::nullopt;
    }
    *reusable = Held{reusable->keycode, keysym, now};
    return Lease{reusable->keycode, true};
}

bool KeycodeLeases::hasUncovered() const
{
    return std::any_of(held.begin(), held.end(), [](const Held& lease) { return !lease.read && lease.ping == 0; });
}

void KeycodeLeases::cover(std::uint32_t ping)
{
    for (Held& lease : held) {
        if (!lease.read && lease.ping == 0) {
            lease.ping = ping;
        }
    }
}

void KeycodeLeases::answered(std::uint32_t ping)
{
    // Pings are answered in the order they were sent: an answer covers every earlier ping too.
    for (Held& lease : held) {
        // Ping numbers must therefore grow and never be 0. Answer 4 marks leases covered by pings
        // 3 and 4, but not 5.
        if (!lease.read && lease.ping != 0 && lease.ping <= ping) {
            lease.read = true;
        }
    }
}

std::vector<std::uint8_t> KeycodeLeases::expire(std::chrono::nanoseconds now)
{
    std::vector<std::uint8_t> ended;
    // The predicate also records the keycode in both lists; erase_if calls it once for each lease.
    std::erase_if(held, [&](const Held& lease) {
        if (freeAt(lease) > now) {
            return false;
        }
        ended.push_back(lease.keycode);
        free.push_back(lease.keycode);
        return true;
    });
    std::sort(free.rbegin(), free.rend());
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
    std::sort(free.rbegin(), free.rend());
    return ended;
}

std::optional<std::chrono::nanoseconds> KeycodeLeases::nextExpiry() const
{
    std::optional<std::chrono::nanoseconds> next;
    for (const Held& lease : held) {
        next = std::min(next.value_or(freeAt(lease)), freeAt(lease));
    }
    // May lie in the past when a lease is already due.
    return next;
}

bool KeycodeLeases::isLent(std::uint8_t keycode) const
{
    return std::any_of(held.begin(), held.end(), [keycode](const Held& lease) { return lease.keycode == keycode; });
}

void KeycodeLeases::refresh(std::vector<std::uint8_t> spare,
                            const std::function<bool(std::uint8_t, std::uint32_t)>& stillLent)
{
    // Lost leases go first, so that a keycode the new layout left empty passes the isLent() filter
    // and becomes free again.
    std::erase_if(held, [&](const Held& lease) { return !stillLent(lease.keycode, lease.keysym); });
    std::erase_if(spare, [&](std::uint8_t keycode) { return isLent(keycode); });
    free = std::move(spare);
    std::sort(free.rbegin(), free.rend());
}

} // namespace tarn::x11
