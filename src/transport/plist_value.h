#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// A property-list node that is not owned: libplist's PlistNode, whose header stays inside this
// library's sources.
using PlistNode = void*;

struct PlistDeleter {
    void operator()(void* node) const;
};
// An owned property-list node (a whole tree).
using Plist = std::unique_ptr<void, PlistDeleter>;

Plist makeDictionary();

// Reads from a node that is not owned; each returns nothing when the node is missing or of another type.
PlistNode dictionaryItem(PlistNode dictionary, const char* key);
std::optional<std::string> stringValue(PlistNode node);
std::optional<std::int64_t> integerValue(PlistNode node);
bool isDictionary(PlistNode node);

void setString(PlistNode dictionary, const char* key, std::string_view value);
void setInteger(PlistNode dictionary, const char* key, std::int64_t value);

} // namespace tarn
