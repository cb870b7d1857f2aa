#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/service_discovery.h"

struct AvahiStringList;

namespace tarn {

// The TXT record in an Avahi string list, by DNS-SD's rules: each string is "key=value", or
// "key" alone for a key without a value; keys compare without regard to ASCII case and are kept
// in lower case; a string with an empty key is ignored, and of several strings with one key the
// first counts. Values are kept as bytes.
TxtRecord txtRecordOf(const AvahiStringList* strings);

// The same record as an Avahi string list, to announce; owned by the caller (avahi_string_list_free).
AvahiStringList* avahiStringListOf(const TxtRecord& record);

// The TXT record in the rdata of a DNS TXT record (length-prefixed strings), through Avahi's own
// parser; empty when the bytes are not such rdata.
TxtRecord txtRecordFromRdata(std::span<const std::byte> rdata);

} // namespace tarn
