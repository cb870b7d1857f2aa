#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The first executable regular file named `name` in the colon-separated folder list `searchPath`
// (empty entries and relative folders are skipped: a program is never taken from the current
// folder). Nothing when there is none, or when `name` is not a plain file name.
std::optional<std::filesystem::path> findOnPath(std::string_view name, std::string_view searchPath);

// Starts `argv[0]` (an absolute path) with exactly these arguments, no shell, in a session of its
// own and with default signal handling, and returns without waiting for it. The child is reaped
// when it ends, so none is left behind as a zombie. False when it could not be started.
bool startDetached(const std::vector<std::string>& argv);

} // namespace tarn
