// Keyboard layouts through libxkbcommon: which keysyms the compositor can type, and where.

#include "platform/linux/gnome/keyboard_layout.h"

#include <mutex>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

namespace tarn::gnome {

namespace {

// xkb numbers keys as evdev does, plus 8 (the X11 offset).
constexpr std::uint32_t evdevOffset = 8;
// The compositor holds Shift for the second level and AltGr for the third; it types nothing
// from a higher level.
constexpr std::uint32_t highestTypedLevel = 2;

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct SettingsDeleter {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
};

// A null name lets xkb use its own default, whereas an empty options string would mean no options
// at all. The result borrows from `text`, which must outlive its use.
const char* orNull(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

// Walks the first group once and fills two maps: `anyLevel` takes the first key found for each
// keysym, `keys` takes it only if that first find lies on a level the compositor types. The result
// holds plain numbers, so the keymap and context can be freed on return.
tl::expected<std::shared_ptr<const KeyboardLayout>, std::string> KeyboardLayout::compile(const Names& names)
{
    const std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) {
        return tl::make_unexpected(std::string("xkb has no context"));
    }
    const xkb_rule_names rules{nullptr, nullptr, orNull(names.layout), orNull(names.variant), orNull(names.options)};
    const std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_keymap_new_from_names(context.get(), &rules, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        return tl::make_unexpected("xkb has no layout \"" + names.layout + "\" with variant \"" + names.variant + "\"");
    }
    auto layout = std::make_shared<KeyboardLayout>();
    // The compositor's search: keycodes upwards (the highest excluded), levels upwards; the
    // first key found is the one it types.
    const xkb_keycode_t lowest = xkb_keymap_min_keycode(keymap.get());
    const xkb_keycode_t highest = xkb_keymap_max_keycode(keymap.get());
    for (xkb_keycode_t keycode = lowest; keycode < highest; ++keycode) {
        // A key without any group reports no levels and is passed over.
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), keycode, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), keycode, 0, level, &syms);
            // One level may carry several keysyms; each is recorded for the same key.
            for (int i = 0; i < count; ++i) {
                // The subtraction below is unsigned and would wrap to a huge code for keycodes
                // under 8.
                if (keycode < evdevOffset) {
                    continue;
                }
                const Key key{keycode - evdevOffset, level};
                // The emplace succeeds only for a keysym not met before, so later keys never
                // replace the first. A keysym first found on level 3 goes into `anyLevel` alone,
                // and finding it again on level 0 does not add it to `keys`. With xkb keycode 38
                // giving "a" on level 0, evdev code 30 is stored in both maps.
                if (layout->anyLevel.emplace(syms[i], key.keycode).second && level <= highestTypedLevel) {
                    layout->keys.emplace(syms[i], key);
                }
            }
        }
    }
    return std::shared_ptr<const KeyboardLayout>(std::move(layout));
}

// Lists the possible keysyms in order of preference and returns the first that reaches() accepts,
// so one that sits only on too high a level counts as absent.
std::optional<std::uint32_t> KeyboardLayout::keysymFor(char32_t character) const
{
    std::vector<std::uint32_t> candidates;
    // Both line endings map to Return. Other control characters below 0x20, surrogates and values
    // above 0x10ffff add no candidate and end in nullopt.
    if (character == U'\n' || character == U'\r') {
        candidates.push_back(XKB_KEY_Return);
    } else if (character == U'\t') {
        candidates.push_back(XKB_KEY_Tab);
    } else if (character >= 0x20 && (character < 0xd800 || character > 0xdfff) && character <= 0x10ffff) {
        // Layouts name a character by its legacy keysym (Cyrillic_a) or by its Unicode keysym.
        const std::uint32_t legacy = xkb_utf32_to_keysym(character);
        if (legacy != XKB_KEY_NoSymbol) {
            candidates.push_back(legacy);
        }
        // The Unicode keysym is the code point plus 0x1000000: U+20AC becomes 0x10020ac.
        candidates.push_back(0x1000000 + static_cast<std::uint32_t>(character));
    }
    for (const std::uint32_t keysym : candidates) {
        if (reaches(keysym)) {
            return keysym;
        }
    }
    return std::nullopt;
}

// Searches `anyLevel`, so it can also find a key for a keysym that reaches() denies.
std::optional<std::uint32_t> KeyboardLayout::keycodeFor(std::uint32_t keysym) const
{
    const auto found = anyLevel.find(keysym);
    if (found == anyLevel.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Splits at the first plus sign only; "us" has none and becomes a layout without a variant. The
// options stay empty here and are filled in by wanted().
KeyboardLayout::Names namesOfInputSource(const std::string& source)
{
    const auto plus = source.find('+');
    if (plus == std::string::npos) {
        return {source, {}, {}};
    }
    return {source.substr(0, plus), source.substr(plus + 1), {}};
}

namespace {

const char* const inputSourcesSchema = "org.gnome.desktop.input-sources";

// The first xkb source of an a(ss) list of (type, id).
std::optional<std::string> firstXkbSource(GSettings* settings, const char* key)
{
    const std::unique_ptr<GVariant, VariantDeleter> sources(g_settings_get_value(settings, key));
    // The format string of the loop below must match the variant's type, so another type is
    // refused first.
    if (!g_variant_is_of_type(sources.get(), G_VARIANT_TYPE("a(ss)"))) {
        return std::nullopt;
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, sources.get());
    const char* type = nullptr;
    const char* id = nullptr;
    // "&s" borrows the strings from `sources`, which is why the match is returned as a copy.
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
        if (std::string_view(type) == "xkb") {
            return std::string(id);
        }
    }
    return std::nullopt;
}

// Keeps the last layout together with the names it was made from. `mutex` guards that pair; the
// other members are const after construction.
class GnomeKeyboardLayouts final : public KeyboardLayouts {
public:
    // `layout` starts from this->fallback because the parameter of that name has already been
    // moved from. The empty `compiledNames` matches it, so a first call that wants the default
    // keymap compiles nothing.
    GnomeKeyboardLayouts(std::unique_ptr<GSettings, SettingsDeleter> settings,
                         std::shared_ptr<const KeyboardLayout> fallback, std::shared_ptr<const KeyboardLayout> us)
        : settings(std::move(settings)), fallback(std::move(fallback)), us(std::move(us)), layout(this->fallback)
    {
    }

    std::shared_ptr<const KeyboardLayout> current() override
    {
        std::lock_guard lock(mutex);
        const KeyboardLayout::Names names = wanted();
        if (!(names == compiledNames)) {
            // Stored before compiling and kept if that fails, so names xkb rejects are tried once
            // and not at each call; the fallback serves until the settings change.
            compiledNames = names;
            auto made = names == KeyboardLayout::Names{} ? tl::expected<std::shared_ptr<const KeyboardLayout>, std::string>(fallback)
                                                        : KeyboardLayout::compile(names);
            layout = made ? std::move(*made) : fallback;
        }
        return layout;
    }

    std::shared_ptr<const KeyboardLayout> latin() override { return us; }

private:
    // A recent list that is empty or has no xkb entry falls through to the configured list.
    // Without any xkb source the names stay empty, which current() takes as the default keymap,
    // and the options are not read.
    KeyboardLayout::Names wanted() const
    {
        if (!settings) {
            return {};
        }
        auto source = firstXkbSource(settings.get(), "mru-sources");
        if (!source) {
            source = firstXkbSource(settings.get(), "sources");
        }
        if (!source) {
            return {};
        }
        KeyboardLayout::Names names = namesOfInputSource(*source);
        gchar** options = g_settings_get_strv(settings.get(), "xkb-options");
        // xkb wants the options in one comma-separated string: "ctrl:nocaps" and "compose:ralt"
        // become "ctrl:nocaps,compose:ralt".
        for (gchar** option = options; option != nullptr && *option != nullptr; ++option) {
            names.options += (names.options.empty() ? "" : ",") + std::string(*option);
        }
        g_strfreev(options);
        return names;
    }

    const std::unique_ptr<GSettings, SettingsDeleter> settings; // null without the schema
    const std::shared_ptr<const KeyboardLayout> fallback;
    const std::shared_ptr<const KeyboardLayout> us;

    std::mutex mutex;
    KeyboardLayout::Names compiledNames;
    std::shared_ptr<const KeyboardLayout> layout;
};

} // namespace

tl::expected<std::shared_ptr<KeyboardLayouts>, std::string> makeGnomeKeyboardLayouts()
{
    auto fallback = KeyboardLayout::compile({});
    if (!fallback) {
        return tl::make_unexpected(fallback.error());
    }
    // Unlike the default keymap, a US layout that does not compile is no error: the fallback then
    // serves as latin() too.
    auto us = KeyboardLayout::compile({"us", {}, {}});
    std::unique_ptr<GSettings, SettingsDeleter> settings;
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    // g_settings_new() aborts the program on a schema that is not installed, so its presence is
    // looked up first. That lookup returns a reference, which is dropped at once because only the
    // existence matters.
    if (GSettingsSchema* schema = schemas ? g_settings_schema_source_lookup(schemas, inputSourcesSchema, TRUE) : nullptr) {
        g_settings_schema_unref(schema);
        settings.reset(g_settings_new(inputSourcesSchema));
    }
    return std::make_shared<GnomeKeyboardLayouts>(std::move(settings), *fallback, us ? *us : *fallback);
}

} // namespace tarn::gnome
