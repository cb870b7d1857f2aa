#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarn::x11 {

// Which spare keycodes (keycodes the layout leaves empty) are lent to which characters while
// text is typed. A client reads the new mapping only when it gets to the key event, later than
// we post it, so a keycode keeps its character for `hold` after its last use before it is
// restored (emptied) or lent to another character.
// Not thread-safe: the XTest backend uses it on its own queue.
class KeycodeLeases {
public:
    KeycodeLeases(std::vector<std::uint8_t> spare, std::chrono::nanoseconds hold);

    struct Lease {
        std::uint8_t keycode = 0;
        bool remap = false; // the keycode must be mapped to the keysym before use
    };
    // The keycode for `keysym` at `now`: the one already lent to it, else a free one, else one
    // whose hold has run out. Nothing when every spare keycode is still held.
    std::optional<Lease> acquire(std::uint32_t keysym, std::chrono::nanoseconds now);
    // Ends the leases whose hold has run out by `now`; their keycodes are to be emptied.
    std::vector<std::uint8_t> expire(std::chrono::nanoseconds now);
    // Ends every lease at once (the program is going away).
    std::vector<std::uint8_t> expireAll();
    // When the next lease runs out; nothing when none is held.
    std::optional<std::chrono::nanoseconds> nextExpiry() const;
    bool hasSpare() const { return !free.empty() || !held.empty(); }

private:
    struct Held {
        std::uint8_t keycode = 0;
        std::uint32_t keysym = 0;
        std::chrono::nanoseconds lastUse{};
    };
    std::vector<std::uint8_t> free;
    std::vector<Held> held;
    const std::chrono::nanoseconds hold;
};

} // namespace tarn::x11
