/*
 * Turns the words of the command line into a DisplayOptions and refuses combinations that make no
 * sense. One table holds each option's word, help text and handler, so parsing and the option
 * lines of the help cannot drift apart. Parsing lets the handlers fill the options first and then
 * checks them as a whole, handing them back only when both steps pass. A code file is only
 * recorded by path during parsing; the headless program calls readCodeFile on it later and checks
 * the code itself.
 */
#include "app/display_options.h"

#include <array>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "common/command_line.h"
#include "transport/wireless_security.h"

namespace tarn::app {

namespace {

using Option = tools::CommandOption<DisplayOptions>;

// The member pointer lets one function serve every option without a value. Like each handler in
// the table, it returns nothing on success; a returned text is the error message.
std::optional<std::string> setFlag(bool DisplayOptions::*flag, DisplayOptions& options)
{
    options.*flag = true;
    return std::nullopt;
}

// Handlers of options marked required dereference their value unchecked, so they rely on the
// parser passing one. The array size has to grow with the table, as surplus entries do not
// compile.
const std::array<Option, 10> optionTable{{
    {"--headless", tools::OptionValue::none, "",
     "run without a window: connect what the rules say, print the log,\n"
     "device and session changes on standard output; SIGINT/SIGTERM end it",
     [](DisplayOptions& o, std::optional<std::string_view>) { return setFlag(&DisplayOptions::headless, o); }},
    {"--browser", tools::OptionValue::none, "",
     "with --headless: let browsers be receivers for this run and print the\n"
     "address to open, with its pairing token, as \"browser: URL\"",
     [](DisplayOptions& o, std::optional<std::string_view>) { return setFlag(&DisplayOptions::browser, o); }},
    {"--pair", tools::OptionValue::required, "NAME",
     "with --headless: pair the receiver announced under this name once it\n"
     "is found, then connect it (needs --code or --code-file)",
     [](DisplayOptions& o, std::optional<std::string_view> v) -> std::optional<std::string> {
         o.pairService = std::string(*v);
         return std::nullopt;
     }},
    {"--code", tools::OptionValue::required, "CODE",
     "the receiver's pairing code (visible to other users in ps)",
     [](DisplayOptions& o, std::optional<std::string_view> v) -> std::optional<std::string> {
         o.code = std::string(*v);
         return std::nullopt;
     }},
    {"--code-file", tools::OptionValue::required, "FILE|-",
     "read the pairing code from the first line of FILE, or of standard input",
     [](DisplayOptions& o, std::optional<std::string_view> v) -> std::optional<std::string> {
         o.codeFile = std::string(*v);
         return std::nullopt;
     }},
    {"--screenshot", tools::OptionValue::required, "FILE",
     "with the window: save a picture of it to FILE (PNG) when quitting\n"
     "and print what its session rows show",
     [](DisplayOptions& o, std::optional<std::string_view> v) -> std::optional<std::string> {
         o.screenshot = std::string(*v);
         return std::nullopt;
     }},
    {"--quit-after", tools::OptionValue::required, "SECONDS",
     "with the window: quit by itself after SECONDS (demos, screenshots)",
     [](DisplayOptions& o, std::optional<std::string_view> v) -> std::optional<std::string> {
         try {
             std::size_t used = 0;
             // stod stops at the first character it cannot use and reports how many it took: for
             // "5s" that is 1 of 2, so the comparison below refuses it instead of reading 5.
             const double seconds = std::stod(std::string(*v), &used);
             // The range is tested as a negated "inside", which also refuses "nan", since every
             // comparison with it is false. 0 is refused and 86400, one day, is accepted; the
             // bound also keeps the later conversion to milliseconds (at most 86,400,000) far from
             // overflow.
             if (used != v->size() || !(seconds > 0 && seconds <= 86400)) {
                 return "--quit-after needs a number of seconds between 0 and 86400";
             }
             o.quitAfter = seconds;
         } catch (const std::exception&) {
             // Reached when the value does not start with a number ("abc") or does not fit a
             // double ("1e999"); stod throws in both cases.
             return "--quit-after needs a number of seconds between 0 and 86400";
         }
         return std::nullopt;
     }},
    {"--reveal-log", tools::OptionValue::none, "", "show the log files in the file browser",
     [](DisplayOptions& o, std::optional<std::string_view>) { return setFlag(&DisplayOptions::revealLog, o); }},
    {"--version", tools::OptionValue::none, "", "print the version",
     [](DisplayOptions& o, std::optional<std::string_view>) { return setFlag(&DisplayOptions::version, o); }},
    {"--help", tools::OptionValue::none, "", "print this help (also -h)",
     [](DisplayOptions& o, std::optional<std::string_view>) { return setFlag(&DisplayOptions::help, o); }},
}};

// Runs once all words are read, so their order on the command line does not matter. Only the first
// broken rule is reported.
std::optional<std::string> checkCombination(const DisplayOptions& options)
{
    if (options.code && options.codeFile) {
        return "give the pairing code once: --code or --code-file";
    }
    if (options.pairService && !options.headless) {
        return "--pair needs --headless";
    }
    // With the next rule this makes a name and a code come together or not at all. runHeadless
    // depends on it: it dereferences the code whenever a name is given.
    if (options.pairService && !options.code && !options.codeFile) {
        return "--pair needs --code or --code-file";
    }
    if ((options.code || options.codeFile) && !options.pairService) {
        return "a pairing code needs --pair";
    }
    if (options.browser && !options.headless) {
        return "--browser needs --headless (the window has its own switch)";
    }
    if (options.headless && (options.screenshot || options.quitAfter)) {
        return "--screenshot and --quit-after are for the window, not --headless";
    }
    // An option given with an empty value still counts as present, so the rules above let it
    // through.
    if (options.pairService && options.pairService->empty()) {
        return "--pair needs a service name";
    }
    // Only a code typed on the command line can be checked here. The normalized form is dropped,
    // and the options keep the code as typed.
    if (options.code && !WirelessSecurity::normalize(*options.code)) {
        return "the pairing code must be 20 characters of 2-9 and A-Z without I and O";
    }
    return std::nullopt;
}

} // namespace

// The option lines come from the table, but the synopsis above them is written by hand and needs
// its own edit when an option is added.
std::string usageText()
{
    return "usage: tarn-display [--screenshot FILE] [--quit-after SECONDS]\n"
           "       tarn-display --headless [--browser] [--pair \"SERVICE NAME\" (--code CODE | --code-file FILE|-)]\n"
           "       tarn-display [--reveal-log] [--version] [-h | --help]\n"
           "Without --headless it opens its window (and a tray item where the desktop has a tray).\n" +
           tools::optionHelp(optionTable);
}

tl::expected<DisplayOptions, std::string> parseDisplayOptions(std::span<const std::string_view> arguments)
{
    DisplayOptions options;
    const tools::CommandLineRules rules{.inlineValues = true, .refuseRepeats = true};
    if (auto parsed = tools::parseCommandLine(optionTable, arguments, rules, options); !parsed) {
        return tl::make_unexpected(parsed.error());
    }
    if (auto problem = checkCombination(options)) {
        return tl::make_unexpected(*problem);
    }
    return options;
}

tl::expected<std::string, std::string> readCodeFile(const std::string& path)
{
    std::string line;
    if (path == "-") {
        // Fails only if input ends before any character. A last line without a line end is
        // accepted, and a blank first line gives an empty code, left to the caller's check.
        if (!std::getline(std::cin, line) && line.empty()) {
            return tl::make_unexpected(std::string("no pairing code on standard input"));
        }
    } else {
        std::ifstream file(path);
        if (!file) {
            return tl::make_unexpected("cannot read the pairing code file " + path);
        }
        // An empty file gives an empty code here, not an error.
        std::getline(file, line);
    }
    // getline already removes the newline, but a file with CRLF line ends leaves a carriage
    // return: "ABC\r" becomes "ABC". Other trailing characters, spaces included, stay.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    return line;
}

} // namespace tarn::app
