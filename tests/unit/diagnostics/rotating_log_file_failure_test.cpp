// How the rotating log file survives failures of the file system: what it reports, what it keeps.

#include "diagnostics/rotating_log_file.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/diagnostics/rotating_log_file_fixture.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FileStep;
using testing::message;
using test::readFile;
using testing::RotatingLogFileTest;
using test::writeFile;

struct RotationFailureCase {
    const char* name;
    // Decides how rotation moves the full file away: it replaces an existing previous file, or is
    // a plain move when there is none. The failing step of a case has to match, or the fault would
    // never strike.
    bool previousExists;
    FileStep failingStep;
};

// RotatingLogFileTest is already a test fixture, so the parameters come in through
// WithParamInterface.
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
    // Written before the fault is set, so that this append succeeds and the next one, 30 bytes on
    // top of 40, is the one that has to rotate.
    log->append(full);
    files->fail(GetParam().failingStep, std::errc::permission_denied);

    log->append(entry);

    // The 40 old bytes are given up: when they cannot be moved away, the live file is emptied so
    // that logging can go on within its limit.
    EXPECT_EQ(readFile(live()), entry);
    // A failed rotation neither creates a previous file nor harms the one already there.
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
    // Both faults are active at once: the first makes the rotation fail, the second takes away the
    // fallback of emptying the file.
    files->fail(FileStep::moveItem, std::errc::permission_denied);
    files->fail(FileStep::truncate, std::errc::io_error);

    log->append(std::string(30, 'e'));

    // Appending anyway would take the file past its limit, so the new entry is lost and the old
    // content stays. The two reports follow the order of the failures.
    EXPECT_EQ(readFile(live()), full);
    EXPECT_THAT(reports, ElementsAre("could not rotate " + live().string() + ": " + message(std::errc::permission_denied),
                                     "could not append to " + live().string() + ": " + message(std::errc::io_error)));
}

// One way for an append to fail. Creating and opening are skipped while the live file is in place
// and open, so those two cases delete it first.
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
    // Leaves the log with a working live file, so the fault hits a log already in use and not its
    // first start.
    log->append("first\n");
    if (param.deleteLiveFirst) {
        std::filesystem::remove(live());
    }
    // Without a path the fault applies to any file. Creating and opening are limited to the live
    // file because the lock file goes through the same steps, and its failure would be reported
    // differently.
    files->fail(param.step, std::errc::no_space_on_device,
                param.liveFileOnly ? std::optional(live()) : std::nullopt);

    log->append("lost\n");
    files->heal();
    log->append("kept\n");

    // No piece of "lost" may remain. Where the live file was deleted, "first" went with it and the
    // next append starts a new file.
    EXPECT_EQ(readFile(live()), param.deleteLiveFirst ? "kept\n" : "first\nkept\n");
    // One report for one lost entry; the append after healing adds none.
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
    // Also tells whether the append gets its entry into the file, as it depends on the same lock.
    bool bodyRuns;
};

class LockFailureTest : public RotatingLogFileTest, public ::testing::WithParamInterface<LockFailureCase> {};

TEST_P(LockFailureTest, ReportsAndRunsTheBodyOnlyWhenTheLockWasHeld)
{
    const auto& param = GetParam();
    files->fail(param.step, param.error, param.lockFileOnly ? std::optional(lock()) : std::nullopt);
    bool ran = false;

    // Both this call and the append below take the lock and run into the same fault, which is why
    // the same report is expected twice.
    log->withLock([&] { ran = true; });
    log->append("entry\n");

    EXPECT_EQ(ran, param.bodyRuns);
    // A missing live file and an empty one count the same here, since what matters is that no
    // entry was written.
    EXPECT_EQ(std::filesystem::exists(live()) ? readFile(live()) : "", param.bodyRuns ? "entry\n" : "");
    const std::string report = param.prefix + message(param.error);
    EXPECT_THAT(reports, ElementsAre(report, report));
}

// The first three cases fail before there is a lock file to lock and share one message.
// UnlockRefused is the exception among the five: the fault comes after the body has run, so the
// entry is already written and the failure is merely reported.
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

TEST_F(RotatingLogFileTest, FilesToRevealReportsWhenTheLiveFileCannotBeMade)
{
    // Limited to the live file, so the lock can still be created and taken and the body below
    // runs.
    files->fail(FileStep::createFile, std::errc::permission_denied, live());

    // Starts with a dummy path, so an empty result proves that the body ran and assigned it.
    std::vector<std::filesystem::path> found{"untouched"};
    log->withLock([&] { found = log->filesToReveal(); });

    EXPECT_THAT(found, IsEmpty());
    EXPECT_THAT(reports, ElementsAre("could not prepare logs for Finder: " + message(std::errc::permission_denied)));
}

TEST(DefaultErrorReporterTest, WritesOnePrefixedLineToStandardError)
{
    ::testing::internal::CaptureStderr();
    // The message is passed without prefix or line feed; the reporter adds both.
    defaultErrorReporter("could not lock the log: No locks available");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Korvane log: could not lock the log: No locks available\n");
}

} // namespace
} // namespace tarn
