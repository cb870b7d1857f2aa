/*
 * Builds the environment and the null-terminated pointer arrays for posix_spawn.
 */
#include "support/spawn_environment.h"

#include <algorithm>
#include <string_view>

extern char** environ;

namespace tarn::test {

namespace {

// Without an equals sign the whole entry is the name, so "DISPLAY" and "DISPLAY=:0" match.
std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

} // namespace

std::vector<std::string> spawnEnvironment(const std::vector<std::string>& changes, const std::vector<std::string>& unset)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name = nameOf(*entry);
        const auto named = [&](const std::string& other) { return nameOf(other) == name; };
        if (std::none_of(unset.begin(), unset.end(), named) && std::none_of(changes.begin(), changes.end(), named)) {
            entries.emplace_back(*entry);
        }
    }
    // A name in both lists is still set, because `unset` filters only inherited entries.
    entries.insert(entries.end(), changes.begin(), changes.end());
    return entries;
}

std::vector<char*> spawnPointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& text : strings) {
        // The pointers hold only while `strings` lives and is not changed.
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace tarn::test
