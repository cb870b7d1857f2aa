#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <tl/expected.hpp>

namespace tarn::gnome {

// The keys of one keyboard layout as the compositor uses them to type a keysym: it looks for the
// keysym in the layout's first group, key by key and level by level, and types it with Shift or
// AltGr held when it sits on the second or third level. A keysym it does not find there (or finds
// first on a higher level) is dropped. Immutable; may be shared across threads.
class KeyboardLayout {
public:
    // A layout as the xkb rules name it ("us", "de" with variant "nodeadkeys"). Empty names stand
    // for the default keymap (the one libxkbcommon builds without names).
    struct Names {
        std::string layout;
        std::string variant;
        std::string options;
        bool operator==(const Names&) const = default;
    };

    // Fails when xkb has no such layout.
    static tl::expected<std::shared_ptr<const KeyboardLayout>, std::string> compile(const Names& names);

    // The keysym that types `character` on this layout, if the layout has it.
    std::optional<std::uint32_t> keysymFor(char32_t character) const;
    // Whether the compositor types `keysym` on this layout.
    bool reaches(std::uint32_t keysym) const { return keys.contains(keysym); }
    // The evdev code of the key that carries `keysym`, on whatever level.
    std::optional<std::uint32_t> keycodeFor(std::uint32_t keysym) const;

private:
    struct Key {
        std::uint32_t keycode; // evdev
        std::uint32_t level;
    };
    std::unordered_map<std::uint32_t, Key> keys; // the compositor's choice for each keysym
    std::unordered_map<std::uint32_t, std::uint32_t> anyLevel;
};

// "de+nodeadkeys" as an xkb input source of the desktop names it, split into layout and variant.
KeyboardLayout::Names namesOfInputSource(const std::string& source);

// The layout the desktop types with now and the one every Latin shortcut key can be found on.
// Thread-safe.
class KeyboardLayouts {
public:
    virtual ~KeyboardLayouts() = default;
    // The desktop's current layout; never null.
    virtual std::shared_ptr<const KeyboardLayout> current() = 0;
    // A US layout, for the keys of shortcuts (Control+V) that the current layout has no keysym for.
    virtual std::shared_ptr<const KeyboardLayout> latin() = 0;
};

// GNOME's input sources (the first xkb source of the most recently used ones, else of the
// configured ones); the default keymap where there is none, as the compositor then uses. The
// settings are read at each current() call and a layout is compiled again only when they change.
// Fails when not even the default keymap compiles (no xkb data installed).
tl::expected<std::shared_ptr<KeyboardLayouts>, std::string> makeGnomeKeyboardLayouts();

} // namespace tarn::gnome
