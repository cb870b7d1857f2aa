#include "architecture/source_includes.h"

#include <optional>

namespace tarn::architecture {
namespace {

std::string_view afterSpaces(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view stripped(std::string_view text)
{
    text = afterSpaces(text);
    // On blank text find_last_not_of gives npos, and adding 1 wraps it to 0, so the result is
    // empty.
    return text.substr(0, text.find_last_not_of(" \t\r") + 1);
}

// Whether a /* comment is still open at the end of `line`, given whether one was open at its
// start. String and character literals are skipped so that "/*" inside them opens nothing.
bool commentOpenAfter(std::string_view line, bool open)
{
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (open) {
            if (c == '*' && next == '/') {
                open = false;
                ++i;
            }
        } else if (quote != 0) {
            if (c == '\\') {
                // Skips the escaped character, so \" does not end the literal.
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '/' && next == '/') {
            return false;
        } else if (c == '/' && next == '*') {
            open = true;
            ++i;
        }
    }
    return open;
}

// The include of a line that is an #include directive; nothing for any other line.
std::optional<SourceInclude> includeOf(std::string_view line, int lineNumber)
{
    std::string_view rest = afterSpaces(line);
    if (!rest.starts_with('#')) {
        return std::nullopt;
    }
    rest = afterSpaces(rest.substr(1));
    if (!rest.starts_with("include") || rest.starts_with("include_next")) {
        return std::nullopt;
    }
    rest = afterSpaces(rest.substr(7));
    SourceInclude include{lineNumber, {}, false, std::string(stripped(line))};
    const char open = rest.empty() ? '\0' : rest.front();
    const char close = open == '<' ? '>' : '"';
    // Starts at 1 to pass the opening delimiter; for `<map>` end is 4 and the path is the 3
    // characters between. A macro name fails the test below and keeps an empty path.
    const auto end = rest.find(close, 1);
    if ((open == '<' || open == '"') && end != std::string_view::npos) {
        include.path = std::string(rest.substr(1, end - 1));
        include.angled = open == '<';
    }
    return include;
}

} // namespace

std::vector<SourceInclude> findIncludes(std::string_view text)
{
    std::vector<SourceInclude> includes;
    bool inComment = false;
    for (int lineNumber = 1; !text.empty(); ++lineNumber) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Without a final newline, the last line empties the text here, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!inComment) {
            if (auto include = includeOf(line, lineNumber)) {
                includes.push_back(std::move(*include));
            }
        }
        inComment = commentOpenAfter(line, inComment);
    }
    return includes;
}

} // namespace tarn::architecture
