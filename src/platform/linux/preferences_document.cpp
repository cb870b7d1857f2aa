/*
 * Wraps a JSON object in typed access by key. parse() and the default constructor both make sure
 * the root is an object, and the setters and getters rely on that. The getters look a value up
 * through Contents::find() and check its type before converting, so a mismatch gives nothing
 * instead of an exception. The setters overwrite whatever the key held, and serialized() turns the
 * result back into text.
 */
#include "platform/linux/preferences_document.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include <nlohmann/json.hpp>

namespace tarn {

using Json = nlohmann::json;

// Defined here so that the header does not need the JSON library. `object` must stay a JSON
// object, since lookups and assignments by string key depend on it.
struct PreferencesDocument::Contents {
    Json object = Json::object();

    // The value under `key`, or null.
    const Json* find(std::string_view key) const
    {
        // The pointer goes into `object` and is good only until that is changed.
        const auto found = object.find(std::string(key));
        return found == object.end() ? nullptr : &*found;
    }
};

namespace {

// Ignores case, so "YES" is true; any other text, such as "on", is false. The cast to unsigned
// char matters because tolower is undefined for negative values.
bool isTrueText(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text == "true" || text == "yes" || text == "1";
}

// An integer that fits in 64 signed bits; large unsigned numbers do not.
bool isInteger(const Json& value)
{
    // The parser stores non-negative integers as unsigned, so 5 comes this way and -5 does not.
    // 9223372036854775807 passes and 9223372036854775808 fails. This test must come first, because
    // is_number_integer() is also true for unsigned values.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return value.is_number_integer();
}

} // namespace

PreferencesDocument::PreferencesDocument() : contents(std::make_unique<Contents>()) {}
PreferencesDocument::PreferencesDocument(const PreferencesDocument& other)
    : contents(std::make_unique<Contents>(*other.contents))
{
}
PreferencesDocument& PreferencesDocument::operator=(const PreferencesDocument& other)
{
    if (this != &other) {
        contents = std::make_unique<Contents>(*other.contents);
    }
    return *this;
}
// A move hands over the pointer and leaves the source without contents, so a moved-from document
// may only be assigned to or destroyed. These are defaulted here, where Contents is complete, as
// unique_ptr needs that to delete it.
PreferencesDocument::PreferencesDocument(PreferencesDocument&&) noexcept = default;
PreferencesDocument& PreferencesDocument::operator=(PreferencesDocument&&) noexcept = default;
PreferencesDocument::~PreferencesDocument() = default;

std::optional<PreferencesDocument> PreferencesDocument::parse(std::string_view text)
{
    // The last argument turns exceptions off: bad syntax gives a discarded value instead. Valid
    // JSON with another root, such as [1], is turned away as well.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    PreferencesDocument document;
    document.contents->object = std::move(parsed);
    return document;
}

std::string PreferencesDocument::serialized() const
{
    // The `false` keeps non-ASCII characters as they are instead of escaping them. The replace
    // handler matters because setText() takes any bytes, and the default handler would throw on
    // invalid UTF-8.
    return contents->object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool PreferencesDocument::contains(std::string_view key) const
{
    // A key holding JSON null counts as present, though the typed getters return nothing for it.
    return contents->find(key) != nullptr;
}

std::optional<std::string> PreferencesDocument::text(std::string_view key) const
{
    const Json* value = contents->find(key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<bool> PreferencesDocument::boolean(std::string_view key) const
{
    const Json* value = contents->find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    // Numbers count as booleans too: 0 and 0.0 are false, 1 and 0.5 are true.
    if (value->is_number()) {
        return value->get<double>() != 0;
    }
    if (value->is_string()) {
        // A string always gives an answer, so "no" reads as false, not as absent.
        return isTrueText(value->get<std::string>());
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> PreferencesDocument::textArray(std::string_view key) const
{
    const Json* value = contents->find(key);
    if (value == nullptr || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const Json& element : *value) {
        // One element of another type makes the whole array absent: ["a", 1] gives nothing, while
        // [] gives an empty vector.
        if (!element.is_string()) {
            return std::nullopt;
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

std::optional<std::map<std::string, std::string>> PreferencesDocument::textDictionary(std::string_view key) const
{
    const Json* value = contents->find(key);
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> texts;
    for (const auto& [name, element] : value->items()) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        texts.emplace(name, element.get<std::string>());
    }
    return texts;
}

std::optional<std::vector<std::int64_t>> PreferencesDocument::integerArray(std::string_view key) const
{
    const Json* value = contents->find(key);
    if (value == nullptr || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<std::int64_t> numbers;
    for (const Json& element : *value) {
        // Checked before the conversion, which would otherwise cut 2.5 to 2 or wrap a large
        // unsigned number.
        if (!isInteger(element)) {
            return std::nullopt;
        }
        numbers.push_back(element.get<std::int64_t>());
    }
    return numbers;
}

void PreferencesDocument::setText(std::string_view key, std::string_view value)
{
    // Adds the key if it is new, else replaces its value, even one of another type.
    contents->object[std::string(key)] = std::string(value);
}

void PreferencesDocument::setBoolean(std::string_view key, bool value)
{
    contents->object[std::string(key)] = value;
}

void PreferencesDocument::setTextArray(std::string_view key, const std::vector<std::string>& value)
{
    contents->object[std::string(key)] = value;
}

void PreferencesDocument::setTextDictionary(std::string_view key, const std::map<std::string, std::string>& value)
{
    contents->object[std::string(key)] = value;
}

void PreferencesDocument::setIntegerArray(std::string_view key, const std::vector<std::int64_t>& value)
{
    contents->object[std::string(key)] = value;
}

void PreferencesDocument::remove(std::string_view key)
{
    contents->object.erase(std::string(key));
}

} // namespace tarn
