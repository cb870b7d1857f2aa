#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarn::tools {

// What a command line asks before anything else is read: the program's help or its version.
// "--help" and "-h" ask for the help, "--version" for the version, wherever they stand; the
// first of them wins. Nothing else on the line is looked at, so even a line with mistakes
// gets its answer.
enum class InfoRequest { none, help, version };
InfoRequest infoRequest(std::span<const std::string_view> arguments);

// "PROGRAM VERSION": the program's name and the project's version.
std::string versionLine(std::string_view program);

} // namespace tarn::tools
