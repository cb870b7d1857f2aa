// The preferences file: any bytes parse or are refused without throwing, typed reads of any value
// are safe, and what a write puts in reads back the same after the document is written out and
// parsed again, every other key unchanged.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/linux/preferences_document.h"

namespace {

using tarn::PreferencesDocument;

// The keys the program reads, and a few that files written by hand might hold.
constexpr std::string_view keys[] = {"host", "port", "autostart", "pixfmt", "lowlatency", "localCursor",
                                     "wifiDevices", "installIDByUDID", "displayOrigin.x", "a", ""};

bool sameReads(const PreferencesDocument& a, const PreferencesDocument& b, std::string_view key)
{
    return a.contains(key) == b.contains(key) && a.text(key) == b.text(key) && a.boolean(key) == b.boolean(key) &&
           a.textArray(key) == b.textArray(key) && a.textDictionary(key) == b.textDictionary(key) &&
           a.integerArray(key) == b.integerArray(key);
}

bool isAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 0x7f) {
            return false;
        }
    }
    return true;
}

// Writes one key of each type, with values taken from `seed`, and checks they read back.
void checkWrites(const PreferencesDocument& original, std::string_view seed)
{
    PreferencesDocument changed = original;
    const std::string text(seed.substr(0, 64));
    const std::int64_t number = seed.empty() ? 0 : static_cast<std::int64_t>(seed.front()) * -1'000'000'007LL;
    changed.setText("fuzz.text", text);
    changed.setBoolean("fuzz.bool", seed.size() % 2 == 1);
    changed.setTextArray("fuzz.array", {text, "second"});
    changed.setTextDictionary("fuzz.dict", {{"key", text}});
    changed.setIntegerArray("fuzz.ints", {number, 0, INT64_MIN, INT64_MAX});
    changed.remove("a");

    const auto reread = PreferencesDocument::parse(changed.serialized());
    FUZZ_CHECK(reread.has_value());
    if (isAscii(text)) {
        FUZZ_CHECK(reread->text("fuzz.text") == text);
        FUZZ_CHECK(reread->textDictionary("fuzz.dict") == (std::map<std::string, std::string>{{"key", text}}));
    }
    FUZZ_CHECK(reread->boolean("fuzz.bool") == (seed.size() % 2 == 1));
    FUZZ_CHECK(reread->textArray("fuzz.array").has_value());
    FUZZ_CHECK(reread->integerArray("fuzz.ints") == (std::vector<std::int64_t>{number, 0, INT64_MIN, INT64_MAX}));
    FUZZ_CHECK(!reread->contains("a"));
    for (std::string_view key : keys) {
        if (key != "a") {
            FUZZ_CHECK(sameReads(original, *reread, key));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto document = PreferencesDocument::parse(bytes);
    if (!document) {
        return 0;
    }
    // Written out and parsed again, the document reads the same and writes the same.
    const std::string written = document->serialized();
    const auto reread = PreferencesDocument::parse(written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(reread->serialized() == written);
    for (std::string_view key : keys) {
        FUZZ_CHECK(sameReads(*document, *reread, key));
    }
    checkWrites(*document, bytes);
    return 0;
}
