/*
 * Does the parts of command line parsing that do not depend on a tool's options type, and lays out
 * the help. parseCommandLine() calls splitWord() for a word, then valueOf() to find its value
 * there or in the next word. Names and values are views into the argument words, which must
 * outlive them.
 */
#include "common/command_line.h"

#include <fmt/format.h>

namespace tarn::tools::detail {

namespace {

// Where the help of every option begins, counted from the start of the line.
constexpr std::size_t helpColumn = 24;

} // namespace

OptionWord splitWord(std::string_view word, const CommandLineRules& rules)
{
    // The first '=' divides: "--a=b=c" gives the value "b=c", and "--a=" an empty value that still
    // counts as given.
    const auto equals = word.find('=');
    if (!rules.inlineValues || !word.starts_with("--") || equals == std::string_view::npos) {
        return {word, std::nullopt};
    }
    return {word.substr(0, equals), word.substr(equals + 1)};
}

tl::expected<std::optional<std::string_view>, std::string> valueOf(const OptionWord& word, OptionValue wanted,
                                                                   std::span<const std::string_view> arguments,
                                                                   std::size_t& index)
{
    const bool nextExists = index + 1 < arguments.size();
    switch (wanted) {
    case OptionValue::none:
        if (word.inlineValue) {
            return tl::make_unexpected(fmt::format("{} takes no value", word.name));
        }
        return std::nullopt;
    case OptionValue::required:
        if (word.inlineValue) {
            return word.inlineValue;
        }
        if (!nextExists) {
            return tl::make_unexpected(fmt::format("{} needs a value", word.name));
        }
        // Moves the caller's index too, so the value is not read as an option next. A word that
        // begins with "--" is taken as well.
        return arguments[++index];
    case OptionValue::optional:
        if (word.inlineValue) {
            return word.inlineValue;
        }
        if (nextExists && !arguments[index + 1].starts_with("--")) {
            return arguments[++index];
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string unknownOption(const CommandLineRules& rules, std::string_view name)
{
    return fmt::format("{} {}", rules.unknownWord, name);
}

std::string givenTwice(std::string_view name) { return fmt::format("{} given twice", name); }

std::string formatOptionHelp(const std::vector<std::pair<std::string, std::string_view>>& rows)
{
    const std::string indent(helpColumn, ' ');
    std::string text;
    for (const auto& [label, help] : rows) {
        // Two spaces, a label padded to 20 and two more make 24. A longer label is not cut but
        // pushes its help to the right.
        text += fmt::format("  {:<{}}  ", label, helpColumn - 4);
        for (char c : help) {
            text += c;
            if (c == '\n') {
                text += indent;
            }
        }
        text += '\n';
    }
    return text;
}

} // namespace tarn::tools::detail
