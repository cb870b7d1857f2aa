#include "diagnostics/rotating_log_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/diagnostics/faulty_file_manager.h"
#include "unit/diagnostics/numbered_lines.h"
#include "unit/diagnostics/temp_folder.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FaultyFileManager;
using testing::FileStep;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

constexpr std::uint64_t cap = 64;

std::string message(std::errc error) { return std::make_error_code(error).message(); }

ino_t inodeOf(const std::filesystem::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class RotatingLogFileTest : public ::testing::Test {
protected:
    std::unique_ptr<RotatingLogFile> makeLog(std::uint64_t maxBytes = cap)
    {
        return std::make_unique<RotatingLogFile>(folder, "korvane", maxBytes, files,
                                                 [this](const std::string& text) { reports.push_back(text); });
    }

    std::filesystem::path live() const { return folder / "korvane.log"; }
    std::filesystem::path previous() const { return folder / "korvane-previous.log"; }
    std::filesystem::path lock() const { return folder / ".korvane.lock"; }

    TempFolder temp;
    // Two levels that do not exist yet: the log creates intermediate folders.
    std::filesystem::path folder = temp.path() / "state" / "TarnDisplay";
    std::shared_ptr<FaultyFileManager> files = std::make_shared<FaultyFileManager>();
    std::vector<std::string> reports;
    std::unique_ptr<RotatingLogFile> log = makeLog();
};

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

TEST_F(RotatingLogFileTest, ContinuesAnExistingLiveFileAtItsEnd)
{
    std::filesystem::create_directories(folder);
    writeFile(live(), "from the last run\n");

    log->append("now\n");

    EXPECT_EQ(readFile(live()), "from the last run\nnow\n");
}

struct CapCase {
    std::size_t existing;
    std::size_t entry;
    bool rotates;
};

class CapBoundaryTest : public RotatingLogFileTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(CapBoundaryTest, RotatesOnlyWhenTheEntryWouldPassTheCap)
{
    const auto [existing, entryLength, rotates] = GetParam();
    const std::string before(existing, 'o');
    const std::string entry(entryLength, 'n');
    if (existing > 0) {
        log->append(before);
    }

    log->append(entry);

    if (rotates) {
        EXPECT_EQ(readFile(live()), entry);
        EXPECT_EQ(readFile(previous()), before);
    } else {
        EXPECT_EQ(readFile(live()), before + entry);
        EXPECT_FALSE(std::filesystem::exists(previous()));
    }
    EXPECT_THAT(reports, IsEmpty());
}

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

TEST_P(OverlongEntryTest, KeepsOnlyTheNewestMaxBytesAndSaysSo)
{
    std::string entry;
    for (std::size_t i = 0; i < GetParam().length; ++i) {
        entry.push_back(static_cast<char>('A' + i % 26));
    }

    log->append(entry);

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

TEST_F(RotatingLogFileTest, RecreatesALiveFileDeletedWhileOpen)
{
    log->append("before\n");
    std::filesystem::remove(live());

    log->append("after\n");

    EXPECT_EQ(readFile(live()), "after\n");
    EXPECT_THAT(reports, IsEmpty());
}

TEST_F(RotatingLogFileTest, FollowsARotationDoneByAnotherProcess)
{
    log->append("before\n");
    // What another process's rotation looks like from here: the open file changes its name.
    std::filesystem::rename(live(), previous());

    log->append("after\n");

    EXPECT_EQ(readFile(previous()), "before\n");
    EXPECT_EQ(readFile(live()), "after\n");
}

TEST_F(RotatingLogFileTest, AnotherInstanceRotatingBetweenEntriesIsFollowed)
{
    auto other = makeLog();
    log->append(std::string(40, 'a'));
    other->append(std::string(40, 'b'));  // rotates

    log->append("c\n");

    EXPECT_EQ(readFile(previous()), std::string(40, 'a'));
    EXPECT_EQ(readFile(live()), std::string(40, 'b') + "c\n");
}

TEST_F(RotatingLogFileTest, AFileCreatedByAnotherProcessMeanwhileIsUsed)
{
    files->onCreateFile([this](const std::filesystem::path& path) {
        if (path == live()) {
            writeFile(path, "theirs\n");
        }
    });
    files->fail(FileStep::createFile, std::errc::file_exists, live());

    log->append("mine\n");

    EXPECT_EQ(readFile(live()), "theirs\nmine\n");
    EXPECT_THAT(reports, IsEmpty());
}

struct RotationFailureCase {
    const char* name;
    bool previousExists;
    FileStep failingStep;
};

class RotationFailureTest : public RotatingLogFileTest, public ::testing::WithParamInterface<RotationFailureCase> {};

TEST_P(RotationFailureTest, EmptiesTheLiveFileRestartsItWithTheEntryAndReports)
{
    const std::string older(30, 'p');
    const std::string full(40, 'f');
    const std::string entry(30, 'e');
    std::filesystem::create_directories(folder);
    if (GetParam().previousExists) {
        writeFile(previous(), older);
    }
    log->append(full);
    files->fail(GetParam().failingStep, std::errc::permission_denied);

    log->append(entry);

    EXPECT_EQ(readFile(live()), entry);
    EXPECT_EQ(std::filesystem::exists(previous()), GetParam().previousExists);
    if (GetParam().previousExists) {
        EXPECT_EQ(readFile(previous()), older);
    }
    EXPECT_THAT(reports,
                ElementsAre("could not rotate " + live().string() + ": " + message(std::errc::permission_denied)));
}

INSTANTIATE_TEST_SUITE_P(Cases, RotationFailureTest,
                         ::testing::Values(RotationFailureCase{"ReplaceFails", true, FileStep::replaceItem},
                                           RotationFailureCase{"MoveFails", false, FileStep::moveItem}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(RotatingLogFileTest, ARotationThatCannotEvenEmptyTheFileDropsTheEntryWithinTheCap)
{
    const std::string full(40, 'f');
    log->append(full);
    files->fail(FileStep::moveItem, std::errc::permission_denied);
    files->fail(FileStep::truncate, std::errc::io_error);

    log->append(std::string(30, 'e'));

    EXPECT_EQ(readFile(live()), full);
    EXPECT_THAT(reports, ElementsAre("could not rotate " + live().string() + ": " + message(std::errc::permission_denied),
                                     "could not append to " + live().string() + ": " + message(std::errc::io_error)));
}

struct AppendFailureCase {
    const char* name;
    FileStep step;
    bool liveFileOnly;     // the fault hits only the live file, not the lock file
    bool deleteLiveFirst;  // forces the failing step to run
};

class AppendFailureTest : public RotatingLogFileTest, public ::testing::WithParamInterface<AppendFailureCase> {};

TEST_P(AppendFailureTest, DropsTheEntryReportsAndStartsAfreshWithTheNext)
{
    const auto& param = GetParam();
    log->append("first\n");
    if (param.deleteLiveFirst) {
        std::filesystem::remove(live());
    }
    files->fail(param.step, std::errc::no_space_on_device,
                param.liveFileOnly ? std::optional(live()) : std::nullopt);

    log->append("lost\n");
    files->heal();
    log->append("kept\n");

    EXPECT_EQ(readFile(live()), param.deleteLiveFirst ? "kept\n" : "first\nkept\n");
    EXPECT_THAT(reports, ElementsAre("could not append to " + live().string() + ": " +
                                     message(std::errc::no_space_on_device)));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendFailureTest,
                         ::testing::Values(AppendFailureCase{"CreateFails", FileStep::createFile, true, true},
                                           AppendFailureCase{"OpenFails", FileStep::openFile, true, true},
                                           AppendFailureCase{"SeekFails", FileStep::seekToEnd, false, false},
                                           AppendFailureCase{"WriteFails", FileStep::write, false, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

struct LockFailureCase {
    const char* name;
    FileStep step;
    bool lockFileOnly;
    std::errc error;
    const char* prefix;
    bool bodyRuns;
};

class LockFailureTest : public RotatingLogFileTest, public ::testing::WithParamInterface<LockFailureCase> {};

TEST_P(LockFailureTest, ReportsAndRunsTheBodyOnlyWhenTheLockWasHeld)
{
    const auto& param = GetParam();
    files->fail(param.step, param.error, param.lockFileOnly ? std::optional(lock()) : std::nullopt);
    bool ran = false;

    log->withLock([&] { ran = true; });
    log->append("entry\n");

    EXPECT_EQ(ran, param.bodyRuns);
    EXPECT_EQ(std::filesystem::exists(live()) ? readFile(live()) : "", param.bodyRuns ? "entry\n" : "");
    const std::string report = param.prefix + message(param.error);
    EXPECT_THAT(reports, ElementsAre(report, report));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockFailureTest,
    ::testing::Values(
        LockFailureCase{"FolderFails", FileStep::createDirectory, false, std::errc::permission_denied,
                        "could not open the log lock: ", false},
        LockFailureCase{"CreateFails", FileStep::createFile, true, std::errc::read_only_file_system,
                        "could not open the log lock: ", false},
        LockFailureCase{"OpenFails", FileStep::openFile, true, std::errc::permission_denied,
                        "could not open the log lock: ", false},
        LockFailureCase{"LockRefused", FileStep::lock, false, std::errc::no_lock_available, "could not lock the log: ",
                        false},
        LockFailureCase{"UnlockRefused", FileStep::unlock, false, std::errc::bad_file_descriptor,
                        "could not unlock the log: ", true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(RotatingLogFileTest, FilesForFinderCreatesTheLiveFileInAnEmptyFolder)
{
    std::vector<std::filesystem::path> found;
    log->withLock([&] { found = log->filesForFinder(); });

    EXPECT_THAT(found, ElementsAre(live()));
    EXPECT_TRUE(std::filesystem::exists(live()));
}

TEST_F(RotatingLogFileTest, FilesForFinderListsTheLiveFileFirst)
{
    log->append(std::string(40, 'a'));
    log->append(std::string(40, 'b'));

    std::vector<std::filesystem::path> found;
    log->withLock([&] { found = log->filesForFinder(); });

    EXPECT_THAT(found, ElementsAre(live(), previous()));
}

TEST_F(RotatingLogFileTest, FilesForFinderReportsWhenTheLiveFileCannotBeMade)
{
    files->fail(FileStep::createFile, std::errc::permission_denied, live());

    std::vector<std::filesystem::path> found{"untouched"};
    log->withLock([&] { found = log->filesForFinder(); });

    EXPECT_THAT(found, IsEmpty());
    EXPECT_THAT(reports, ElementsAre("could not prepare logs for Finder: " + message(std::errc::permission_denied)));
}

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
            ASSERT_NE(end, std::string::npos) << "unterminated line in " << path;
            EXPECT_TRUE(testing::parseNumberedLine(std::string_view(content).substr(start, end - start)))
                << content.substr(start, end - start);
            start = end + 1;
        }
    }
    EXPECT_THAT(reports, IsEmpty());
}

TEST(DefaultErrorReporterTest, WritesOnePrefixedLineToStandardError)
{
    ::testing::internal::CaptureStderr();
    defaultErrorReporter("could not lock the log: No locks available");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Korvane log: could not lock the log: No locks available\n");
}

} // namespace
} // namespace tarn
