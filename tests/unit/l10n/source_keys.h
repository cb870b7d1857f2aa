#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tarn::test {

// The keys a C++ source looks up, as l10n.h asks callers to write them: the first argument of
// L10n::text and L10n::format when it is a string literal, and every string literal between a
// line that is `// l10n-keys: begin` and one that is `// l10n-keys: end`. Escapes are decoded.
// Each key comes with the line of its call, or 0 when it was listed in a block.
std::map<std::string, int> keysInSource(std::string_view text);

// The keys of every .h and .cpp file under `folder`, each with the file and line it was first
// seen at ("app/main_window.cpp:12").
std::map<std::string, std::string> keysUnder(const std::filesystem::path& folder);

} // namespace tarn::test
