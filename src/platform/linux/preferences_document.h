#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The contents of the preferences file, one JSON object, as a value: parsed from the file's
// text, read and changed key by key, and written back out. Keys it is not asked about are
// kept as they were, whatever their type. Reads follow the store's rules: a value of another
// type than asked for reads as absent. Not thread-safe; a copy is independent of its source.
class PreferencesDocument {
public:
    PreferencesDocument(); // no keys
    PreferencesDocument(const PreferencesDocument& other);
    PreferencesDocument& operator=(const PreferencesDocument& other);
    PreferencesDocument(PreferencesDocument&&) noexcept;
    PreferencesDocument& operator=(PreferencesDocument&&) noexcept;
    ~PreferencesDocument();

    // The document in `text`, which must hold one JSON object; nothing for any other bytes.
    static std::optional<PreferencesDocument> parse(std::string_view text);
    // The text of the file: the object, indented, with a final newline. Text that is not UTF-8
    // is written with U+FFFD in place of the bytes that are not.
    std::string serialized() const;

    bool contains(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::vector<std::string>> textArray(std::string_view key) const;
    std::optional<std::map<std::string, std::string>> textDictionary(std::string_view key) const;
    std::optional<std::vector<std::int64_t>> integerArray(std::string_view key) const;

    void setText(std::string_view key, std::string_view value);
    void setBoolean(std::string_view key, bool value);
    void setTextArray(std::string_view key, const std::vector<std::string>& value);
    void setTextDictionary(std::string_view key, const std::map<std::string, std::string>& value);
    void setIntegerArray(std::string_view key, const std::vector<std::int64_t>& value);
    void remove(std::string_view key);

private:
    struct Contents;
    std::unique_ptr<Contents> contents;
};

} // namespace tarn
