#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::x11 {

// Every mode and monitor the program makes on the display server is named
// "TARN-<process id>-<what>", so that a later start can tell what a sender that died left behind
// (its process is gone) from what a running one uses.
inline constexpr std::string_view ownNamePrefix = "TARN-";

// The name of something this process makes: "TARN-<our pid>-<what>".
std::string ownName(std::string_view what);

// The process that made a thing of this name; none when the name is not one of ours.
std::optional<std::int64_t> ownerOf(std::string_view name);

// True when the name is ours and its process no longer runs.
bool isLeftover(std::string_view name);

// X atom names, and with them monitor names, are Latin-1 text: UTF-8 text as Latin-1, each
// character beyond Latin-1 (or byte of a broken sequence) as "?"; and back.
std::string latin1FromUtf8(std::string_view text);
std::string utf8FromLatin1(std::string_view text);

} // namespace tarn::x11
