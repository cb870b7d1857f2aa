// Pairing codes, the pre-shared key made from them, and codes kept in a secret store.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "fakes/fake_secret_store.h"
#include "transport/stored_wireless_keys.h"
#include "transport/wireless_security.h"

namespace tarn {
namespace {

using test::FakeSecretStore;
namespace WS = WirelessSecurity;

constexpr const char* code = "ABCDEFGHJKLMNPQRSTUV";

// Reads two digits per byte, so "f1" becomes 241. `hex` needs at least 64 digits: with fewer,
// substr or stoi throws and the test fails; anything after the 64th is ignored.
std::array<std::uint8_t, 32> fromHex(std::string_view hex)
{
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return bytes;
}

TEST(WirelessSecurityTest, NormalizeKeepsOnlyTwentyAlphabetCharactersInUpperCase)
{
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // Most refused rows keep the first 19 characters of `code` and change only the end, so the
    // result hangs on that one character. With \xFF the text is exactly 20 bytes long, and a check
    // of the byte count alone would let it pass. The no-break space row splits its literal after
    // \xA0 because a hex escape swallows every hex digit that follows, and E and F are such
    // digits.
    const Case cases[] = {
        {"ABCDEFGHJKLMNPQRSTUV", code},
        {"  abcdefghjklmnpqrstuv  ", code},
        {"abcd-efgh-jklm-npqr-stuv", code},
        {"ABCD EFGH JKLM NPQR STUV", code},
        {"AbCd\tEfGh\nJkLm-NpQr - StUv", code},
        {"ABCD\xC2\xA0" "EFGH\xE2\x80\xAF" "JKLMNPQRSTUV", code}, // pasted no-break spaces
        {"23456789ABCDEFGHJKLM", "23456789ABCDEFGHJKLM"},
        {"WXYZ2345WXYZ6789WXYZ", "WXYZ2345WXYZ6789WXYZ"},
        {"ABCDEFGHJKLMNPQRSTU", std::nullopt},   // 19
        {"ABCDEFGHJKLMNPQRSTUVW", std::nullopt}, // 21
        {"ABCDEFGHJKLMNPQRSTUI", std::nullopt},
        {"ABCDEFGHJKLMNPQRSTUO", std::nullopt},
        {"ABCDEFGHJKLMNPQRSTU0", std::nullopt},
        {"ABCDEFGHJKLMNPQRSTU1", std::nullopt},
        {"abcdefghjklmnpqrstui", std::nullopt}, // lower-case i is an I too
        {"ABCDEFGHJKLMNPQRSTU_", std::nullopt},
        {"ABCDEFGHJKLMNPQRSTU\xC3\x89", std::nullopt}, // É
        {"ABCDEFGHJKLMNPQRSTU\xFF", std::nullopt},     // not UTF-8
        {"", std::nullopt},
        {"----", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WS::normalize(c.text), c.expected) << '"' << c.text << '"';
    }
    // The length is given because a view made from the bare literal would end at the NUL. Here 20
    // valid characters surround the NUL, so the NUL itself must cause the refusal and must not be
    // skipped like a space.
    EXPECT_EQ(WS::normalize(std::string_view("ABCDEFGHJK\0LMNPQRSTUV", 21)), std::nullopt);
}

TEST(WirelessSecurityTest, KeyIsSha256OfTheLabelFollowedByTheCode)
{
    // printf %s "tarndisplay-psk-v1:CODE" | sha256sum
    EXPECT_EQ(WS::pskLabel, "tarndisplay-psk-v1:");
    // The digests are written out instead of being computed here, so a change of label, order or
    // hash fails the test. Both ends of a connection must derive the same key, and such a change
    // would part them.
    EXPECT_EQ(WS::preSharedKey("ABCDEFGHJKLMNPQRSTUV"),
              fromHex("f1f79b4e808ad1d06a638620836b7fab3b7df15547832746b5731c973b47c64e"));
    EXPECT_EQ(WS::preSharedKey("23456789ABCDEFGHJKLM"),
              fromHex("4c664a246e36eba17ef5322d132e89b1a4fdcda9119515dab5bc466b5376b5a4"));
}

TEST(WirelessSecurityTest, ParametersCarryTheKeyOfTheNormalisedCodeAndTheInstallIdAsIdentity)
{
    // The digest of the plain code from the test above: each variant must be normalised before it
    // is hashed, or its key would differ.
    const auto expected = fromHex("f1f79b4e808ad1d06a638620836b7fab3b7df15547832746b5731c973b47c64e");
    for (const char* variant : {"ABCDEFGHJKLMNPQRSTUV", "abcdefghjklmnpqrstuv", "abcd-EFGH-jklm-NPQR-stuv",
                                " ABCD EFGH JKLM NPQR STUV "}) {
        auto parameters = WS::parameters(variant, "install-9");
        ASSERT_TRUE(parameters) << variant;
        EXPECT_EQ(parameters->key, expected) << variant;
        EXPECT_EQ(parameters->identity, "install-9");
    }
    // W is a valid character, so this code is accepted and only its key differs. The next one has
    // 19 characters and yields no parameters at all.
    EXPECT_NE(WS::parameters("ABCDEFGHJKLMNPQRSTUW", "install-9")->key, expected);
    EXPECT_FALSE(WS::parameters("ABCDEFGHJKLMNPQRSTU", "install-9"));
}

TEST(WirelessSecurityTest, StoreKeepsTheNormalisedCodeUnderTheInstallId)
{
    FakeSecretStore store;
    EXPECT_TRUE(WS::store(store, "abcd-efgh-jklm-npqr-stuv", "install-9"));

    // An item is found by this fixed name together with the install id. Changing the name would
    // leave codes stored earlier out of reach.
    const FakeSecretStore::Key key{"org.tarndisplay.TarnDisplay.wireless", "install-9"};
    ASSERT_EQ(store.items.size(), 1u);
    EXPECT_EQ(store.items.at(key), (FakeSecretStore::Item{"Tarn Display pairing code for install-9", code}));
    // Nothing was there: the update found no item, so one was added.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"update install-9", "add install-9"}));
    EXPECT_EQ(WS::load(store, "install-9"), code);
}

TEST(WirelessSecurityTest, StoringTwiceLeavesOneItemWithTheSecondCode)
{
    FakeSecretStore store;
    EXPECT_TRUE(WS::store(store, code, "install-9"));
    EXPECT_TRUE(WS::store(store, "23456789abcdefghjklm", "install-9"));
    EXPECT_EQ(store.items.size(), 1u);
    EXPECT_EQ(WS::load(store, "install-9"), "23456789ABCDEFGHJKLM");
    EXPECT_EQ(store.calls.back(), "find install-9");
    // The calls run update, add, update, find: the first store makes two, the second only one
    // because the item exists by then, and load() adds the last.
    EXPECT_EQ(store.calls.at(2), "update install-9"); // the second store updated in place
    EXPECT_EQ(store.calls.size(), 4u);
}

TEST(WirelessSecurityTest, AnInvalidCodeIsNotStoredAndTheStoreIsNotTouched)
{
    FakeSecretStore store;
    EXPECT_FALSE(WS::store(store, "ABCDEFGHJKLMNPQRSTU1", "install-9"));
    // No call at all means that the code is checked before the store is asked, so a mistyped code
    // cannot replace a good one.
    EXPECT_TRUE(store.calls.empty());
}

TEST(WirelessSecurityTest, StoreFailuresOtherThanNotFoundReturnFalseWithoutAdding)
{
    // `updateError` is what the update reports, and `calls` is the whole expected sequence. Only
    // notFound may lead to an add; after another error the item might exist.
    struct Case {
        SecretStoreError updateError;
        bool storeAvailable;
        bool stored;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {SecretStoreError::failed, true, false, {"update a"}},
        {SecretStoreError::unavailable, true, false, {"update a"}},
        // A store that refuses the add too.
        {SecretStoreError::notFound, false, false, {"update a", "add a"}},
    };
    for (const auto& c : cases) {
        FakeSecretStore store;
        // Meant for the first call, the update. The add in the third row is refused through
        // `available` instead.
        store.failNext = c.updateError;
        store.available = c.storeAvailable;
        EXPECT_EQ(WS::store(store, code, "a"), c.stored) << text(c.updateError);
        EXPECT_EQ(store.calls, c.calls) << text(c.updateError);
    }
}

TEST(WirelessSecurityTest, LoadGivesNoneForMissingUnreadableOrInvalidItems)
{
    const FakeSecretStore::Key key{"org.tarndisplay.TarnDisplay.wireless", "install-9"};
    // `stored` is put into the store as it stands, without WS::store, so a row can hold text that
    // WS::store would refuse. None leaves the store empty.
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool available;
        std::optional<std::string> loaded;
    };
    // load() normalises what it reads: the grouped code comes back in its plain form, and an item
    // that is no longer a valid code counts as missing.
    const Case cases[] = {
        {"valid", std::string(code), true, code},
        {"stored in groups", std::string("abcd-efgh-jklm-npqr-stuv"), true, code},
        {"changed to an invalid code", std::string("ABCDEFGHJKLMNPQRSTU1"), true, std::nullopt},
        {"not text", std::string("\xFF\xFE"), true, std::nullopt},
        {"missing", std::nullopt, true, std::nullopt},
        {"store locked", std::string(code), false, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeSecretStore store;
        if (c.stored) {
            store.items[key] = {"label", *c.stored};
        }
        // The item is already in place, so in the "store locked" row the empty result comes from
        // the refused access and not from an empty store.
        store.available = c.available;
        EXPECT_EQ(WS::load(store, "install-9"), c.loaded) << c.name;
    }
    FakeSecretStore store;
    store.items[key] = {"label", code};
    // The store holds a valid code, but for another install id, and must not hand it out.
    EXPECT_EQ(WS::load(store, "install-10"), std::nullopt);
}

TEST(WirelessSecurityTest, StoredWirelessKeysDeriveKeysAndStoreCodes)
{
    // Shared with `keys`, so the test can look into the same store afterwards.
    auto store = std::make_shared<FakeSecretStore>();
    StoredWirelessKeys keys(store);
    auto parameters = keys.tlsParameters("abcd efgh jklm npqr stuv", "pad");
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->key, WS::preSharedKey(code));
    EXPECT_EQ(parameters->identity, "pad");
    EXPECT_FALSE(keys.tlsParameters("nope", "pad"));
    EXPECT_TRUE(keys.storeCode("abcd efgh jklm npqr stuv", "pad"));
    EXPECT_FALSE(keys.storeCode("nope", "pad"));
    // Reading through WS::load shows that both use the same item name. The refused "nope" before
    // it has left the first code in place.
    EXPECT_EQ(WS::load(*store, "pad"), code);
}

} // namespace
} // namespace tarn
