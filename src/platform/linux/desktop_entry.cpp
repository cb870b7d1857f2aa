/*
 * Reads and writes desktop entry text in two layers: the string escapes of a value, and inside
 * those the quoting of an Exec command. Writing a command quotes it first and escapes it second;
 * reading goes the other way, with desktopEntryKeys undoing the escapes before desktopEntryProgram
 * undoes the quoting. Skipping or swapping a layer changes the backslashes in the result.
 */
#include "platform/linux/desktop_entry.h"

namespace tarn {

namespace {

std::string_view trimmed(std::string_view text)
{
    // '\r' counts as blank so that files with CRLF line ends read the same. '\n' need not be
    // listed for lines, which are already split at it.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Undoes the escapes every string value may carry.
std::string unescapedValue(std::string_view value)
{
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            result += value[i];
            continue;
        }
        // Taking the escaped character here keeps it from being read again: a doubled backslash
        // followed by n becomes one backslash and n, not a newline.
        switch (value[++i]) {
        case 's': result += ' '; break;
        case 'n': result += '\n'; break;
        case 't': result += '\t'; break;
        case 'r': result += '\r'; break;
        case '\\': result += '\\'; break;
        // An unknown escape keeps its backslash, so a later reader with its own rules still sees
        // it.
        default: result += '\\'; result += value[i]; break;
        }
    }
    return result;
}

} // namespace

std::map<std::string, std::string> desktopEntryKeys(std::string_view text)
{
    std::map<std::string, std::string> keys;
    bool inMainGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // Moves past this line before the checks below, so their `continue` cannot loop on it. A
        // last line without '\n' empties the text.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Any other group header turns reading off again until the main group reappears.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        if (key.find('[') != std::string_view::npos) {
            continue;
        }
        // Trimming comes before unescaping, so a space spelt \s at the edge of a value survives.
        keys[std::string(key)] = unescapedValue(trimmed(line.substr(equals + 1)));
    }
    return keys;
}

std::string desktopEntryString(std::string_view text)
{
    std::string value;
    for (const char c : text) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c; break;
        }
    }
    // A reader trims the value: a leading space survives only spelt out.
    if (!value.empty() && value.front() == ' ') {
        // One space is enough: once \s stands in front, the spaces after it are no longer leading.
        value.replace(0, 1, "\\s");
    }
    return value;
}

std::string desktopEntryExec(std::string_view program)
{
    // Inside double quotes, ", `, $ and \ take a backslash; a literal % is always doubled. Then
    // the value's string rules double every backslash once more and spell out control characters,
    // which would otherwise end the line.
    std::string quoted = "\"";
    // The program /opt/a$b% becomes "/opt/a\$b%%" here, and the string rules then make it
    // "/opt/a\\$b%%". One backslash in the path ends up as four.
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    return desktopEntryString(quoted);
}

std::optional<std::string> desktopEntryProgram(std::string_view exec)
{
    // `exec` has had the value's string escapes undone already.
    const std::string_view text = trimmed(exec);
    if (text.empty()) {
        return std::nullopt;
    }
    std::string program;
    // An unquoted program ends at the first blank. Only %% is reduced, to a single %; backslashes
    // stay as they are.
    if (text.front() != '"') {
        const std::string_view word = text.substr(0, text.find_first_of(" \t"));
        for (std::size_t i = 0; i < word.size(); ++i) {
            program += word[i];
            if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') {
                ++i;
            }
        }
        return program;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        // The closing quote ends the program and whatever follows is ignored: "/opt/a b" --x gives
        // /opt/a b.
        if (c == '"') {
            return program;
        }
        if (c == '\\' && i + 1 < text.size()) {
            program += text[++i];
        } else {
            program += c;
            if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
                ++i;
            }
        }
    }
    return std::nullopt;
}

// Matches exact spelling, so "True" or "1" gives nothing, which a caller can tell apart from
// false.
std::optional<bool> desktopEntryBoolean(std::string_view value)
{
    if (value == "true") {
        return true;
    }
    if (value == "false") {
        return false;
    }
    return std::nullopt;
}

} // namespace tarn
