#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <xcb/xcb.h>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace tarn::x11 {

// The server's keyboard as XKB describes it (every group, level and key type) and its state
// (held, latched and locked modifiers, the active group), to find the keys that type a
// character exactly as the focused client will read them: in the active group, whatever lock
// is on. Not thread-safe: the XTest backend uses it on its own queue.
class XkbKeyboard {
public:
    // Sets XKB up on `connection` (which outlives it) and reads the keymap; null when the server
    // has no XKB. A connection set up for XKB no longer gets the core notifications of mapping
    // changes: watch them on another.
    static std::unique_ptr<XkbKeyboard> make(xcb_connection_t* connection);
    ~XkbKeyboard();
    XkbKeyboard(const XkbKeyboard&) = delete;
    XkbKeyboard& operator=(const XkbKeyboard&) = delete;

    // Reads the keymap again (after a change of layout or mapping).
    void reload();
    // Asks the server for the current modifiers and group; what the plans below assume.
    void readState();

    struct Stroke {
        std::uint8_t keycode = 0;
        bool shift = false; // typed with Shift held
    };
    // The key of the layout that types `character` (whose keysym is `keysym`) in the current
    // state, alone or with Shift; keys for which `skip` is true are left out. Nothing when no
    // key does: the character must borrow a keycode.
    std::optional<Stroke> strokeFor(char32_t character, std::uint32_t keysym,
                                    const std::function<bool(std::uint8_t)>& skip) const;
    // The key that gives `keysym` as it is (named keys, modifiers, the letters of shortcuts):
    // the one that gives it now, else the one with it on the first level of the active group,
    // else of another group. Nothing when the layout has none.
    std::optional<std::uint8_t> keyFor(std::uint32_t keysym, const std::function<bool(std::uint8_t)>& skip) const;
    // The key that holds Shift.
    std::optional<std::uint8_t> shiftKey() const { return shift; }
    // The locked modifiers (core masks: Lock for Caps Lock, Shift for Shift Lock).
    std::uint8_t lockedModifiers() const { return state.lockedMods; }
    // Locks or unlocks the modifiers of `mask` (the request only; it reaches the server in order
    // with the key events that follow).
    void lockModifiers(std::uint8_t mask, bool locked);

private:
    XkbKeyboard(xcb_connection_t* connection, std::int32_t device);
    void indexKeys();
    void updateStates();

    xcb_connection_t* const connection;
    const std::int32_t device;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* plain = nullptr;   // the current state
    xkb_state* shifted = nullptr; // the current state with Shift held as well
    std::optional<std::uint8_t> shift;
    // For each character, the keys that give it at some group and level, those whose keysym is
    // the character's own first.
    std::unordered_map<char32_t, std::vector<std::uint8_t>> keysOf;

    struct State {
        std::uint8_t baseMods = 0;
        std::uint8_t latchedMods = 0;
        std::uint8_t lockedMods = 0;
        std::int16_t baseGroup = 0;
        std::int16_t latchedGroup = 0;
        std::uint8_t lockedGroup = 0;
    } state;
};

} // namespace tarn::x11
