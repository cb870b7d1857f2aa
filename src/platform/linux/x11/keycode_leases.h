#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarn::x11 {

// Which spare keycodes (keycodes the layout leaves empty) are lent to which characters while
// text is typed.
//
// A client looks a key event up in the keyboard mapping it holds when it gets to that event,
// and it reads the mapping again whenever it has seen a change, so a borrowed keycode must keep
// its character until the client has handled every key typed with it: remapping or emptying it
// earlier types another character or none. Uses are therefore covered by a ping to the client
// that has the keyboard, sent after them; once the client answers it (it answers in order, after
// the keys), the keycodes it covers are free again after `linger`. A client that never answers
// frees them `unanswered` after their last use.
// Not thread-safe: the XTest backend uses it on its own queue.
class KeycodeLeases {
public:
    KeycodeLeases(std::vector<std::uint8_t> spare, std::chrono::nanoseconds linger,
                  std::chrono::nanoseconds unanswered);

    struct Lease {
        std::uint8_t keycode = 0;
        bool remap = false; // the keycode must be mapped to the keysym before use
    };
    // The keycode for `keysym` at `now`: the one already lent to it, else a free one, else the
    // longest unused of those that are free again. Nothing when every spare keycode is held.
    std::optional<Lease> acquire(std::uint32_t keysym, std::chrono::nanoseconds now);
    // True when keys were typed with borrowed keycodes since the last ping.
    bool hasUncovered() const;
    // Ping `ping` is sent after every use so far.
    void cover(std::uint32_t ping);
    // The client answered `ping`: it has handled every key typed before it.
    void answered(std::uint32_t ping);
    // Ends the leases that are free again at `now`; their keycodes are to be emptied.
    std::vector<std::uint8_t> expire(std::chrono::nanoseconds now);
    // Ends every lease at once (the program is going away).
    std::vector<std::uint8_t> expireAll();
    // When the next lease may end; nothing when none is held.
    std::optional<std::chrono::nanoseconds> nextExpiry() const;
    bool hasSpare() const { return !free.empty() || !held.empty(); }
    bool isLent(std::uint8_t keycode) const;

    // The keyboard mapping changed under us: `spare` are the keycodes empty now. A lent keycode
    // keeps its lease while `stillLent(keycode, keysym)` says it still has our keysym; one that
    // does not belongs to the new layout and is dropped without being emptied.
    void refresh(std::vector<std::uint8_t> spare,
                 const std::function<bool(std::uint8_t keycode, std::uint32_t keysym)>& stillLent);

private:
    struct Held {
        std::uint8_t keycode = 0;
        std::uint32_t keysym = 0;
        std::chrono::nanoseconds lastUse{};
        // The ping after the last use: 0 while none was sent, then its number until answered.
        std::uint32_t ping = 0;
        bool read = false; // the client answered a ping sent after the last use
    };
    std::chrono::nanoseconds freeAt(const Held& lease) const;

    std::vector<std::uint8_t> free; // lent from the back: lowest keycode first
    std::vector<Held> held;
    const std::chrono::nanoseconds linger;
    const std::chrono::nanoseconds unanswered;
};

} // namespace tarn::x11
