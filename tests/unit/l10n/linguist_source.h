#pragma once

#include <map>
#include <set>
#include <string>

#include <tl/expected.hpp>

namespace tarn::test {

// One message of a Qt Linguist source: its translation and whether a translator marked it done.
struct LinguistMessage {
    std::string translation;
    bool finished = true; // no type="unfinished", "vanished" or "obsolete"
};

// The messages of a .ts file by key, all of one context.
struct LinguistSource {
    std::set<std::string> contexts;
    std::map<std::string, LinguistMessage> messages;
    std::set<std::string> duplicateKeys;
};

// Reads the .ts file at `path`; fails with a message when it cannot be read or parsed.
tl::expected<LinguistSource, std::string> readLinguistSource(const std::string& path);

// The placeholders of a text: "%1", "%2", … ("75% 分辨率" has none).
std::set<std::string> placeholders(const std::string& text);

} // namespace tarn::test
