/*
 * Wraps libplist's C calls so that callers get owned trees, optionals and strings instead of raw
 * nodes and out-parameters. Reads check the node's type first, so lookups can be chained without
 * testing each step.
 */
#include "transport/plist_value.h"

#include <plist/plist.h>

namespace tarn {

void PlistDeleter::operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }

Plist makeDictionary() { return Plist(plist_new_dict()); }

// The item still belongs to the dictionary: don't free it or use it after the tree is gone.
plist_t dictionaryItem(plist_t dictionary, const char* key)
{
    return isDictionary(dictionary) ? plist_dict_get_item(dictionary, key) : nullptr;
}

bool isDictionary(plist_t node)
{
    return node != nullptr && plist_get_node_type(node) == PLIST_DICT;
}

std::optional<std::string> stringValue(plist_t node)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr) {
        return std::nullopt;
    }
    // libplist hands out its own buffer here; the copy, made by length, outlives the node.
    return std::string(text, length);
}

std::optional<std::int64_t> integerValue(plist_t node)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    plist_get_uint_val(node, &value);
    // libplist keeps negative integers as their two's-complement bit pattern.
    return static_cast<std::int64_t>(value);
}

void setString(plist_t dictionary, const char* key, std::string_view value)
{
    // The dictionary takes ownership of the new node, so it is not freed here.
    plist_dict_set_item(dictionary, key, plist_new_string(std::string(value).c_str()));
}

void setInteger(plist_t dictionary, const char* key, std::int64_t value)
{
    plist_dict_set_item(dictionary, key, plist_new_uint(static_cast<std::uint64_t>(value)));
}

} // namespace tarn
