#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tarn::app {

// What the command line of tarn-display asks for.
struct DisplayOptions {
    bool help = false;
    bool version = false;
    bool revealLog = false;
    bool headless = false;
    // --browser: serve browser receivers for this run (with --headless), whatever the preference says.
    bool browser = false;
    // --pair: the DNS-SD service name of the receiver to pair once it is found.
    std::optional<std::string> pairService;
    // --code, or where --code-file reads it ("-": standard input).
    std::optional<std::string> code;
    std::optional<std::string> codeFile;
    // The window: where to save its picture when quitting, and when to quit by itself.
    std::optional<std::string> screenshot;
    std::optional<double> quitAfter;
};

// The usage line and the option lines of --help.
std::string usageText();

// Reads the words after the program name. On failure, one sentence for the usage message (the
// program then exits 64).
tl::expected<DisplayOptions, std::string> parseDisplayOptions(std::span<const std::string_view> arguments);

// The pairing code on the first line of `path` ("-": standard input), without its line end.
// Not checked here.
tl::expected<std::string, std::string> readCodeFile(const std::string& path);

} // namespace tarn::app
