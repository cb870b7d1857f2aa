/*
 * Keeps a local copy of the server's keyboard mapping as one flat table, a row of perKeycode
 * keysyms for each keycode from minKeycode up. read() fills it, the lookups compute rows and
 * columns from the index, and assign() changes the copy and the server together. After a failed
 * read perKeycode stays 0, which every lookup checks before it divides or indexes.
 */
#include "platform/linux/x11/keyboard_map.h"

#include <algorithm>

#include "platform/input_events.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tarn::x11 {

KeyboardMap KeyboardMap::read(xcb_connection_t* connection)
{
    KeyboardMap map;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup == nullptr) {
        return map;
    }
    // X keycodes lie in 8 to 255, so the count is at most 248 and fits the byte.
    const std::uint8_t count = setup->max_keycode - setup->min_keycode + 1;
    auto reply = waitReply(xcb_get_keyboard_mapping_reply, connection,
                           xcb_get_keyboard_mapping(connection, setup->min_keycode, count));
    if (!reply) {
        return map;
    }
    map.minKeycode = setup->min_keycode;
    map.perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    map.table.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return map;
}

std::uint32_t KeyboardMap::keysymOf(char32_t character)
{
    if (character == U'\n' || character == U'\r') {
        return Keysym::returnKey;
    }
    if (character == U'\t') {
        return Keysym::tab;
    }
    if ((character >= 0x20 && character < 0x7f) || (character >= 0xa0 && character <= 0xff)) {
        return character;
    }
    // The euro sign, U+20AC, becomes 0x10020ac.
    return 0x1000000 + static_cast<std::uint32_t>(character);
}

std::optional<KeyboardMap::Key> KeyboardMap::find(std::uint32_t keysym) const
{
    // Keysym 0 marks an empty column, so looking for it would find a gap, not a key.
    if (perKeycode == 0 || keysym == 0) {
        return std::nullopt;
    }
    std::optional<Key> best;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const int column = static_cast<int>(i % perKeycode);
        // The strict comparison keeps the lowest keycode among equal columns. With 7 columns from
        // keycode 8, index 211 is column 1 of keycode 8 + 30 = 38.
        if (table[i] == keysym && (!best || column < best->column)) {
            best = Key{static_cast<std::uint8_t>(minKeycode + i / perKeycode), column};
        }
    }
    return best;
}

std::vector<std::uint8_t> KeyboardMap::spareKeycodes() const
{
    std::vector<std::uint8_t> spare;
    if (perKeycode == 0) {
        return spare;
    }
    for (std::size_t first = 0; first + perKeycode <= table.size(); first += perKeycode) {
        const auto begin = table.begin() + static_cast<std::ptrdiff_t>(first);
        if (std::all_of(begin, begin + perKeycode, [](std::uint32_t keysym) { return keysym == 0; })) {
            spare.push_back(static_cast<std::uint8_t>(minKeycode + first / perKeycode));
        }
    }
    return spare;
}

bool KeyboardMap::holdsOnly(std::uint8_t keycode, std::uint32_t keysym) const
{
    if (perKeycode == 0 || keycode < minKeycode) {
        return false;
    }
    const std::size_t first = static_cast<std::size_t>(keycode - minKeycode) * perKeycode;
    if (first + perKeycode > table.size()) {
        return false;
    }
    const auto begin = table.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = begin + perKeycode;
    // Empty columns are accepted, but one column must hold the keysym, so an empty row passes only
    // for keysym 0.
    return std::find(begin, end, keysym) != end &&
           std::all_of(begin, end, [keysym](std::uint32_t held) { return held == keysym || held == 0; });
}

void KeyboardMap::assign(xcb_connection_t* connection, std::uint8_t keycode, std::uint32_t keysym)
{
    if (perKeycode == 0 || keycode < minKeycode) {
        return;
    }
    const std::size_t first = static_cast<std::size_t>(keycode - minKeycode) * perKeycode;
    if (first + perKeycode > table.size()) {
        return;
    }
    // The copy changes at once, so spareKeycodes() and holdsOnly() see the new row without another
    // read(). xcb buffers the request until the next flush.
    std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(first), perKeycode, keysym);
    xcb_change_keyboard_mapping(connection, 1, keycode, static_cast<std::uint8_t>(perKeycode), &table[first]);
}

} // namespace tarn::x11
