// Which store answers when the Secret Service comes and goes: never one hiding the other's
// newer code.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/secret/fallback_secret_store.h"
#include "fakes/fake_secret_store.h"
#include "support/log_capture.h"
#include "transport/wireless_security.h"

namespace tarn {
namespace {

using test::FakeSecretStore;
namespace WS = WirelessSecurity;

// The two codes differ, so the value a load returns tells which store answered.
constexpr const char* first = "ABCDEFGHJKLMNPQRSTUV";
constexpr const char* second = "23456789ABCDEFGHJKLM";
// The service and account under which the wireless code for "pad" is filed. The fakes are read
// with the whole pair, so a code saved under any other service name would make items.at(key)
// throw. Tests that call the store directly pass key.first as the service.
const FakeSecretStore::Key key{"org.tarndisplay.TarnDisplay.wireless", "pad"};

class FallbackSecretStoreTest : public ::testing::Test {
protected:
    // Takes the raw pointers before the moves, because the returned store then owns the fakes.
    // They hold only as long as that store lives, and keyring is meant for tests that left
    // withKeyring true.
    FallbackSecretStore make(bool withKeyring = true)
    {
        auto k = std::make_unique<FakeSecretStore>();
        auto f = std::make_unique<FakeSecretStore>();
        keyring = k.get();
        file = f.get();
        return FallbackSecretStore(withKeyring ? std::move(k) : nullptr, std::move(f), "/home/u/codes.json");
    }

    test::LogCapture log;
    FakeSecretStore* keyring = nullptr;
    FakeSecretStore* file = nullptr;
};

TEST_F(FallbackSecretStoreTest, UnlockedKeyringTakesTheCodeAndTheFileStaysEmpty)
{
    auto store = make();
    EXPECT_TRUE(WS::store(store, first, "pad"));
    EXPECT_EQ(keyring->items.at(key).secret, first);
    EXPECT_EQ(keyring->items.at(key).label, "Tarn Display pairing code for pad");
    EXPECT_TRUE(file->items.empty());
    EXPECT_EQ(WS::load(store, "pad"), first);
    // A store and a load leave a single line: the place is logged when it changes, not at each
    // call.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"wireless pairing codes are kept in the Secret Service"}));
}

TEST_F(FallbackSecretStoreTest, WithoutASecretServiceTheFileIsUsed)
{
    // The keyring argument is null here, so the file alone takes the code and answers for it.
    auto store = make(false);
    EXPECT_TRUE(WS::store(store, first, "pad"));
    EXPECT_EQ(file->items.at(key).secret, first);
    EXPECT_EQ(WS::load(store, "pad"), first);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"wireless pairing codes are kept in /home/u/codes.json"}));
}

TEST_F(FallbackSecretStoreTest, CodeSavedWhileLockedIsFoundAfterUnlockingAndNotShadowedByAnOlderOne)
{
    auto store = make();
    ASSERT_TRUE(WS::store(store, first, "pad")); // keyring
    keyring->available = false;                  // the user locks the keyring
    // The code exists but sits in the locked keyring, and the file has nothing, so the load comes
    // back empty.
    EXPECT_EQ(WS::load(store, "pad"), std::nullopt);
    ASSERT_TRUE(WS::store(store, second, "pad")); // goes to the file
    EXPECT_EQ(file->items.at(key).secret, second);
    EXPECT_EQ(WS::load(store, "pad"), second);

    keyring->available = true; // unlocked again: the keyring still holds the older code
    EXPECT_EQ(keyring->items.at(key).secret, first);
    // The file's item wins although the keyring answers again. It was written while the keyring
    // was out of reach, so it is the newer of the two; asking the keyring first would bring back
    // the outdated code.
    EXPECT_EQ(WS::load(store, "pad"), second);

    // The next store goes to the keyring and removes the file's item.
    ASSERT_TRUE(WS::store(store, first, "pad"));
    EXPECT_EQ(keyring->items.at(key).secret, first);
    EXPECT_TRUE(file->items.empty());
    EXPECT_EQ(WS::load(store, "pad"), first);

    // Three lines for three changes of place: keyring, file, keyring. The loads in between add
    // none, not even the one the file answered after unlocking.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"wireless pairing codes are kept in the Secret Service",
                                                    "wireless pairing codes are kept in /home/u/codes.json",
                                                    "wireless pairing codes are kept in the Secret Service"}));
}

TEST_F(FallbackSecretStoreTest, AKeyringThatLocksBetweenUpdateAndAddSendsTheCodeToTheFile)
{
    auto store = make();
    // The update finds nothing; the keyring is locked by the time of the add.
    EXPECT_EQ(store.update(key.first, "pad", first).error(), SecretStoreError::notFound);
    // An update and the add after it each pick their store anew. If add relied on the keyring
    // having answered the update, the code would be lost here.
    keyring->available = false;
    EXPECT_TRUE(store.add(key.first, "pad", "label", first));
    EXPECT_TRUE(keyring->items.empty());
    EXPECT_EQ(file->items.at(key).secret, first);
}

TEST_F(FallbackSecretStoreTest, FailuresOfAReachableKeyringAreNotHiddenByTheFile)
{
    auto store = make();
    keyring->items[key] = {"label", first};
    // The fake fails one call and then works again. An error other than being unavailable must
    // reach the caller: a quiet switch to the file would leave two different codes behind and
    // report success.
    keyring->failNext = SecretStoreError::failed;
    EXPECT_FALSE(WS::store(store, second, "pad"));
    EXPECT_TRUE(file->items.empty());
    EXPECT_EQ(keyring->items.at(key).secret, first);
}

TEST_F(FallbackSecretStoreTest, AStaleFileItemThatCannotBeRemovedFailsTheStore)
{
    // Both stores start with the same older code. The keyring takes the new one, but the file is
    // asked first on a load, so success may be reported only once the file's item is gone.
    auto store = make();
    file->items[key] = {"label", first};
    keyring->items[key] = {"label", first};
    file->failNext = SecretStoreError::failed; // the removal after the keyring's update
    EXPECT_FALSE(WS::store(store, second, "pad"));
    // Otherwise the older code in the file would go on answering.
    EXPECT_EQ(WS::load(store, "pad"), first);
}

TEST_F(FallbackSecretStoreTest, FindReportsABrokenFileRatherThanAnEmptyKeyring)
{
    auto store = make();
    // With the file unreadable and the keyring empty, notFound would claim that no code exists,
    // though the file may hold one. The second find meets a working, empty file, and only then is
    // notFound the answer.
    file->failNext = SecretStoreError::failed;
    EXPECT_EQ(store.find(key.first, "pad").error(), SecretStoreError::failed);
    EXPECT_EQ(store.find(key.first, "pad").error(), SecretStoreError::notFound);
    keyring->items[key] = {"label", first};
    // A code found in the keyring outweighs the file's error, so a broken file does not block
    // pairing.
    file->failNext = SecretStoreError::failed;
    EXPECT_EQ(store.find(key.first, "pad"), first);
}

// The two items differ, as after a code saved while locked. Removing just one of them would let
// the other answer the next load; notFound comes only when neither store had an item.
TEST_F(FallbackSecretStoreTest, RemoveDeletesFromBoth)
{
    auto store = make();
    keyring->items[key] = {"label", first};
    file->items[key] = {"label", second};
    EXPECT_TRUE(store.remove(key.first, "pad"));
    EXPECT_TRUE(keyring->items.empty());
    EXPECT_TRUE(file->items.empty());
    EXPECT_EQ(store.remove(key.first, "pad").error(), SecretStoreError::notFound);
}

} // namespace
} // namespace tarn
