#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tarn::tools {

// What an option takes after its name.
enum class OptionValue {
    none,     // a flag: "--once"
    required, // "--listen HOST:PORT", or "--listen=HOST:PORT" where the tool allows it
    optional, // "--usb [UDID]": the next word unless it is another option ("--…")
};

// One row of a tool's option table. `take` puts the value into the tool's options and returns
// why it cannot, as one sentence for the usage message; it gets no value for a flag and for an
// optional value left out.
template <typename Target>
struct CommandOption {
    std::string_view name; // "--listen"
    OptionValue value = OptionValue::none;
    std::string_view argument; // how help names the value: "HOST:PORT"
    // For --help: one line, or more joined by '\n'. Empty: listed beside the option before it,
    // as in "--pv N | --no-pv".
    std::string_view help;
    std::optional<std::string> (*take)(Target& target, std::optional<std::string_view> value) = nullptr;
};

// How a tool's command line is spelt where the tools differ; each keeps the syntax and the
// error texts it documents.
struct CommandLineRules {
    std::string_view unknownWord = "unknown option"; // begins the error for a word that is no option
    bool inlineValues = true;   // "--name=value" as well as "--name value"
    bool refuseRepeats = false; // an option given twice is an error
};

// The names of the options that were given, pointing into the table.
using GivenOptions = std::set<std::string_view>;

namespace detail {

// One word of the command line: the option's name and, where allowed, the value after '='.
struct OptionWord {
    std::string_view name;
    std::optional<std::string_view> inlineValue;
};
OptionWord splitWord(std::string_view word, const CommandLineRules& rules);

// The value of option `name` that `word` begins, taking the next word from `arguments` when the
// option wants it (then `index` moves on). On failure, the sentence for the usage message.
tl::expected<std::optional<std::string_view>, std::string> valueOf(const OptionWord& word, OptionValue wanted,
                                                                   std::span<const std::string_view> arguments,
                                                                   std::size_t& index);

std::string unknownOption(const CommandLineRules& rules, std::string_view name);
std::string givenTwice(std::string_view name);

// "  --name ARGUMENT" in a column, then the help; continuation lines start at the help's column.
std::string formatOptionHelp(const std::vector<std::pair<std::string, std::string_view>>& rows);

} // namespace detail

// Runs `take` of every option in `arguments` (the words after the program name), in order, and
// stops at the first failure with its sentence. The rules between options are the caller's.
template <typename Target, std::size_t size>
tl::expected<GivenOptions, std::string> parseCommandLine(const std::array<CommandOption<Target>, size>& table,
                                                         std::span<const std::string_view> arguments,
                                                         const CommandLineRules& rules, Target& target)
{
    GivenOptions given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto word = detail::splitWord(arguments[i], rules);
        const auto option = std::find_if(table.begin(), table.end(),
                                         [&word](const CommandOption<Target>& row) { return row.name == word.name; });
        if (option == table.end()) {
            return tl::make_unexpected(detail::unknownOption(rules, word.name));
        }
        if (rules.refuseRepeats && given.contains(option->name)) {
            return tl::make_unexpected(detail::givenTwice(option->name));
        }
        const auto value = detail::valueOf(word, option->value, arguments, i);
        if (!value) {
            return tl::make_unexpected(value.error());
        }
        if (auto error = option->take(target, *value)) {
            return tl::make_unexpected(std::move(*error));
        }
        given.insert(option->name);
    }
    return given;
}

// The option lines of a tool's --help, in the table's order.
template <typename Target, std::size_t size>
std::string optionHelp(const std::array<CommandOption<Target>, size>& table)
{
    std::vector<std::pair<std::string, std::string_view>> rows;
    for (const auto& option : table) {
        std::string label(option.name);
        if (!option.argument.empty()) {
            label += " " + std::string(option.argument);
        }
        if (option.help.empty() && !rows.empty()) {
            rows.back().first += " | " + label;
        } else {
            rows.emplace_back(std::move(label), option.help);
        }
    }
    return detail::formatOptionHelp(rows);
}

} // namespace tarn::tools
