#pragma once

#include <filesystem>
#include <string_view>

namespace tarn {

// The log folder for these values of XDG_STATE_HOME and the home folder (empty when unset):
// $XDG_STATE_HOME/TarnDisplay, or ~/.local/state/TarnDisplay when XDG_STATE_HOME is unset, empty
// or relative (the base-directory rules treat a relative value as invalid).
std::filesystem::path logDirectoryFor(std::string_view xdgStateHome, std::string_view home);

// The log folder of this user, from the environment; the home folder comes from HOME, or from the
// password database when HOME is unset or empty.
std::filesystem::path logDirectory();

} // namespace tarn
