#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace tarn::x11 {

// The server's keyboard mapping as the core protocol shows it: for each keycode, its keysyms
// (column 0 without modifiers, column 1 with Shift, further columns for other groups and levels).
class KeyboardMap {
public:
    // Reads the mapping; empty when the request fails.
    static KeyboardMap read(xcb_connection_t* connection);
    // The keysym that types `character`: Latin-1 characters have keysyms of their own value,
    // every other character 0x1000000 plus its code point. Line breaks and tabs are the Return
    // and Tab keys.
    static std::uint32_t keysymOf(char32_t character);

    struct Key {
        std::uint8_t keycode = 0;
        int column = 0;
    };
    // The first key that has `keysym`, in the lowest column it has it.
    std::optional<Key> find(std::uint32_t keysym) const;
    // Keycodes without any keysym: free to borrow.
    std::vector<std::uint8_t> spareKeycodes() const;
    // Whether `keycode` has `keysym` and nothing else (as a borrowed keycode has).
    bool holdsOnly(std::uint8_t keycode, std::uint32_t keysym) const;
    // Gives `keycode` the keysym in every column (0: empties it), here and on the server.
    void assign(xcb_connection_t* connection, std::uint8_t keycode, std::uint32_t keysym);

    int keysymsPerKeycode() const { return perKeycode; }
    std::uint8_t firstKeycode() const { return minKeycode; }
    const std::vector<std::uint32_t>& keysyms() const { return table; }

private:
    std::uint8_t minKeycode = 8;
    int perKeycode = 0;
    std::vector<std::uint32_t> table;
};

} // namespace tarn::x11
