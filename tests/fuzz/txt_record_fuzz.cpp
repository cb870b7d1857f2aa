// TXT records as Avahi hands them over: any rdata gives a record without empty or upper-case
// keys, and a record announced and browsed back (through Avahi's string list) is the same record.
#include <cstddef>
#include <cstdint>
#include <span>

#include <avahi-common/strlst.h>

#include "fuzz/fuzz_check.h"
#include "platform/linux/avahi/avahi_txt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tarn::TxtRecord record = tarn::txtRecordFromRdata(std::as_bytes(std::span(data, size)));
    for (const auto& [key, value] : record) {
        FUZZ_CHECK(!key.empty());
        for (char c : key) {
            FUZZ_CHECK(c != '=' && !(c >= 'A' && c <= 'Z'));
        }
    }
    AvahiStringList* strings = tarn::avahiStringListOf(record);
    FUZZ_CHECK(tarn::txtRecordOf(strings) == record);
    avahi_string_list_free(strings);
    return 0;
}
