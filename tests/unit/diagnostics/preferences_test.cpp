/*
 * Checks the JSON preferences document in memory, then the store that keeps such a document in a
 * file. The document tests parse text, read or edit it and serialize it again. The store tests
 * open several stores on one path, in the same thread, in other threads and in another process,
 * and check that changes made through one are seen and kept by the rest. A virtual clock fixes the
 * time stamp in the names of files set aside.
 */
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/preferences.h"
#include "platform/linux/preferences_document.h"
#include "runtime/virtual_time.h"
#include "support/log_capture.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace tarn::testing {
namespace {

using Strings = std::vector<std::string>;
using Dictionary = std::map<std::string, std::string>;
using Integers = std::vector<std::int64_t>;

// Reports a parse failure but carries on with an empty document, because the ASSERT macros cannot
// be used in a function that returns a value.
PreferencesDocument parsed(std::string_view text)
{
    auto document = PreferencesDocument::parse(text);
    EXPECT_TRUE(document.has_value()) << text;
    return document.value_or(PreferencesDocument());
}

TEST(PreferencesDocument, ReadsEachKeyOnlyAsItsOwnType)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so reading it back exactly shows
    // that integers do not pass through floating point. 18446744073709551615 is 2^64 - 1, too
    // large for a signed 64-bit integer.
    const auto document = parsed(R"({"pixfmt":"bgra","lowlatency":false,"localCursor":"yes","n":1,
        "list":["a","b"],"mixed":["a",1],"dict":{"k":"v"},"badDict":{"k":1},"ints":[1,-2,9007199254740993],
        "floats":[1.5],"huge":[18446744073709551615],"null":null})");
    EXPECT_EQ(document.text("pixfmt"), "bgra");
    EXPECT_EQ(document.text("n"), std::nullopt);
    EXPECT_EQ(document.text("absent"), std::nullopt);
    EXPECT_EQ(document.textArray("list"), (Strings{"a", "b"}));
    // One element of the wrong type makes the whole array unreadable; the good elements are not
    // returned on their own.
    EXPECT_EQ(document.textArray("mixed"), std::nullopt);
    EXPECT_EQ(document.textArray("pixfmt"), std::nullopt);
    EXPECT_EQ(document.textDictionary("dict"), (Dictionary{{"k", "v"}}));
    EXPECT_EQ(document.textDictionary("badDict"), std::nullopt);
    EXPECT_EQ(document.integerArray("ints"), (Integers{1, -2, 9007199254740993}));
    EXPECT_EQ(document.integerArray("floats"), std::nullopt);
    EXPECT_EQ(document.integerArray("huge"), std::nullopt);
    EXPECT_EQ(document.integerArray("list"), std::nullopt);
    // A key whose value is null counts as present, although it has no usable value.
    EXPECT_TRUE(document.contains("null"));
    EXPECT_FALSE(document.contains("absent"));
}

TEST(PreferencesDocument, ReadsBooleansFromNumbersAndTexts)
{
    // The json member is raw JSON, so the text cases carry their own quotes. Numbers are true
    // unless zero. A text that is not recognized, such as "on" or the empty one, is false, while
    // null, arrays and objects give no answer.
    const struct {
        const char* json;
        std::optional<bool> expected;
    } cases[] = {
        {"true", true},     {"false", false}, {"1", true},       {"0", false},  {"-3", true},
        {"0.0", false},     {"\"YES\"", true}, {"\"True\"", true}, {"\"1\"", true}, {"\"no\"", false},
        {"\"on\"", false},  {"\"\"", false},  {"null", std::nullopt}, {"[true]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& example : cases) {
        const auto document = parsed(std::string(R"({"key":)") + example.json + "}");
        EXPECT_EQ(document.boolean("key"), example.expected) << example.json;
    }
    EXPECT_EQ(parsed("{}").boolean("key"), std::nullopt);
}

TEST(PreferencesDocument, OnlyAnObjectParses)
{
    // Besides broken text, this covers valid JSON that is not an object, a second value after the
    // object, a trailing comma and a byte that is not UTF-8.
    for (const char* text : {"", "{", "[1,2]", "\"text\"", "null", "{} {}", "{\"a\":1,}", "\xff"}) {
        EXPECT_FALSE(PreferencesDocument::parse(text).has_value()) << text;
    }
}

TEST(PreferencesDocument, WritingOneKeyKeepsEveryOtherAsItWas)
{
    // The "foreign" value has a shape that none of the typed readers used here covers, yet it has
    // to survive the edits to other keys.
    auto document = parsed(R"({"foreign":{"nested":[1,{"x":null}]},"n":2.5,"host":"a"})");
    document.setText("host", "b");
    document.setBoolean("autostart", false);
    document.setTextArray("wifiDevices", {"one", "two"});
    document.setTextDictionary("names", {{"id", "Anna's iPad"}});
    document.setIntegerArray("displayOrigin.x", {-1920, 0});
    document.remove("n");
    const auto reread = parsed(document.serialized());
    EXPECT_EQ(reread.text("host"), "b");
    EXPECT_EQ(reread.boolean("autostart"), false);
    EXPECT_EQ(reread.textArray("wifiDevices"), (Strings{"one", "two"}));
    EXPECT_EQ(reread.textDictionary("names"), (Dictionary{{"id", "Anna's iPad"}}));
    EXPECT_EQ(reread.integerArray("displayOrigin.x"), (Integers{-1920, 0}));
    EXPECT_FALSE(reread.contains("n"));
    EXPECT_NE(document.serialized().find(R"("nested")"), std::string::npos);
    // Parsing the output and serializing it again must give the same text, so repeated saves do
    // not alter the file by themselves.
    EXPECT_EQ(reread.serialized(), document.serialized());
}

TEST(PreferencesDocument, TextThatIsNotUtf8IsStillWritten)
{
    PreferencesDocument document;
    document.setText("name", "a\xff");
    // The invalid byte is replaced by U+FFFD, which is EF BF BD in UTF-8; the rest of the text is
    // kept.
    EXPECT_EQ(parsed(document.serialized()).text("name"), "a\xEF\xBF\xBD");
}

class PreferencesStoreFile : public ::testing::Test {
protected:
    test::TempFolder folder{"tarn-preferences"};
    // The TarnDisplay folder does not exist yet, so the first write has to create it, or a test
    // does so before placing a file there.
    std::filesystem::path file = folder / "TarnDisplay" / "preferences.json";
    VirtualTime time{WallTime(std::chrono::seconds(1'781'638'500))}; // 2026-06-16 19:35:00 UTC
};

TEST_F(PreferencesStoreFile, MissingFileReadsAsEmptyAndTheFirstWriteMakesIt)
{
    FilePreferencesStore store(file, time.clock());
    EXPECT_FALSE(store.contains("host"));
    store.setText("host", "127.0.0.1");
    EXPECT_EQ(store.text("host"), "127.0.0.1");
    // A fresh store has nothing in memory, so this value must have come from the file.
    EXPECT_EQ(FilePreferencesStore(file).text("host"), "127.0.0.1");
}

TEST_F(PreferencesStoreFile, ReadsSeeChangesMadeByOthers)
{
    FilePreferencesStore mine(file, time.clock());
    FilePreferencesStore theirs(file, time.clock());
    mine.setText("host", "a");
    EXPECT_EQ(theirs.text("host"), "a");
    theirs.setText("port", "9000");
    EXPECT_EQ(mine.text("port"), "9000");
    // The other store's write of "port" kept the "host" set by this one: a write adds to what is
    // in the file at that moment.
    EXPECT_EQ(mine.text("host"), "a");
    test::writeFile(file, R"({"host":"edited by hand"})");
    // Holds only if a read notices changes made behind the store's back. After the removal below,
    // old values must not linger either.
    EXPECT_EQ(mine.text("host"), "edited by hand");
    std::filesystem::remove(file);
    EXPECT_FALSE(mine.contains("host"));
}

TEST_F(PreferencesStoreFile, AFileThatCannotBeParsedIsSetAsideNotOverwritten)
{
    test::LogCapture log;
    std::filesystem::create_directories(file.parent_path());
    test::writeFile(file, R"({"host": "half-writ)");
    ::chmod(file.c_str(), 0640);
    FilePreferencesStore store(file, time.clock());
    EXPECT_FALSE(store.contains("host")); // reading leaves it where it is
    EXPECT_TRUE(std::filesystem::exists(file));

    // The first write is what moves the unreadable file away. The new file then starts empty apart
    // from this key; nothing is salvaged from the damaged text.
    store.setBoolean("autostart", true);
    const auto aside = file.parent_path() / "preferences.json.unreadable-20260616T193500Z";
    EXPECT_EQ(test::readFile(aside), R"({"host": "half-writ)");
    struct stat status {};
    ASSERT_EQ(::stat(aside.c_str(), &status), 0);
    // The mask drops the file type bits. The file set aside keeps the mode it had, so its content
    // is not opened to more users.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(store.boolean("autostart"), true);
    EXPECT_FALSE(store.contains("host"));
    EXPECT_EQ(log.count("the preferences file could not be read and was set aside as " + aside.string()), 1)
        << log.transcript();

    test::writeFile(file, "[]"); // a second bad file in the same second gets a name of its own
    // "[]" is valid JSON but not an object, so it is treated as unreadable as well. The virtual
    // clock has not moved, so the stamp is the same and the name needs the suffix "-2".
    store.setBoolean("autostart", false);
    EXPECT_EQ(test::readFile(aside.string() + "-2"), "[]");
}

TEST_F(PreferencesStoreFile, WhatIsNotARegularFileIsNeitherReadNorReplaced)
{
    test::LogCapture log;
    std::filesystem::create_directories(file.parent_path());
    const auto elsewhere = folder / "elsewhere.json";
    test::writeFile(elsewhere, R"({"host":"linked"})");
    std::filesystem::create_symlink(elsewhere, file);
    FilePreferencesStore store(file, time.clock());
    EXPECT_FALSE(store.contains("host"));
    // Writing through the link would change a file elsewhere, and replacing it would destroy the
    // link. The store does neither and logs that the key could not be saved.
    store.setText("host", "mine");
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(test::readFile(elsewhere), R"({"host":"linked"})");
    EXPECT_EQ(log.count("the preference host could not be saved in " + file.string()), 1) << log.transcript();
}

// Each writer sets its own keys one by one while the other does the same; with a lost update
// some key written first would be missing from the file at the end.
void writeKeys(const std::filesystem::path& file, const std::string& prefix, int count)
{
    // A store of its own for each writer, so the writers meet only at the file and not in a shared
    // object.
    FilePreferencesStore store(file);
    for (int index = 0; index < count; ++index) {
        store.setText(prefix + std::to_string(index), std::to_string(index));
    }
}

TEST_F(PreferencesStoreFile, TwoProcessesWritingAtOnceKeepEachOthersKeys)
{
    constexpr int keysEach = 30;
    // The file exists before the race starts, and its key must still be there when the race is
    // over.
    writeKeys(file, "setup", 1);
    // Forks before the thread is started, because a child process gets only the calling thread and
    // could inherit a lock that another thread held.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child then leaves with _exit, so that it neither runs the remaining tests nor
        // destroys the fixture and with it the folder the parent still uses.
        writeKeys(file, "child", keysEach);
        ::_exit(0);
    }
    // A second writer inside this process covers exclusion between threads, which a lock owned by
    // the process as a whole would not provide.
    std::thread thread([&] { writeKeys(file, "thread", keysEach); });
    writeKeys(file, "parent", keysEach);
    // Joined before the assertions below, since returning early with a joinable thread would
    // terminate the program.
    thread.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    FilePreferencesStore store(file);
    for (const char* prefix : {"child", "thread", "parent"}) {
        for (int index = 0; index < keysEach; ++index) {
            EXPECT_EQ(store.text(std::string(prefix) + std::to_string(index)), std::to_string(index)) << prefix << index;
        }
    }
    EXPECT_EQ(store.text("setup0"), "0");
}

TEST_F(PreferencesStoreFile, AReaderNeverSeesAPartialFile)
{
    FilePreferencesStore writer(file);
    const std::string big(200'000, 'x'); // large enough that a write takes several system calls
    // Written before the reader starts, so a missing value in the loop always counts as a partial
    // read.
    writer.setText("big", big);
    std::atomic<bool> done{false};
    // Needs no atomic: only the reader changes it, and it is read here after the join.
    int partialReads = 0;
    std::thread reader([&] {
        FilePreferencesStore store(file);
        while (!done) {
            auto text = store.text("big");
            if (!text || text->size() != big.size()) {
                ++partialReads;
            }
        }
    });
    for (int round = 0; round < 40; ++round) {
        // The length stays the same from round to round, so any other length seen by the reader
        // means an incomplete file.
        writer.setText("big", std::string(big.size(), static_cast<char>('a' + round % 26)));
    }
    done = true;
    reader.join();
    EXPECT_EQ(partialReads, 0);
    // A write must also clean up after itself and leave no temporary file beside the real one.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST(PreferencesStorePath, FollowsXdgConfigHome)
{
    const test::ScopedEnvironment home("HOME", "/home/anna");
    {
        const test::ScopedEnvironment config("XDG_CONFIG_HOME", "/config");
        EXPECT_EQ(FilePreferencesStore::defaultPath(), "/config/TarnDisplay/preferences.json");
    }
    // A relative path and no value at all both lead to .config under HOME.
    for (const std::optional<std::string>& notAbsolute : {std::optional<std::string>("relative"),
                                                         std::optional<std::string>()}) {
        const test::ScopedEnvironment config("XDG_CONFIG_HOME", notAbsolute);
        EXPECT_EQ(FilePreferencesStore::defaultPath(), "/home/anna/.config/TarnDisplay/preferences.json");
    }
}

} // namespace
} // namespace tarn::testing
