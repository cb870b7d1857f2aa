// The keyboard as XKB sees it, through xkbcommon: which key types a character in the current
// state.

#include "platform/linux/x11/xkb_keyboard.h"

#include <algorithm>

// xcb's XKB header names a field `explicit`, a C++ keyword.
#define explicit explicitComponents
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/x11/keyboard_map.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tarn::x11 {

namespace {

// Answers which keycode to press, using a local copy of the server's keymap and modifier state.
// reload() builds the keymap, two xkb_state objects and the character index, while readState()
// fetches modifiers and groups, which updateStates() loads into both states. strokeFor() takes
// candidates from the index and tries them against those states; keyFor() scans the whole keymap
// instead. Both answer from the last state read, so readState() has to run first when a lock or
// the group may have changed.
constexpr std::uint32_t shiftLeftKeysym = 0xffe1;

// Control characters are told apart by keysym, since several keys share one: Return and KP_Enter
// both give 0x0d.
bool isControl(char32_t character)
{
    return character < 0x20 || character == 0x7f;
}

} // namespace

std::unique_ptr<XkbKeyboard> XkbKeyboard::make(xcb_connection_t* connection)
{
    // Must precede the other xkb_x11 calls, which need the extension negotiated on this
    // connection.
    if (xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                    nullptr) != 1) {
        return nullptr;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) {
        return nullptr;
    }
    std::unique_ptr<XkbKeyboard> keyboard(new XkbKeyboard(connection, device));
    keyboard->reload();
    // reload() reports no failure, and a first read has no earlier keymap to fall back on, so a
    // null keymap is the only sign.
    if (keyboard->keymap == nullptr) {
        return nullptr;
    }
    keyboard->readState();
    return keyboard;
}

XkbKeyboard::XkbKeyboard(xcb_connection_t* connection, std::int32_t device)
    : connection(connection), device(device),
      context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES))
{
}

XkbKeyboard::~XkbKeyboard()
{
    // The unref functions accept null, so an object that make() gives up on halfway is destroyed
    // the same way.
    xkb_state_unref(plain);
    xkb_state_unref(shifted);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
}

void XkbKeyboard::reload()
{
    if (context == nullptr) {
        return;
    }
    xkb_keymap* fresh = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (fresh == nullptr) {
        return; // keep the last one: a failed read leaves typing as it was
    }
    // The old states hold their own reference to the old keymap, so it lives until they are
    // released below.
    xkb_keymap_unref(keymap);
    keymap = fresh;
    xkb_state_unref(plain);
    xkb_state_unref(shifted);
    plain = xkb_state_new(keymap);
    shifted = xkb_state_new(keymap);
    indexKeys();
    // New states start with no modifiers and group 0; this puts the last known state back, and
    // keyFor() on the next line reads it through `plain`.
    updateStates();
    shift = keyFor(shiftLeftKeysym, [](std::uint8_t) { return false; });
}

void XkbKeyboard::readState()
{
    // Waits for a round trip to the server. Without a reply the previous state stays in use.
    auto reply = waitReply(xcb_xkb_get_state_reply, connection,
                           xcb_xkb_get_state(connection, static_cast<xcb_xkb_device_spec_t>(device)));
    if (!reply) {
        return;
    }
    state = {reply->baseMods, reply->latchedMods, reply->lockedMods,
             reply->baseGroup, reply->latchedGroup, reply->lockedGroup};
    updateStates();
}

void XkbKeyboard::updateStates()
{
    if (plain == nullptr || shifted == nullptr) {
        return;
    }
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    // Turns the index into a bit: index 0 gives mask 1. A keymap without Shift gives 0, which
    // makes `shifted` equal to `plain`.
    const xkb_mod_mask_t shiftMask = shiftIndex == XKB_MOD_INVALID ? 0 : (1u << shiftIndex);
    const auto update = [&](xkb_state* target, xkb_mod_mask_t held) {
        xkb_state_update_mask(target, state.baseMods | held, state.latchedMods, state.lockedMods,
                              static_cast<xkb_layout_index_t>(state.baseGroup),
                              static_cast<xkb_layout_index_t>(state.latchedGroup), state.lockedGroup);
    };
    update(plain, 0);
    update(shifted, shiftMask);
}

void XkbKeyboard::indexKeys()
{
    keysOf.clear();
    std::unordered_map<char32_t, std::vector<std::uint8_t>> others;
    // Core X keycodes fit in 8 bits; the cap keeps the narrowing to uint8_t below lossless.
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
        for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(keymap, key); ++layout) {
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, key, layout); ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
                for (int i = 0; i < count; ++i) {
                    const char32_t character = xkb_keysym_to_utf32(syms[i]);
                    if (character == 0) {
                        continue;
                    }
                    // For '1', the digit key's keysym 0x31 is the character's own, while the
                    // keypad's KP_1 only yields the same text and goes to `others`.
                    const bool exact = isControl(character) || KeyboardMap::keysymOf(character) == syms[i];
                    auto& keys = exact ? keysOf[character] : others[character];
                    // A key often repeats a character across groups and levels; it is listed once.
                    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                        keys.push_back(static_cast<std::uint8_t>(key));
                    }
                }
            }
        }
    }
    // Appending keeps the preferred keys in front: {10} followed by others {10, 87} becomes {10,
    // 87}.
    for (auto& [character, keys] : others) {
        auto& all = keysOf[character];
        for (const std::uint8_t key : keys) {
            if (std::find(all.begin(), all.end(), key) == all.end()) {
                all.push_back(key);
            }
        }
    }
}

// Tries each indexed key without Shift, then with it. For 'A' with no lock on, `plain` gives 'a'
// and `shifted` gives 'A', so the stroke has Shift; with Caps Lock on, an ordinary letter key
// already gives 'A' in `plain` and is tapped alone.
std::optional<XkbKeyboard::Stroke> XkbKeyboard::strokeFor(char32_t character, std::uint32_t keysym,
                                                          const std::function<bool(std::uint8_t)>& skip) const
{
    if (plain == nullptr) {
        return std::nullopt;
    }
    const bool control = isControl(character);
    // Looks controls up by what their keysym yields: a newline passed with Return's keysym is
    // found under 0x0d, where indexKeys() filed that key, not under 0x0a.
    const char32_t indexed = control ? xkb_keysym_to_utf32(keysym) : character;
    const auto found = keysOf.find(indexed);
    if (found == keysOf.end()) {
        return std::nullopt;
    }
    // What the focused client will read: the keysym for the keys that are not text (Return,
    // Tab), else the character, case included (the Lock modifier changes it unless the key's
    // type uses it up).
    const auto gives = [&](xkb_state* target, std::uint8_t key) {
        return control ? xkb_state_key_get_one_sym(target, key) == keysym
                       : xkb_state_key_get_utf32(target, key) == character;
    };
    for (const std::uint8_t key : found->second) {
        if (skip(key)) {
            continue;
        }
        if (gives(plain, key)) {
            return Stroke{key, false};
        }
        // The Shift key itself cannot be both held and tapped.
        if (shift && key != *shift && gives(shifted, key)) {
            return Stroke{key, true};
        }
    }
    return std::nullopt;
}

std::optional<std::uint8_t> XkbKeyboard::keyFor(std::uint32_t keysym, const std::function<bool(std::uint8_t)>& skip) const
{
    if (plain == nullptr) {
        return std::nullopt;
    }
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    const auto onFirstLevel = [&](xkb_keycode_t key, xkb_layout_index_t layout) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &syms);
        // A level without keysyms leaves count at 0 and gives an empty range, so nothing matches.
        return std::find(syms, syms + std::max(count, 0), keysym) != syms + std::max(count, 0);
    };
    // The key that gives it now; else the one with it on the first level of the active group
    // (Caps Lock turns the letter's case, Control still makes it the shortcut); else of any group
    // (a layout without Latin letters: toolkits look shortcuts up in the others).
    for (int pass = 0; pass < 3; ++pass) {
        // Every key is tried before the next, weaker pass, so a late exact match beats an early
        // fallback.
        for (xkb_keycode_t key = first; key <= last; ++key) {
            if (skip(static_cast<std::uint8_t>(key))) {
                continue;
            }
            if (pass == 0 && xkb_state_key_get_one_sym(plain, key) == keysym) {
                return static_cast<std::uint8_t>(key);
            }
            // Invalid for a key that has no layouts.
            const xkb_layout_index_t active = xkb_state_key_get_layout(plain, key);
            if (pass == 1 && active != XKB_LAYOUT_INVALID && onFirstLevel(key, active)) {
                return static_cast<std::uint8_t>(key);
            }
            if (pass == 2) {
                for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(keymap, key); ++layout) {
                    if (onFirstLevel(key, layout)) {
                        return static_cast<std::uint8_t>(key);
                    }
                }
            }
        }
    }
    return std::nullopt;
}

void XkbKeyboard::lockModifiers(std::uint8_t mask, bool locked)
{
    // The first mask selects which locks to touch, the second their new values: mask 2 unlocked
    // sends 2 and 0. The zeros leave group and latches alone. The cached state is not updated, so
    // lockedModifiers() reports the old locks until the next readState().
    xcb_xkb_latch_lock_state(connection, static_cast<xcb_xkb_device_spec_t>(device), mask, locked ? mask : 0, 0, 0, 0,
                             0, 0);
}

} // namespace tarn::x11
