// The file that keeps secrets where there is no Secret Service, on a real file system.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/linux/secret/file_secret_store.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

constexpr const char* service = "org.tarndisplay.TarnDisplay.wireless";

std::string readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class FileSecretStoreTest : public ::testing::Test {
protected:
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

    ASSERT_TRUE(store.add(service, "pad", "label", "A"));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(store.find(service, "pad"), "A");
    EXPECT_EQ(store.find("other.service", "pad").error(), SecretStoreError::notFound);

    ASSERT_TRUE(store.update(service, "pad", "B"));
    ASSERT_TRUE(store.add(service, "phone", "label", "C"));
    EXPECT_EQ(FileSecretStore(file).find(service, "pad"), "B"); // a second store object, as another process
    EXPECT_EQ(store.find(service, "phone"), "C");

    ASSERT_TRUE(store.remove(service, "pad"));
    EXPECT_EQ(store.find(service, "pad").error(), SecretStoreError::notFound);
    EXPECT_EQ(store.remove(service, "pad").error(), SecretStoreError::notFound);
    EXPECT_EQ(store.find(service, "phone"), "C");
}

TEST_F(FileSecretStoreTest, AccountsArePlainDataNeverPaths)
{
    FileSecretStore store(file);
    for (const char* account : {"../../escape", "/etc/passwd", "a\"b\\c", "", "name\nwith newline"}) {
        ASSERT_TRUE(store.add(service, account, "label", "secret")) << account;
        EXPECT_EQ(store.find(service, account), "secret") << account;
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(root)) {
        ++entries;
    }
    EXPECT_EQ(entries, 3u); // data, TarnDisplay, the file
    EXPECT_FALSE(store.add(service, "\xFF not UTF-8", "label", "secret"));
}

TEST_F(FileSecretStoreTest, ASymbolicLinkOrOtherNonFileInItsPlaceIsRefused)
{
    fs::create_directories(folder);
    const fs::path target = root / "target.json";
    const std::string original = "{\"" + std::string(service) + "\":{\"pad\":\"PLANTED\"}}";
    std::ofstream(target) << original;
    fs::create_symlink(target, file);

    FileSecretStore store(file);
    EXPECT_EQ(store.find(service, "pad").error(), SecretStoreError::failed);
    EXPECT_EQ(store.add(service, "pad", "label", "A").error(), SecretStoreError::failed);
    EXPECT_EQ(readAll(target), original);
    EXPECT_TRUE(fs::is_symlink(file));

    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(store.find(service, "pad").error(), SecretStoreError::failed); // and does not block
    EXPECT_EQ(store.add(service, "pad", "label", "A").error(), SecretStoreError::failed);
}

TEST_F(FileSecretStoreTest, AFileThatIsNotItsJsonIsNeitherReadNorOverwritten)
{
    fs::create_directories(folder);
    for (const char* contents : {"not json", "[1,2]", "{\"org.tarndisplay.TarnDisplay.wireless\": "}) {
        std::ofstream(file, std::ios::trunc) << contents;
        FileSecretStore store(file);
        EXPECT_EQ(store.find(service, "pad").error(), SecretStoreError::failed) << contents;
        EXPECT_EQ(store.add(service, "pad", "label", "A").error(), SecretStoreError::failed) << contents;
        EXPECT_EQ(readAll(file), contents);
    }
    // Well-formed JSON of another shape only lacks the item.
    std::ofstream(file, std::ios::trunc) << "{\"" << service << "\": {\"pad\": 7}, \"x\": 1}";
    EXPECT_EQ(FileSecretStore(file).find(service, "pad").error(), SecretStoreError::notFound);
}

TEST_F(FileSecretStoreTest, LeftoversOfAnInterruptedWriteAreIgnored)
{
    FileSecretStore store(file);
    ASSERT_TRUE(store.add(service, "pad", "label", "A"));
    // A writer that died between creating its temporary file and renaming it.
    std::ofstream(folder / "wireless-codes.json.tmp-a1b2c3") << "{\"" << service << "\":{\"pad\":\"B";
    EXPECT_EQ(store.find(service, "pad"), "A");
    ASSERT_TRUE(store.update(service, "pad", "C"));
    EXPECT_EQ(FileSecretStore(file).find(service, "pad"), "C");
}

TEST_F(FileSecretStoreTest, AReaderNeverSeesAPartlyWrittenFile)
{
    FileSecretStore writer(file);
    ASSERT_TRUE(writer.add(service, "pad", "label", "A"));
    // Many accounts make each write long enough for a reader to land in the middle of one.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(writer.add(service, "filler-" + std::to_string(i), "label", std::string(200, 'x')));
    }
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        FileSecretStore other(file);
        while (!done) {
            auto secret = other.find(service, "pad");
            bad += !secret || (*secret != "A" && *secret != "B");
            ++reads;
        }
    });
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(writer.update(service, "pad", i % 2 ? "A" : "B"));
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
}

TEST_F(FileSecretStoreTest, TheDefaultFileFollowsXdgDataHomeThenHome)
{
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string data = savedData ? savedData : "", home = savedHome ? savedHome : "";
    struct Case {
        const char* xdgDataHome; // nullptr: unset
        const char* home;
        std::optional<fs::path> expected;
    };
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
    savedData ? setenv("XDG_DATA_HOME", data.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

} // namespace
} // namespace tarn
