// The file that keeps secrets where there is no Secret Service, on a real file system.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/secret/file_secret_store.h"
#include "runtime/virtual_time.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// The top-level key of the JSON file, under which the accounts are kept; some tests below write it
// out by hand in the files they plant.
constexpr const char* service = "org.tarndisplay.TarnDisplay.wireless";

std::string readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class FileSecretStoreTest : public ::testing::Test {
protected:
    // temp has to be declared first, as the paths below are built from it in this order. Neither
    // data nor TarnDisplay exists at the start, so a store has to create both, or a test that
    // plants a file does it first.
    test::TempFolder temp{"tarn-file-secrets"};
    const fs::path root = temp.path();
    fs::path folder = root / "data" / "TarnDisplay";
    fs::path file = folder / "wireless-codes.json";
};

TEST_F(FileSecretStoreTest, MakesAPrivateFolderAndFileAndReadsBackWhatItWrote)
{
    FileSecretStore store(file);
    EXPECT_EQ(store.find(service, "pad").error(), SecretStoreError::notFound);
    EXPECT_EQ(store.update(service, "pad", "A").error(), SecretStoreError::notFound);
    EXPECT_FALSE(fs::exists(folder)); // reading and failed updates create nothing

    // The first save makes the two missing folder levels and the file. The permissions are
    // compared exactly, so access for the group or others would fail the test just as a missing
    // owner right would.
    ASSERT_TRUE(store.add(service, "pad", "label", "A"));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(store.find(service, "pad"), "A");
    EXPECT_EQ(store.find("other.service", "pad").error(), SecretStoreError::notFound);

    ASSERT_TRUE(store.update(service, "pad", "B"));
    ASSERT_TRUE(store.add(service, "phone", "label", "C"));
    // A new object has nothing in memory, so finding B shows that the update reached the disk.
    EXPECT_EQ(FileSecretStore(file).find(service, "pad"), "B"); // a second store object, as another process
    EXPECT_EQ(store.find(service, "phone"), "C");

    ASSERT_TRUE(store.remove(service, "pad"));
    EXPECT_EQ(store.find(service, "pad").error(), SecretStoreError::notFound);
    // Removing an item that is already gone is reported as notFound and leaves the other account
    // alone.
    EXPECT_EQ(store.remove(service, "pad").error(), SecretStoreError::notFound);
    EXPECT_EQ(store.find(service, "phone"), "C");
}

TEST_F(FileSecretStoreTest, AccountsArePlainDataNeverPaths)
{
    FileSecretStore store(file);
    // Each account is a string that would do harm if it were joined to a path or pasted into JSON
    // without escaping; the empty one counts as an ordinary name.
    for (const char* account : {"../../escape", "/etc/passwd", "a\"b\\c", "", "name\nwith newline"}) {
        ASSERT_TRUE(store.add(service, account, "label", "secret")) << account;
        EXPECT_EQ(store.find(service, account), "secret") << account;
    }
    std::size_t entries = 0;
    // Walks the whole temporary folder, so a file made by an account name anywhere below root
    // would raise the count.
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(root)) {
        ++entries;
    }
    EXPECT_EQ(entries, 3u); // data, TarnDisplay, the file
    // The byte 0xFF never occurs in UTF-8, and JSON text has to be UTF-8, so such an account is
    // refused and not stored in an altered form.
    EXPECT_FALSE(store.add(service, "\xFF not UTF-8", "label", "secret"));
}

TEST_F(FileSecretStoreTest, ASymbolicLinkOrOtherNonFileInItsPlaceIsRefused)
{
    fs::create_directories(folder);
    const fs::path target = root / "target.json";
    // The target is a valid store that holds the very item asked for, so following the link would
    // find PLANTED. The expected error is failed and not notFound, and the target must keep its
    // contents.
    const std::string original = "{\"" + std::string(service) + "\":{\"pad\":\"PLANTED\"}}";
    std::ofstream(target) << original;
    fs::create_symlink(target, file);

    FileSecretStore store(file);
    EXPECT_EQ(store.find(service, "pad").error(), SecretStoreError::failed);
    EXPECT_EQ(store.add(service, "pad", "label", "A").error(), SecretStoreError::failed);
    EXPECT_EQ(readAll(target), original);
    // Saving must not replace the link with a file of its own either.
    EXPECT_TRUE(fs::is_symlink(file));

    fs::remove(file);
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(store.find(service, "pad").error(), SecretStoreError::failed); // and does not block
    EXPECT_EQ(store.add(service, "pad", "label", "A").error(), SecretStoreError::failed);
}

// The files of the store's folder, by name.
std::set<std::string> namesIn(const fs::path& folder)
{
    // A directory is listed in no particular order; the set makes the comparison independent of
    // it.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

void writePrivateFile(const fs::path& path, const std::string& contents)
{
    test::writeFile(path, contents);
    // Sets the mode explicitly, so the planted file does not depend on the umask of whoever runs
    // the tests.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// VirtualTime's clock starts at 1'750'000'000 s since 1970.
constexpr const char* setAsideName = "wireless-codes.json.unreadable-20250615T150640Z";
// The mode 0600, expected both of the file set aside and of the new one that takes its place.
const fs::perms privateFile = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(FileSecretStoreTest, AnUnparsableFileReadsAsNothingAndTheNextSaveSetsItAside)
{
    // The cases fail at different points: no JSON at all, JSON whose top level is not an object,
    // text cut off in the middle, a byte that is not UTF-8, and 1,048,577 bytes, one more than 1
    // MiB.
    const std::string cases[] = {
        "not json",
        "[1,2]",
        "{\"org.tarndisplay.TarnDisplay.wireless\": {\"pad\": \"SECRETCODE",
        "{\"org.tarndisplay.TarnDisplay.wireless\": {\"pad\": \"\xFF\"}}", // not UTF-8
        std::string((1 << 20) + 1, ' '),                                     // past the size limit
    };
    for (const auto& contents : cases) {
        SCOPED_TRACE(contents.substr(0, 40));
        fs::remove_all(folder);
        fs::create_directories(folder);
        writePrivateFile(file, contents);
        // The clock is not advanced in this test, so the time in the set-aside name is the same
        // for each case.
        VirtualTime time;
        test::LogCapture log;
        FileSecretStore store(file, time.clock());

        // An unreadable file is reported as failed, which keeps it apart from a store that merely
        // lacks the item.
        EXPECT_EQ(store.find(service, "pad").error(), SecretStoreError::failed);
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"wireless-codes.json"}); // loading moves nothing
        EXPECT_EQ(test::readFile(file), contents);

        // The save works although the old file was unreadable: its bytes move unchanged to the new
        // name, and a fresh file holds the new item.
        ASSERT_TRUE(store.add(service, "pad", "label", "A"));
        EXPECT_EQ(namesIn(folder), (std::set<std::string>{"wireless-codes.json", setAsideName}));
        EXPECT_EQ(test::readFile(folder / setAsideName), contents);
        EXPECT_EQ(fs::status(folder / setAsideName).permissions() & fs::perms::all, privateFile);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, privateFile);
        EXPECT_EQ(FileSecretStore(file).find(service, "pad"), "A");
        const std::string said =
            "the wireless pairing code file could not be read and was set aside as " + (folder / setAsideName).string();
        // Exactly one line is expected, and it names the file but shows nothing of its contents,
        // such as the SECRETCODE in the third case.
        EXPECT_EQ(log.lines(), std::vector<std::string>{said});
    }
}

TEST_F(FileSecretStoreTest, EveryKindOfSaveSetsAnUnparsableFileAsideUnderItsOwnName)
{
    fs::create_directories(folder);
    VirtualTime time;
    FileSecretStore store(file, time.clock());
    // An update or a removal finds no item in the fresh store, as in a missing file; the code is
    // then added as usual. A second file set aside in the same second takes the next name.
    writePrivateFile(file, "first");
    // The call fails with notFound and has still moved the file away; the set of names at the end
    // shows it.
    EXPECT_EQ(store.update(service, "pad", "A").error(), SecretStoreError::notFound);
    writePrivateFile(file, "second");
    EXPECT_EQ(store.remove(service, "pad").error(), SecretStoreError::notFound);
    writePrivateFile(file, "third");
    // 61 seconds after 15:06:40 is 15:07:41, so the third name differs by its time and needs no
    // number at the end.
    time.advance(std::chrono::seconds(61));
    ASSERT_TRUE(store.add(service, "pad", "label", "B"));
    EXPECT_EQ(store.find(service, "pad"), "B");

    const std::string second = std::string(setAsideName) + "-2";
    const std::string later = "wireless-codes.json.unreadable-20250615T150741Z";
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"wireless-codes.json", setAsideName, second, later}));
    EXPECT_EQ(test::readFile(folder / setAsideName), "first");
    EXPECT_EQ(test::readFile(folder / second), "second");
    EXPECT_EQ(test::readFile(folder / later), "third");
}

TEST_F(FileSecretStoreTest, WellFormedJsonOfAnotherShapeOnlyLacksTheItem)
{
    fs::create_directories(folder);
    // The item is a number where a string is expected, and there is an unrelated key beside the
    // service. The file is still a readable object, so the item counts as missing and the next add
    // writes to it without setting it aside.
    std::ofstream(file, std::ios::trunc) << "{\"" << service << "\": {\"pad\": 7}, \"x\": 1}";
    EXPECT_EQ(FileSecretStore(file).find(service, "pad").error(), SecretStoreError::notFound);
    ASSERT_TRUE(FileSecretStore(file).add(service, "phone", "label", "C"));
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"wireless-codes.json"}); // nothing set aside
}

TEST_F(FileSecretStoreTest, LeftoversOfAnInterruptedWriteAreIgnored)
{
    FileSecretStore store(file);
    ASSERT_TRUE(store.add(service, "pad", "label", "A"));
    // A writer that died between creating its temporary file and renaming it.
    std::ofstream(folder / "wireless-codes.json.tmp-a1b2c3") << "{\"" << service << "\":{\"pad\":\"B";
    EXPECT_EQ(store.find(service, "pad"), "A");
    // A new save must also get past the leftover temporary file.
    ASSERT_TRUE(store.update(service, "pad", "C"));
    EXPECT_EQ(FileSecretStore(file).find(service, "pad"), "C");
}

TEST_F(FileSecretStoreTest, AReaderNeverSeesAPartlyWrittenFile)
{
    FileSecretStore writer(file);
    ASSERT_TRUE(writer.add(service, "pad", "label", "A"));
    // Many accounts make each write long enough for a reader to land in the middle of one.
    for (int i = 0; i < 200; ++i) {
        // 200 secrets of 200 characters bring the file to more than 40,000 bytes.
        ASSERT_TRUE(writer.add(service, "filler-" + std::to_string(i), "label", std::string(200, 'x')));
    }
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        // The reader has a store object of its own, so the two threads meet in the file alone, as
        // two processes would.
        FileSecretStore other(file);
        while (!done) {
            auto secret = other.find(service, "pad");
            // A read is bad if it fails or gives something other than A or B. The missing value is
            // tested first, so it is never dereferenced.
            bad += !secret || (*secret != "A" && *secret != "B");
            ++reads;
        }
    });
    for (int i = 0; i < 60; ++i) {
        // The value alternates, starting with B, so successive writes differ.
        ASSERT_TRUE(writer.update(service, "pad", i % 2 ? "A" : "B"));
    }
    done = true;
    // The counters are read after the join, when they no longer change. Requiring more than 0
    // reads keeps the test from passing when the reader never got a turn.
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
}

TEST_F(FileSecretStoreTest, TheDefaultFileFollowsXdgDataHomeThenHome)
{
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    // The values are copied because setenv and unsetenv may invalidate the pointers from getenv.
    // From here on the pointers serve just to tell whether a variable was set.
    const std::string data = savedData ? savedData : "", home = savedHome ? savedHome : "";
    struct Case {
        const char* xdgDataHome; // nullptr: unset
        const char* home;
        std::optional<fs::path> expected;
    };
    // A relative XDG_DATA_HOME is treated as if it were unset, as the XDG rules ask, and HOME is
    // used instead. With neither variable there is no path at all.
    const Case cases[] = {
        {"/x/data", "/home/u", fs::path("/x/data/TarnDisplay/wireless-codes.json")},
        {nullptr, "/home/u", fs::path("/home/u/.local/share/TarnDisplay/wireless-codes.json")},
        {"relative/data", "/home/u", fs::path("/home/u/.local/share/TarnDisplay/wireless-codes.json")},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        c.xdgDataHome ? setenv("XDG_DATA_HOME", c.xdgDataHome, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(defaultSecretFilePath(), c.expected) << (c.xdgDataHome ? c.xdgDataHome : "(unset)");
    }
    // A variable that was unset is removed again and not set to an empty string, which other code
    // could tell apart.
    savedData ? setenv("XDG_DATA_HOME", data.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

} // namespace
} // namespace tarn
