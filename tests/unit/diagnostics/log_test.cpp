/*
 * Exercises the process-wide log with a virtual clock, virtual queues, a recording desktop and a
 * file system that can be told to fail. A fixture test first configures the log at a chosen time,
 * then writes or reveals, and then runs the queues until idle, because file work happens there and
 * not in the call. Echoed lines and reported errors are collected in the fixture for comparison.
 * One test at the end uses the log's own queue and real files instead, and waits with drain.
 */
#include "diagnostics/log.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnostics/log_directory.h"
#include "platform/desktop_services.h"
#include "runtime/virtual_time.h"
#include "fakes/faulty_file_system.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::readFile;
using test::TempFolder;

// Local time is two and a half hours ahead of UTC here, so a stamp in UTC cannot pass for local.
// Set before any test starts a thread.
const bool localTimeZoneSet = [] {
    ::setenv("TZ", "TST-02:30", 1);
    ::tzset();
    // The value itself is of no interest: initializing the constant is what runs the lambda. POSIX
    // counts TZ offsets westward from Greenwich, so the minus sign puts the zone ahead of UTC.
    return true;
}();

// Seconds count from the epoch in UTC. 1'750'000'000 is 15:06:40 UTC, which the zone above turns
// into the 17:36:40 seen in the expected stamps.
WallTime wallTime(std::int64_t seconds, std::chrono::nanoseconds fraction = 0ns)
{
    return WallTime(std::chrono::seconds(seconds)) + fraction;
}

// Records what it is asked to show or open, and whether the request arrived on the main queue.
class FakeDesktopServices final : public DesktopServices {
public:
    explicit FakeDesktopServices(std::shared_ptr<Queue> mainQueue) : mainQueue(std::move(mainQueue)) {}

    bool showFiles(const std::vector<std::filesystem::path>& files) override
    {
        shown.push_back(files);
        onMainQueue.push_back(mainQueue->isCurrent());
        return accepts;
    }
    bool openFolder(const std::filesystem::path& folder) override
    {
        opened.push_back(folder);
        onMainQueue.push_back(mainQueue->isCurrent());
        return true;
    }
    bool openUrl(const std::string&) override { return false; }

    std::shared_ptr<Queue> mainQueue;
    bool accepts = true; // whether showFiles finds something to show them
    std::vector<std::vector<std::filesystem::path>> shown;
    std::vector<std::filesystem::path> opened;
    // One entry for each showFiles or openFolder call, in call order, whichever of the two it was.
    std::vector<bool> onMainQueue;
};

class LogTest : public ::testing::Test {
protected:
    // The log is static state that outlives a test, and the callbacks it was given capture this
    // fixture. The reset runs in the destructor body, before the members they write to are
    // destroyed.
    ~LogTest() override { Log::reset(); }

    // Called by the test itself, because the starting time differs from case to case. The virtual
    // time has to exist before the queues and the clock that come from it.
    void configureAt(WallTime start)
    {
        time = std::make_unique<VirtualTime>(start);
        logQueue = time->makeQueue("log");
        mainQueue = time->makeQueue("main");
        desktop = std::make_shared<FakeDesktopServices>(mainQueue);
        Log::configure({.mainQueue = mainQueue,
                        .desktop = desktop,
                        .directory = folder,
                        .clock = &time->clock(),
                        .output = [this](std::string_view line) { echoed.emplace_back(line); },
                        .queue = logQueue,
                        .fileSystem = files,
                        .reportError = [this](const std::string& text) { reports.push_back(text); }});
    }

    std::filesystem::path live() const { return folder / "korvane.log"; }
    std::filesystem::path previous() const { return folder / "korvane-previous.log"; }

    TempFolder temp;
    // Only a name at this point: the fixture does not create the folder, so a test that wants a
    // file there beforehand makes it first.
    std::filesystem::path folder = temp.path() / "TarnDisplay";
    // Shared with the log, so a test can still order a failure after configuring.
    std::shared_ptr<testing::FaultyFileSystem> files = std::make_shared<testing::FaultyFileSystem>();
    std::unique_ptr<VirtualTime> time;
    std::shared_ptr<Queue> logQueue;
    std::shared_ptr<Queue> mainQueue;
    std::shared_ptr<FakeDesktopServices> desktop;
    std::vector<std::string> echoed;
    std::vector<std::string> reports;
};

TEST_F(LogTest, WriteEchoesTheStampedLineAtOnceAndAppendsItOnTheLogQueue)
{
    configureAt(wallTime(1'750'000'000, 125ms));

    Log::write("hello");
    Log::write("second — with a dash");

    // Checked before any queue has run, which proves that the echo does not wait for the append.
    // Both stamps are equal because virtual time stands still between the calls.
    EXPECT_THAT(echoed, ElementsAre("[17:36:40.125] hello\n", "[17:36:40.125] second — with a dash\n"));
    EXPECT_FALSE(std::filesystem::exists(live()));  // the caller never waits for the disk
    time->runUntilIdle();
    EXPECT_EQ(readFile(live()), "[17:36:40.125] hello\n[17:36:40.125] second — with a dash\n");
    EXPECT_THAT(reports, IsEmpty());
}

struct StampCase {
    std::int64_t seconds;
    std::chrono::nanoseconds fraction;
    const char* expected;
};

// Uses WithParamInterface because LogTest already derives from ::testing::Test, and TestWithParam
// would bring in a second such base.
class LogStampTest : public LogTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(LogStampTest, StampsHoursMinutesSecondsAndTruncatedMillisecondsOfLocalTime)
{
    configureAt(wallTime(GetParam().seconds, GetParam().fraction));

    Log::write("x");

    EXPECT_THAT(echoed, ElementsAre(std::string("[") + GetParam().expected + "] x\n"));
}

// The second case would show 17:36:41.000 if the fraction were rounded instead of cut off. The
// third is 21:30:00 UTC, exactly midnight after adding 2:30. The last needs leading zeros in every
// field.
INSTANTIATE_TEST_SUITE_P(Cases, LogStampTest,
                         ::testing::Values(StampCase{1'750'000'000, 125ms, "17:36:40.125"},
                                           StampCase{1'750'000'000, 999'999'999ns, "17:36:40.999"},
                                           StampCase{1'750'023'000, 0ns, "00:00:00.000"},  // local midnight
                                           StampCase{1'749'962'103, 4ms, "07:05:03.004"}));

TEST_F(LogTest, TheStampIsTheTimeOfTheCallNotOfTheAppend)
{
    configureAt(wallTime(1'750'000'000, 125ms));

    Log::write("early");
    // Moves the clock between the call and the queued append; a stamp taken during the append
    // would read 18:36:40.
    time->shiftWallClock(1h);
    time->runUntilIdle();

    EXPECT_EQ(readFile(live()), "[17:36:40.125] early\n");
}

TEST_F(LogTest, RevealSelectsTheLiveFileItCreatesInAnEmptyFolder)
{
    configureAt(wallTime(1'750'000'000));

    Log::revealLogFile();
    time->runUntilIdle();

    EXPECT_TRUE(std::filesystem::exists(live()));
    // The nested matcher asks for exactly one request holding exactly one path.
    EXPECT_THAT(desktop->shown, ElementsAre(ElementsAre(live())));
    EXPECT_THAT(desktop->opened, IsEmpty());
    EXPECT_THAT(desktop->onMainQueue, ElementsAre(true));
}

TEST_F(LogTest, RevealTellsOnTheMainQueueWhetherTheDesktopCouldShowTheFiles)
{
    configureAt(wallTime(1'750'000'000));
    for (const bool accepts : {true, false}) {
        desktop->accepts = accepts;
        std::vector<std::pair<bool, bool>> answers; // shown, on the main queue
        // The callback refers to a vector local to this round, so the queues must run to idle
        // before the round ends.
        Log::revealLogFile([&](bool shown) { answers.emplace_back(shown, desktop->mainQueue->isCurrent()); });
        time->runUntilIdle();
        EXPECT_EQ(answers, (std::vector<std::pair<bool, bool>>{{accepts, true}})) << accepts;
    }
}

TEST_F(LogTest, RevealSelectsBothFilesLiveFirst)
{
    configureAt(wallTime(1'750'000'000));
    std::filesystem::create_directories(folder);
    test::writeFile(previous(), "older\n");

    Log::revealLogFile();
    time->runUntilIdle();

    // The live file did not exist beforehand; revealing creates it and still lists it ahead of the
    // older one.
    EXPECT_THAT(desktop->shown, ElementsAre(ElementsAre(live(), previous())));
}

TEST_F(LogTest, RevealOpensTheFolderWhenTheFilesCannotBePrepared)
{
    configureAt(wallTime(1'750'000'000));
    // The fault is tied to the live file's path, so creating the lock file still works and the
    // failure comes from preparing the logs.
    files->fail(testing::FileStep::createFile, std::errc::permission_denied, live());

    Log::revealLogFile();
    time->runUntilIdle();

    EXPECT_THAT(desktop->shown, IsEmpty());
    // The fallback also has to reach the desktop on the main queue, which the next check confirms.
    EXPECT_THAT(desktop->opened, ElementsAre(folder));
    EXPECT_THAT(desktop->onMainQueue, ElementsAre(true));
    EXPECT_THAT(reports, ElementsAre("could not prepare logs for Finder: " +
                                     std::make_error_code(std::errc::permission_denied).message()));
}

TEST_F(LogTest, RevealOpensTheFolderWhenTheLockCannotBeTaken)
{
    configureAt(wallTime(1'750'000'000));
    // No path is given here, so the fault strikes whichever file is being locked.
    files->fail(testing::FileStep::lock, std::errc::no_lock_available);

    Log::revealLogFile();
    time->runUntilIdle();

    EXPECT_THAT(desktop->shown, IsEmpty());
    EXPECT_THAT(desktop->opened, ElementsAre(folder));
}

TEST(LogRealQueueTest, AppendsOnItsOwnQueueAndDrainWaitsForIt)
{
    TempFolder temp;
    std::vector<std::string> echoed;
    // Queue, clock and file system are left to their defaults. The callback refers to a local
    // vector, hence the reset before the function returns.
    Log::configure({.directory = temp.path(), .output = [&](std::string_view line) { echoed.emplace_back(line); }});

    for (int i = 0; i < 50; ++i) {
        Log::write("line " + std::to_string(i));
    }
    Log::drain();

    // The stamps come from the real clock and cannot be predicted, so the echoed lines serve as
    // the expected content. Equality shows that no line was lost, changed or reordered.
    std::string expected;
    for (const auto& line : echoed) {
        expected += line;
    }
    EXPECT_EQ(readFile(temp.path() / "korvane.log"), expected);
    EXPECT_EQ(Log::directory(), temp.path());
    Log::reset();
}

struct DirectoryCase {
    const char* xdgStateHome;
    const char* home;
    const char* expected;
};

class LogDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(LogDirectoryTest, FollowsTheBaseDirectoryRules)
{
    EXPECT_EQ(logDirectoryFor(GetParam().xdgStateHome, GetParam().home), GetParam().expected);
}

// An empty or relative state folder is ignored in favour of .local/state under the home folder.
// The application's own folder name is appended in both situations.
INSTANTIATE_TEST_SUITE_P(Cases, LogDirectoryTest,
                         ::testing::Values(DirectoryCase{"/var/state", "/home/ann", "/var/state/TarnDisplay"},
                                           DirectoryCase{"", "/home/ann", "/home/ann/.local/state/TarnDisplay"},
                                           DirectoryCase{"relative/state", "/home/ann",
                                                         "/home/ann/.local/state/TarnDisplay"}));

} // namespace
} // namespace tarn
