#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <plist/plist.h>

namespace tarn {

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
// An owned libplist node (a whole tree).
using Plist = std::unique_ptr<void, PlistDeleter>;

inline Plist makeDictionary() { return Plist(plist_new_dict()); }

// Reads from a node that is not owned; each returns nothing when the node is missing or of another type.
plist_t dictionaryItem(plist_t dictionary, const char* key);
std::optional<std::string> stringValue(plist_t node);
std::optional<std::int64_t> integerValue(plist_t node);
bool isDictionary(plist_t node);

void setString(plist_t dictionary, const char* key, std::string_view value);
void setInteger(plist_t dictionary, const char* key, std::int64_t value);

} // namespace tarn
