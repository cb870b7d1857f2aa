#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The program's one store of preferences: keys to values of a few types, shared by every part of
// the program and by every process of it the user runs. Readers get what is stored now; a value
// of another type than asked for reads as absent. Writes reach the store at once and keep every
// other key, also keys another process wrote meanwhile. Nothing fails: a store that cannot be read
// reads as empty, and a write that cannot be kept is logged. Calls come from one thread at a time.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    // True when anything is stored under the key.
    virtual bool contains(std::string_view key) const = 0;
    virtual std::optional<std::string> text(std::string_view key) const = 0;
    // A boolean, or the boolean reading of a number (non-zero) or a text ("true"/"yes"/"1",
    // any case, are true; other texts false).
    virtual std::optional<bool> boolean(std::string_view key) const = 0;
    // An array whose elements are all texts.
    virtual std::optional<std::vector<std::string>> textArray(std::string_view key) const = 0;
    // A dictionary whose values are all texts.
    virtual std::optional<std::map<std::string, std::string>> textDictionary(std::string_view key) const = 0;
    // An array whose elements are all integers.
    virtual std::optional<std::vector<std::int64_t>> integerArray(std::string_view key) const = 0;

    virtual void setText(std::string_view key, std::string_view value) = 0;
    virtual void setBoolean(std::string_view key, bool value) = 0;
    virtual void setTextArray(std::string_view key, const std::vector<std::string>& value) = 0;
    virtual void setTextDictionary(std::string_view key, const std::map<std::string, std::string>& value) = 0;
    virtual void setIntegerArray(std::string_view key, const std::vector<std::int64_t>& value) = 0;
    virtual void remove(std::string_view key) = 0;
};

} // namespace tarn
