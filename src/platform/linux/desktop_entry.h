#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The few parts of the freedesktop.org desktop entry format that an autostart entry needs. Pure
// functions over text.

// The keys of the [Desktop Entry] group, values with their escapes (\s \n \t \r \\) undone. Other
// groups, comments and localised keys ("Name[de]") are left out; a later key wins.
std::map<std::string, std::string> desktopEntryKeys(std::string_view text);

// `text` as a string value: backslashes doubled, control characters spelt out, a leading space
// as \s, so that desktopEntryKeys reads `text` back exactly.
std::string desktopEntryString(std::string_view text);

// The Exec value that starts `program` with no arguments: the path quoted, so that any character
// in it survives, and escaped for the value's own string rules.
std::string desktopEntryExec(std::string_view program);

// The program an Exec value starts (its first argument), as the desktop would split it; nothing
// for an empty value or an unterminated quote.
std::optional<std::string> desktopEntryProgram(std::string_view exec);

// A boolean value as the format spells it: "true" or "false".
std::optional<bool> desktopEntryBoolean(std::string_view value);

} // namespace tarn
