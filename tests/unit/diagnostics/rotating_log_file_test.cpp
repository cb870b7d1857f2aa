/*
 * Drives RotatingLogFile through real files in a temporary folder and compares the bytes left in
 * the live and previous files, plus the reported messages, with what each entry should have
 * caused. Entry lengths are picked against the fixture's 64-byte cap, so one append decides
 * whether a rotation happens. Other processes are imitated by renaming, deleting or creating files
 * behind the log's back, or by a second instance on the same folder. The fixture builds the log
 * before the test body runs, so a test can still prepare the folder before the first append.
 */
#include "diagnostics/rotating_log_file.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/diagnostics/numbered_lines.h"
#include "unit/diagnostics/rotating_log_file_fixture.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::cap;
using testing::FileStep;
using testing::inodeOf;
using test::readFile;
using testing::RotatingLogFileTest;
using test::writeFile;

// Building the log in the fixture must have no effect on disk, which is why the folder is checked
// before the append. The first entry then creates the folder, the live file and an empty lock
// file, but no previous file.
TEST_F(RotatingLogFileTest, NamesItsFilesAfterBaseNameAndTouchesNothingUntilTheFirstEntry)
{
    EXPECT_EQ(log->fileURL(), live());
    EXPECT_EQ(log->rotatedURL(), previous());
    EXPECT_EQ(log->lockURL(), lock());
    EXPECT_FALSE(std::filesystem::exists(folder));

    log->append("[10:00:00.000] hello\n");

    EXPECT_EQ(readFile(live()), "[10:00:00.000] hello\n");
    EXPECT_TRUE(std::filesystem::exists(lock()));
    EXPECT_EQ(std::filesystem::file_size(lock()), 0u);
    EXPECT_FALSE(std::filesystem::exists(previous()));
    EXPECT_THAT(reports, IsEmpty());
}

// The log object already exists when this file is written. It works because the log opens its file
// at the first append, and that append must add to the content instead of truncating it.
TEST_F(RotatingLogFileTest, ContinuesAnExistingLiveFileAtItsEnd)
{
    std::filesystem::create_directories(folder);
    writeFile(live(), "from the last run\n");

    log->append("now\n");

    EXPECT_EQ(readFile(live()), "from the last run\nnow\n");
}

struct CapCase {
    // Bytes appended beforehand; 0 means the live file does not exist yet when the entry arrives.
    std::size_t existing;
    std::size_t entry;
    bool rotates;
};

class CapBoundaryTest : public RotatingLogFileTest, public ::testing::WithParamInterface<CapCase> {};

// The rule is existing + entry > 64. With 54 bytes present, 10 more make 64 and stay in the same
// file, while 11 more make 65 and rotate first.
TEST_P(CapBoundaryTest, RotatesOnlyWhenTheEntryWouldPassTheCap)
{
    const auto [existing, entryLength, rotates] = GetParam();
    const std::string before(existing, 'o');
    const std::string entry(entryLength, 'n');
    // Skipping the append for 0 makes the tested entry the very first write, not one that follows
    // an empty entry.
    if (existing > 0) {
        log->append(before);
    }

    log->append(entry);

    // A rotating entry goes whole into the new live file; it is not split to fill up the old one.
    if (rotates) {
        EXPECT_EQ(readFile(live()), entry);
        EXPECT_EQ(readFile(previous()), before);
    } else {
        EXPECT_EQ(readFile(live()), before + entry);
        EXPECT_FALSE(std::filesystem::exists(previous()));
    }
    EXPECT_THAT(reports, IsEmpty());
}

// The last two cases reach 65 bytes from opposite ends: a nearly empty file with a full-size
// entry, and a full file with one more byte.
INSTANTIATE_TEST_SUITE_P(Cases, CapBoundaryTest,
                         ::testing::Values(CapCase{cap - 10, 10, false},  // ends exactly at the cap
                                           CapCase{cap - 10, 11, true},
                                           CapCase{0, cap, false},        // an entry of exactly the cap
                                           CapCase{1, cap, true}, CapCase{cap, 1, true}));

struct OverlongCase {
    std::size_t length;
    bool reported;
};

class OverlongEntryTest : public RotatingLogFileTest, public ::testing::WithParamInterface<OverlongCase> {};

// The cycling letters make a wrong cut visible. Of 65 bytes the first is dropped, so the file
// starts with 'B'; of 197 bytes 133 are dropped, and since 133 % 26 is 3 the file starts with 'D'.
TEST_P(OverlongEntryTest, KeepsOnlyTheNewestMaxBytesAndSaysSo)
{
    std::string entry;
    for (std::size_t i = 0; i < GetParam().length; ++i) {
        entry.push_back(static_cast<char>('A' + i % 26));
    }

    log->append(entry);

    // The min keeps the subtraction from wrapping below zero for an entry shorter than the cap.
    EXPECT_EQ(readFile(live()), entry.substr(entry.size() - std::min<std::size_t>(entry.size(), cap)));
    if (GetParam().reported) {
        EXPECT_THAT(reports, ElementsAre("entry exceeded the log cap; only its newest 64 bytes were kept"));
    } else {
        EXPECT_THAT(reports, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlongEntryTest,
                         ::testing::Values(OverlongCase{cap, false}, OverlongCase{cap + 1, true},
                                           OverlongCase{3 * cap + 5, true}));

// An unchanged inode shows that rotation renames the file and does not copy it. Two entries of 40
// bytes make 80, so the second one rotates.
TEST_F(RotatingLogFileTest, FirstRotationMovesTheLiveFileToThePreviousName)
{
    const std::string first(40, '1');
    const std::string second(40, '2');
    log->append(first);
    const ino_t liveInode = inodeOf(live());

    log->append(second);

    EXPECT_EQ(inodeOf(previous()), liveInode);
    EXPECT_EQ(readFile(previous()), first);
    EXPECT_EQ(readFile(live()), second);
}

// Each entry after the first rotates, so only two generations survive: the first entry is gone
// once the third is written.
TEST_F(RotatingLogFileTest, LaterRotationReplacesThePreviousFileAndLeavesTheLockFileEmpty)
{
    const std::string first(40, '1');
    const std::string second(40, '2');
    const std::string third(40, '3');

    log->append(first);
    log->append(second);
    log->append(third);

    EXPECT_EQ(readFile(previous()), second);
    EXPECT_EQ(readFile(live()), third);
    EXPECT_EQ(std::filesystem::file_size(lock()), 0u);
    EXPECT_THAT(reports, IsEmpty());
}

// On POSIX systems a removed file stays writable through an open descriptor. An append that did
// not notice the removal would succeed and its text would be lost.
TEST_F(RotatingLogFileTest, RecreatesALiveFileDeletedWhileOpen)
{
    log->append("before\n");
    std::filesystem::remove(live());

    log->append("after\n");

    EXPECT_EQ(readFile(live()), "after\n");
    EXPECT_THAT(reports, IsEmpty());
}

// An open descriptor follows the renamed file, so without a check "after" would land in the
// previous file. Both entries together are 13 bytes, so the log has no reason of its own to
// rotate.
TEST_F(RotatingLogFileTest, FollowsARotationDoneByAnotherProcess)
{
    log->append("before\n");
    // What another process's rotation looks like from here: the open file changes its name.
    std::filesystem::rename(live(), previous());

    log->append("after\n");

    EXPECT_EQ(readFile(previous()), "before\n");
    EXPECT_EQ(readFile(live()), "after\n");
}

// The other instance moves the file that this one has open. The third entry must join the 40 bytes
// of 'b' in the new live file, making 42 bytes, well under the cap.
TEST_F(RotatingLogFileTest, AnotherInstanceRotatingBetweenEntriesIsFollowed)
{
    auto other = makeLog();
    log->append(std::string(40, 'a'));
    other->append(std::string(40, 'b'));  // rotates

    log->append("c\n");

    EXPECT_EQ(readFile(previous()), std::string(40, 'a'));
    EXPECT_EQ(readFile(live()), std::string(40, 'b') + "c\n");
}

// Plays out a lost race: the hook puts the other process's file in place and the injected error
// tells the log that its own creation came too late. The log must then append to that file and
// report nothing.
TEST_F(RotatingLogFileTest, AFileCreatedByAnotherProcessMeanwhileIsUsed)
{
    files->onCreateFile([this](const std::filesystem::path& path) {
        if (path == live()) {
            writeFile(path, "theirs\n");
        }
    });
    // Limited to the live path, so creating the lock file is not affected.
    files->fail(FileStep::createFile, std::errc::file_exists, live());

    log->append("mine\n");

    EXPECT_EQ(readFile(live()), "theirs\nmine\n");
    EXPECT_THAT(reports, IsEmpty());
}

// With no entry written there would be nothing to show, so asking for the files creates the live
// one. The call is made while holding the lock.
TEST_F(RotatingLogFileTest, FilesToRevealCreatesTheLiveFileInAnEmptyFolder)
{
    std::vector<std::filesystem::path> found;
    log->withLock([&] { found = log->filesToReveal(); });

    EXPECT_THAT(found, ElementsAre(live()));
    EXPECT_TRUE(std::filesystem::exists(live()));
}

TEST_F(RotatingLogFileTest, FilesToRevealListsTheLiveFileFirst)
{
    log->append(std::string(40, 'a'));
    log->append(std::string(40, 'b'));

    std::vector<std::filesystem::path> found;
    log->withLock([&] { found = log->filesToReveal(); });

    EXPECT_THAT(found, ElementsAre(live(), previous()));
}

// Checks only the lines that survive rotation, not their number or order, since 600 lines compete
// for two files of 1024 bytes.
TEST_F(RotatingLogFileTest, ThreadsSharingOneInstanceNeverTearALine)
{
    const std::uint64_t smallCap = 1024;
    log = makeLog(smallCap);
    auto writeLines = [this](const char* writer) {
        for (int number = 0; number < 300; ++number) {
            log->append(testing::numberedLine(writer, number));
        }
    };
    std::thread first(writeLines, "x");
    std::thread second(writeLines, "y");
    first.join();
    second.join();

    for (const auto& path : {previous(), live()}) {
        const std::string content = readFile(path);
        EXPECT_LE(content.size(), smallCap);
        std::size_t start = 0;
        while (start < content.size()) {
            const auto end = content.find('\n', start);
            // Has to end the test: npos + 1 wraps to 0, and the loop would start over for ever.
            ASSERT_NE(end, std::string::npos) << "unterminated line in " << path;
            EXPECT_TRUE(testing::parseNumberedLine(std::string_view(content).substr(start, end - start)))
                << content.substr(start, end - start);
            start = end + 1;
        }
    }
    EXPECT_THAT(reports, IsEmpty());
}

} // namespace
} // namespace tarn
