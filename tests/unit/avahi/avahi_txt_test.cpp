/*
 * Checks the conversion between DNS-SD TXT data and TxtRecord, from raw bytes and through Avahi's
 * string list in both directions.
 */
#include "platform/linux/avahi/avahi_txt.h"

#include <gtest/gtest.h>

#include <avahi-common/strlst.h>

namespace tarn::testing {
namespace {

std::vector<std::byte> rdata(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
    return {bytes, bytes + text.size()};
}

TEST(AvahiTxt, ReadsKeysAsDnsSdSaysFirstOneWinsCaseIgnoredEmptyKeysDropped)
{
    using namespace std::string_literals;
    // Each entry is a length byte and that many bytes: 9 for "id=abc123". The literal is split
    // after \x04 and \x05 because a following "f" or "e" would be read as another hex digit, and
    // the s suffix keeps the zero byte inside the string.
    const auto record = txtRecordFromRdata(
        rdata("\x09id=abc123\x04" "flag\x09ID=second\x00\x06=nokey\x0bmodel=iPad8\x05" "e=a=b\x02x="s));
    const TxtRecord expected{{"id", "abc123"}, {"flag", std::nullopt}, {"model", "iPad8"}, {"e", "a=b"}, {"x", ""}};
    EXPECT_EQ(record, expected);
}

TEST(AvahiTxt, RdataThatIsNotTxtGivesNoRecord)
{
    using namespace std::string_literals;
    EXPECT_TRUE(txtRecordFromRdata(rdata("\x20short")).empty()); // a length past the end
    EXPECT_TRUE(txtRecordFromRdata({}).empty());
}

TEST(AvahiTxt, ARecordAnnouncedAndBrowsedBackIsTheSame)
{
    // A key without a value and a value that is not text must both survive.
    const TxtRecord record{{"id", "install-1"}, {"flag", std::nullopt}, {"bin", std::string("\0\xff", 2)}};
    AvahiStringList* strings = avahiStringListOf(record);
    EXPECT_EQ(txtRecordOf(strings), record);
    avahi_string_list_free(strings);
}

} // namespace
} // namespace tarn::testing
