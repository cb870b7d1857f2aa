/*
 * Finds translation keys by matching text patterns over C++ sources, without parsing the language.
 * keysInSource makes two passes, one for lookup calls over the whole text and one for literals
 * over what keyBlocks cuts out, and both go through collect and unescape. keysUnder runs it on a
 * folder tree and turns line numbers into places. Maps are filled with emplace throughout, so the
 * first find of a key is the one that stays.
 */
#include "unit/l10n/source_keys.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace tarn::test {

namespace {

constexpr std::string_view blockBegin = "// l10n-keys: begin";
constexpr std::string_view blockEnd = "// l10n-keys: end";

// Appends one code point as one to four bytes. U+2026 falls in the three-byte range: 0xE0 | 2,
// 0x80 | 0 and 0x80 | 0x26 give E2 80 A6.
void appendUtf8(std::string& out, unsigned long codePoint)
{
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += char(0xE0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}

// The value of a literal's body: \n, \t, \", \\, \uXXXX and \UXXXXXXXX decoded.
std::string unescape(const std::string& body)
{
    std::string out;
    for (std::size_t at = 0; at < body.size(); ++at) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (body[at] != '\\' || at + 1 == body.size()) {
            out += body[at];
            continue;
        }
        const char kind = body[++at];
        if (kind == 'u' || kind == 'U') {
            const std::size_t digits = kind == 'u' ? 4 : 8;
            appendUtf8(out, std::stoul(body.substr(at + 1, digits), nullptr, 16));
            // Stops on the last digit; the loop's own increment then moves past it.
            at += digits;
        } else {
            // For other escapes the character stands for itself, which covers \" and \\.
            out += kind == 'n' ? '\n' : kind == 't' ? '\t' : kind;
        }
    }
    return out;
}

// Carriage returns are cut as well, because files are read in binary mode and may have CRLF line
// ends.
std::string_view trimmed(std::string_view line)
{
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// The text of every key block, so the literals in it can be collected as keys.
std::string keyBlocks(std::string_view text)
{
    std::string blocks;
    bool inside = false;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        const auto content = trimmed(line);
        // The whole trimmed line has to equal a marker, so one that follows code on the same line
        // does nothing.
        if (content == blockBegin || content == blockEnd) {
            inside = content == blockBegin;
        } else if (inside) {
            // The newline goes back in so that a quote on one line cannot pair with a quote on the
            // next.
            blocks += line + '\n';
        }
    }
    return blocks;
}

void collect(const std::string& text, const std::regex& pattern, std::map<std::string, int>& keys)
{
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern); match != std::sregex_iterator(); ++match) {
        // Counts the newlines before the match, so a call over two lines gets the line where it
        // begins.
        const auto line = 1 + int(std::count(text.begin(), text.begin() + match->position(0), '\n'));
        keys.emplace(unescape((*match)[1].str()), line);
    }
}

} // namespace

std::map<std::string, int> keysInSource(std::string_view text)
{
    // The raw string needs the delimiter "re" because the pattern itself contains a parenthesis
    // followed by a quote. \s* also matches newlines, so the literal may stand on the line after
    // the call.
    static const std::regex call(R"re(L10n::(?:text|format)\s*\(\s*"((?:[^"\\\n]|\\.)*)")re");
    static const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    std::map<std::string, int> keys;
    collect(std::string(text), call, keys);
    // Lines inside blocks are not numbered against the file; 0 marks them.
    std::map<std::string, int> listed;
    collect(keyBlocks(text), literal, listed);
    // A key that is also looked up by a call keeps the line of that call.
    for (const auto& [key, line] : listed) {
        keys.emplace(key, 0);
    }
    return keys;
}

std::map<std::string, std::string> keysUnder(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> keys;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) {
            continue;
        }
        std::ifstream file(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        // Relative to the parent, so the path begins with the name of the folder itself.
        const auto where = std::filesystem::relative(entry.path(), folder.parent_path()).string();
        for (const auto& [key, line] : keysInSource(text.str())) {
            keys.emplace(key, where + ":" + std::to_string(line));
        }
    }
    return keys;
}

} // namespace tarn::test
