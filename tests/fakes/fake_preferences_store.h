/*
 * Backs preference reads and writes with a map of variants, so a test can seed values, run the
 * code under test and then check what was written. Typed reads look a key up and answer only when
 * the stored alternative has the asked type, except the boolean read, which also converts numbers
 * and texts. The setters all go through one helper that logs the key before storing, and removal
 * logs it too. Filling the public map directly leaves the log untouched, so seeding does not count
 * as a write.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/preferences_store.h"

namespace tarn::test {

// Preferences in memory. `values` may be filled with any of the stored types before the code
// under test reads them (a number, to test wrongly typed values); `writes` records every key
// written or removed, in order.
class FakePreferencesStore final : public PreferencesStore {
public:
    using Value = std::variant<bool, std::int64_t, std::string, std::vector<std::string>,
                               std::map<std::string, std::string>, std::vector<std::int64_t>,
                               // A dictionary with a value that is not a text.
                               std::map<std::string, std::int64_t>>;

    // The transparent comparator lets reads look up a string_view without building a std::string.
    std::map<std::string, Value, std::less<>> values;
    std::vector<std::string> writes;

    bool contains(std::string_view key) const override { return values.find(key) != values.end(); }

    std::optional<std::string> text(std::string_view key) const override { return get<std::string>(key); }

    std::optional<bool> boolean(std::string_view key) const override
    {
        auto found = values.find(key);
        if (found == values.end()) {
            return std::nullopt;
        }
        if (const auto* flag = std::get_if<bool>(&found->second)) {
            return *flag;
        }
        // Zero reads as false and any other number as true, so a stored 2 or -1 gives true.
        if (const auto* number = std::get_if<std::int64_t>(&found->second)) {
            return *number != 0;
        }
        // Only these five spellings give true. Any other text, such as "no" or "True", gives false
        // rather than nullopt.
        if (const auto* word = std::get_if<std::string>(&found->second)) {
            return *word == "true" || *word == "yes" || *word == "1" || *word == "YES" || *word == "TRUE";
        }
        // Lists and dictionaries have no boolean reading, so here they look the same as a missing
        // key.
        return std::nullopt;
    }

    std::optional<std::vector<std::string>> textArray(std::string_view key) const override
    {
        return get<std::vector<std::string>>(key);
    }

    std::optional<std::map<std::string, std::string>> textDictionary(std::string_view key) const override
    {
        return get<std::map<std::string, std::string>>(key);
    }

    std::optional<std::vector<std::int64_t>> integerArray(std::string_view key) const override
    {
        return get<std::vector<std::int64_t>>(key);
    }

    void setText(std::string_view key, std::string_view value) override { set(key, std::string(value)); }
    void setBoolean(std::string_view key, bool value) override { set(key, value); }
    void setTextArray(std::string_view key, const std::vector<std::string>& value) override { set(key, value); }
    void setTextDictionary(std::string_view key, const std::map<std::string, std::string>& value) override
    {
        set(key, value);
    }
    void setIntegerArray(std::string_view key, const std::vector<std::int64_t>& value) override { set(key, value); }
    void remove(std::string_view key) override
    {
        // Logged whether or not the key exists, so removing an absent key still counts as one
        // write.
        writes.emplace_back(key);
        values.erase(std::string(key));
    }

    // How often `key` was written.
    int writesOf(std::string_view key) const
    {
        int count = 0;
        for (const auto& written : writes) {
            count += written == key ? 1 : 0;
        }
        return count;
    }

private:
    template <typename T>
    std::optional<T> get(std::string_view key) const
    {
        auto found = values.find(key);
        if (found == values.end()) {
            return std::nullopt;
        }
        // The alternative must be exactly T. A value of another type gives nullopt just as a
        // missing key does, and only contains tells the two apart.
        if (const auto* value = std::get_if<T>(&found->second)) {
            return *value;
        }
        return std::nullopt;
    }

    void set(std::string_view key, Value value)
    {
        writes.emplace_back(key);
        // The new value may have a different type from the one it replaces.
        values.insert_or_assign(std::string(key), std::move(value));
    }
};

} // namespace tarn::test
