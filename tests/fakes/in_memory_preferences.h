/*
 * Holds preferences as JSON values and checks their type when they are read, not when they are
 * stored. Typed reads convert nothing, so a wrongly typed value reads like a missing one. Lists
 * and dictionaries are checked element by element, and one wrong element rejects the whole value.
 * The typed setters go through the same public function that tests use to store arbitrary JSON,
 * which counts each store; removing a key is not counted.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/preferences_store.h"

namespace tarn::testing {

// A preferences store in memory, holding JSON values as the file on disk would, so a test can
// also put in what the program would never write (an array of three, a text among integers).
class InMemoryPreferences final : public PreferencesStore {
public:
    // True for any stored value, a JSON null included, even though typed reads of that null give
    // nullopt.
    bool contains(std::string_view key) const override { return values.contains(std::string(key)); }
    std::optional<std::string> text(std::string_view key) const override { return read<std::string>(key, &nlohmann::json::is_string); }
    // A stored number 1 or text "true" gives nullopt here, not true.
    std::optional<bool> boolean(std::string_view key) const override { return read<bool>(key, &nlohmann::json::is_boolean); }
    std::optional<std::vector<std::string>> textArray(std::string_view key) const override
    {
        return readArray<std::string>(key, &nlohmann::json::is_string);
    }
    std::optional<std::map<std::string, std::string>> textDictionary(std::string_view key) const override
    {
        const nlohmann::json* value = find(key);
        if (value == nullptr || !value->is_object()) {
            return std::nullopt;
        }
        // An empty object skips the loop and gives an empty map, not nullopt.
        std::map<std::string, std::string> result;
        for (const auto& [name, item] : value->items()) {
            // What was collected so far is dropped: {"a": "x", "b": 1} gives nullopt, not a map
            // holding only "a".
            if (!item.is_string()) {
                return std::nullopt;
            }
            result[name] = item.get<std::string>();
        }
        return result;
    }
    std::optional<std::vector<std::int64_t>> integerArray(std::string_view key) const override
    {
        // The check accepts signed and unsigned integers but not floating-point numbers, so a
        // stored 3.0 rejects the whole list.
        return readArray<std::int64_t>(key, &nlohmann::json::is_number_integer);
    }

    void setText(std::string_view key, std::string_view value) override { set(key, std::string(value)); }
    void setBoolean(std::string_view key, bool value) override { set(key, value); }
    void setTextArray(std::string_view key, const std::vector<std::string>& value) override { set(key, value); }
    void setTextDictionary(std::string_view key, const std::map<std::string, std::string>& value) override
    {
        set(key, value);
    }
    void setIntegerArray(std::string_view key, const std::vector<std::int64_t>& value) override { set(key, value); }
    void remove(std::string_view key) override { values.erase(std::string(key)); }

    // Stores any JSON value.
    void set(std::string_view key, nlohmann::json value)
    {
        values[std::string(key)] = std::move(value);
        ++writes;
    }

    std::map<std::string, nlohmann::json> values;
    // Counts calls to set; values a test puts straight into `values` are not included.
    int writes = 0;

private:
    // The pointer leads into `values`, so it must not be used after that key is removed.
    const nlohmann::json* find(std::string_view key) const
    {
        auto found = values.find(std::string(key));
        return found == values.end() ? nullptr : &found->second;
    }
    template <class T>
    std::optional<T> read(std::string_view key, bool (nlohmann::json::*is)() const noexcept) const
    {
        const nlohmann::json* value = find(key);
        // The type check has to come first, because get throws when a text or boolean is asked of
        // another JSON type.
        return value != nullptr && (value->*is)() ? std::optional<T>(value->get<T>()) : std::nullopt;
    }
    template <class T>
    std::optional<std::vector<T>> readArray(std::string_view key, bool (nlohmann::json::*is)() const noexcept) const
    {
        const nlohmann::json* value = find(key);
        if (value == nullptr || !value->is_array()) {
            return std::nullopt;
        }
        std::vector<T> result;
        for (const auto& item : *value) {
            // Checked before get, which would quietly turn a floating-point number into an
            // integer.
            if (!(item.*is)()) {
                return std::nullopt;
            }
            result.push_back(item.get<T>());
        }
        return result;
    }
};

} // namespace tarn::testing
