/*
 * Converts between TXT records and Avahi's linked string lists. Raw rdata is first parsed into
 * such a list and then read by the same code, so both sources follow the same key rules.
 */
#include "platform/linux/avahi/avahi_txt.h"

#include <algorithm>
#include <string>

#include <avahi-common/strlst.h>

namespace tarn {

namespace {

std::string lowerCase(std::string text)
{
    // Folds A to Z by hand, so the locale has no say and bytes above ASCII stay as they are.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

} // namespace

TxtRecord txtRecordOf(const AvahiStringList* strings)
{
    TxtRecord record;
    for (auto* item = strings; item != nullptr; item = item->next) {
        // Built from the stored size, not up to a terminator, because a value may contain zero
        // bytes.
        const std::string text(reinterpret_cast<const char*>(item->text), item->size);
        const auto equals = text.find('=');
        // Splits at the first '=': "Path=/a=b" gives key "path" and value "/a=b". Without '=', the
        // whole string is the key.
        std::string key = lowerCase(text.substr(0, equals));
        if (key.empty()) {
            continue;
        }
        // "flag" leaves this unset while "flag=" sets an empty string; avahiStringListOf writes
        // the two back differently.
        std::optional<std::string> value;
        if (equals != std::string::npos) {
            value = text.substr(equals + 1);
        }
        record.emplace(std::move(key), std::move(value)); // keeps the first of a key
    }
    return record;
}

AvahiStringList* avahiStringListOf(const TxtRecord& record)
{
    AvahiStringList* strings = nullptr;
    for (const auto& [key, value] : record) {
        std::string text = value ? key + "=" + *value : key;
        strings = avahi_string_list_add_arbitrary(strings, reinterpret_cast<const std::uint8_t*>(text.data()),
                                                  text.size());
    }
    // Adding puts each string first; the record's order reads better on the wire.
    return avahi_string_list_reverse(strings);
}

TxtRecord txtRecordFromRdata(std::span<const std::byte> rdata)
{
    AvahiStringList* strings = nullptr;
    if (avahi_string_list_parse(rdata.data(), rdata.size(), &strings) != 0) {
        return {};
    }
    TxtRecord record = txtRecordOf(strings);
    // The record holds its own copies, so the list can go.
    avahi_string_list_free(strings);
    return record;
}

} // namespace tarn
