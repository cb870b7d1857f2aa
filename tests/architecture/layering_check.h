#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::architecture {

// Checks every #include of the C++ files under each of `folders` (relative to `root`) against the
// DEPS files of their folders (include_rules.h). Returns one message per include that crosses a
// layer, per DEPS line that cannot be read and per folder that is missing, each starting with
// "path:line:" (paths relative to `root`); none when the tree keeps its layers.
std::vector<std::string> checkLayering(const std::filesystem::path& root, std::span<const std::string_view> folders);

} // namespace tarn::architecture
