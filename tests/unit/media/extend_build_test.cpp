// Extend mode's build on virtual time: the display asked for, the creation attempts, the wait
// until capture lists it, the remembered place, and the test pattern.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_errors.h"
#include "unit/media/capture_pipeline_fixture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;

// The id is what the remembered place is stored under, as "displayOrigin." plus the id. Doubled
// braces are fmt's way to write a literal one. The id goes in unescaped, so it must not contain
// quotes or backslashes.
std::string helloWithID(int wide, int high, std::string_view id)
{
    return fmt::format(R"({{"type":"hello","pixelsWide":{},"pixelsHigh":{},"scale":2,"device":"iPad","id":"{}"}})",
                       wide, high, id);
}

class ExtendBuildTest : public CapturePipelineTest {};

TEST_F(ExtendBuildTest, AsksForTheReceiversDisplayAndLogsIt)
{
    // The start completes without advancing the clock, because the display is made at the first
    // attempt and capture lists it at once.
    connectWithHello(CaptureMode::extend, hello(2388, 1668));
    // The first half says the start has answered, the second that the answer is a success; a start
    // that is still pending fails here too.
    ASSERT_TRUE(startResult && *startResult);
    ASSERT_EQ(virtualDisplays->requested.size(), 1u);
    const VirtualDisplayDescriptor& asked = virtualDisplays->requested[0];
    EXPECT_EQ(asked.name, "Tarn Display · Pad");
    EXPECT_EQ(asked.pixelsWide, 2388);
    EXPECT_EQ(asked.pixelsHigh, 1668);
    EXPECT_EQ(asked.serial, 1u);
    EXPECT_EQ(asked.vendorID, 20547u);
    EXPECT_EQ(asked.productID, 20307u);
    EXPECT_EQ(asked.refreshRate, 60.0);
    EXPECT_EQ(asked.widthMillimetres, 147);
    EXPECT_EQ(asked.heightMillimetres, 68);
    // No place is remembered for this receiver yet, so the request leaves the position to the
    // desktop.
    EXPECT_FALSE(asked.origin);
    EXPECT_EQ(logCount("phone hello: 2388x1668 @2.0x"), 1);
    // The log gives points, 2388 / 2 = 1194 by 1668 / 2 = 834, while the request and the stream
    // configuration stay in pixels.
    EXPECT_EQ(logCount("virtual display created: id=100 1194x834pt @2x"), 1);
    EXPECT_EQ(lastConfiguration().width, 2388);
    EXPECT_EQ(lastConfiguration().height, 1668);

    // The release is checked only after run() has let the work queued by the stop finish.
    sender->stop();
    run();
    EXPECT_EQ(logCount("releasing virtual display id=100"), 1);
}

TEST_F(ExtendBuildTest, EightFailedAttemptsTwoSecondsApartEndInCodeTwo)
{
    // More failures than the build has attempts, so that no attempt can succeed.
    virtualDisplays->failuresLeft = 100;
    connectWithHello(CaptureMode::extend, hello(2388, 1668));
    const auto startedAt = time.elapsed();
    // The first attempt is made at once and the eighth after seven gaps of 2 s, which is 14 s. The
    // result comes with that last failure, with no further wait, so one millisecond earlier there
    // must be none.
    advance(13999ms);
    EXPECT_FALSE(startResult);
    advance(1ms);
    ASSERT_TRUE(startResult);
    ASSERT_FALSE(*startResult);
    EXPECT_EQ(startResult->error(), make_error_code(SenderError::virtualDisplayCreationFailed));
    EXPECT_EQ(time.elapsed() - startedAt, 14s);
    EXPECT_EQ(virtualDisplays->requested.size(), 8u);
    // The eighth attempt logs the same line as the others, although the build ends there.
    for (int attempt = 1; attempt <= 8; ++attempt) {
        EXPECT_EQ(logCount(fmt::format("virtual display creation failed (attempt {}) — retrying", attempt)), 1);
    }
    EXPECT_EQ(logCount("CGVirtualDisplay applySettings FAILED"), 8);
    EXPECT_EQ(statusCount("Preparing virtual display…"), 8);
    EXPECT_EQ(startResult->error().message(), "CGVirtualDisplay creation failed");
}

TEST_F(ExtendBuildTest, ADesktopWithoutVirtualDisplaysSaysSoInItsOwnLanguage)
{
    // One failure is enough: the unsupported error picks this line in place of the applySettings
    // one, yet it does not end the build, and the retry 2 s later succeeds.
    virtualDisplays->failuresLeft = 1;
    virtualDisplays->failure = std::make_error_code(std::errc::not_supported);
    connectWithHello(CaptureMode::extend, hello(2388, 1668));
    EXPECT_EQ(logCount("当前系统不支持虚拟显示器，请切换镜像模式"), 1);
    advance(2s); // the second attempt works
    EXPECT_TRUE(startResult && *startResult);
}

// The fixed line says what failed; the desktop's own reason follows it once in the session, not at
// every one of the eight attempts.
TEST_F(ExtendBuildTest, TheDesktopsReasonFollowsTheFailureOncePerSession)
{
    struct Case {
        const char* name;
        std::errc code;
        std::string reason;
        std::string line;
    };
    const std::vector<Case> cases{
        {"no RandR 1.5", std::errc::not_supported, "the X server offers RandR 1.4, and extending needs RandR 1.5",
         "当前系统不支持虚拟显示器，请切换镜像模式"},
        {"a screen that cannot grow", std::errc::io_error,
         "the X server's screen can grow to 1280x800 at most, and the desktop with this display needs 3668x1668",
         "CGVirtualDisplay applySettings FAILED"},
    };
    for (const Case& c : cases) {
        // Both cases run in one fixture, so the earlier result and records must go first;
        // otherwise the counts of 8 and 1 would add up across cases.
        startResult.reset();
        clearRecords();
        virtualDisplays->failuresLeft = 100;
        virtualDisplays->failure = VirtualDisplayFailure{std::make_error_code(c.code), c.reason};
        connectWithHello(CaptureMode::extend, hello(2388, 1668));
        advance(14s);
        ASSERT_TRUE(startResult) << c.name;
        ASSERT_FALSE(*startResult) << c.name;
        EXPECT_EQ(startResult->error(), make_error_code(SenderError::virtualDisplayCreationFailed)) << c.name;
        EXPECT_EQ(logCount(c.line), 8) << c.name;
        EXPECT_EQ(logCount("virtual display not made: " + c.reason), 1) << c.name;
        EXPECT_EQ(logCount("virtual display creation failed (attempt 8) — retrying"), 1) << c.name;
        EXPECT_EQ(statusCount("Preparing virtual display…"), 8) << c.name;
        // The counts alone do not show the order. The reason has to be the very next line after
        // the first fixed line, and the check against end() guards the dereference of fixed + 1.
        const std::vector<std::string> lines = logLines();
        const auto fixed = std::find(lines.begin(), lines.end(), c.line);
        ASSERT_NE(fixed, lines.end()) << c.name;
        ASSERT_NE(fixed + 1, lines.end()) << c.name;
        EXPECT_EQ(*(fixed + 1), "virtual display not made: " + c.reason) << c.name;
        // Ending the session lets the next case begin a new one, in which a reason may be logged
        // again.
        sender->stop();
        run();
    }
}

TEST_F(ExtendBuildTest, StopBetweenAttemptsEndsTheBuildWithoutError)
{
    virtualDisplays->failuresLeft = 100;
    connectWithHello(CaptureMode::extend, hello(2388, 1668));
    // Attempts fall at 0 s and 2 s, and the next would be due at 4 s. Stopping at 3 s and running
    // on to 5 s passes that moment, so a third request would show up in the count. A stopped start
    // counts as a success.
    advance(3s);
    sender->stop();
    advance(2s);
    ASSERT_TRUE(startResult);
    EXPECT_TRUE(*startResult);
    EXPECT_EQ(virtualDisplays->requested.size(), 2u);
}

TEST_F(ExtendBuildTest, WaitsUntilCaptureListsTheDisplay)
{
    // The display is made but capture does not list it until the test adds it by hand.
    virtualDisplays->listNewDisplays = false;
    connectWithHello(CaptureMode::extend, hello(2388, 1668));
    const int listingsBefore = capture->listings;
    EXPECT_EQ(listingsBefore, 1); // the first fetch, at once
    advance(250ms);
    // The entry must carry id 100, the id of the first display made. Fetches are 250 ms apart: the
    // second has just missed it, and the third comes at 500 ms, so at 499 ms there is still no
    // stream.
    capture->displays.push_back({100, 2388, 1668}); // listed by the third fetch
    advance(249ms);
    EXPECT_FALSE(pipeline->streamExists());
    advance(1ms);
    EXPECT_EQ(capture->listings, 3);
    EXPECT_TRUE(pipeline->streamExists());
    EXPECT_TRUE(startResult && *startResult);
}

TEST_F(ExtendBuildTest, DisplayNeverListedEndsInCodeThreeAfterTwentyFetches)
{
    virtualDisplays->listNewDisplays = false;
    connectWithHello(CaptureMode::extend, hello(2388, 1668));
    // Twenty fetches from 0 ms to 4750 ms, each followed by a 250 ms wait, make 5000 ms. Unlike
    // the creation attempts, the last fetch is followed by a wait before the error.
    advance(4999ms);
    EXPECT_FALSE(startResult);
    advance(1ms);
    ASSERT_TRUE(startResult);
    ASSERT_FALSE(*startResult);
    EXPECT_EQ(startResult->error(), make_error_code(SenderError::virtualDisplayNeverAppeared));
    EXPECT_EQ(capture->listings, 20);
    EXPECT_EQ(virtualDisplays->alive, 1); // kept until the next rebuild or the stop
}

TEST_F(ExtendBuildTest, RemembersWhereTheUserPutsItAndRestoresItNextTime)
{
    connectWithHello(CaptureMode::extend, helloWithID(2388, 1668, "install-9"));
    advance(200ms); // the first check reports where the desktop put it
    EXPECT_EQ(preferences->values.at("displayOrigin.install-9"), nlohmann::json({1920, 0, 2388, 1668}));
    // Stands in for the user dragging the display to the left of the main screen; a later check
    // has to notice it and rewrite the record, which holds x, y, width and height.
    virtualDisplays->desktop->origin = DisplayPoint{-2388, 0};
    advance(2s);
    EXPECT_EQ(preferences->values.at("displayOrigin.install-9"), nlohmann::json({-2388, 0, 2388, 1668}));
    sender->stop();
    run();

    // The next session, rotated: the place keeps the centre of the remembered one.
    startResult.reset();
    connectWithHello(CaptureMode::extend, helloWithID(1668, 2388, "install-9"));
    ASSERT_EQ(virtualDisplays->requested.size(), 2u);
    // The remembered centre is (-2388 + 1194, 0 + 834) = (-1194, 834). Half of the rotated size,
    // 834 by 1194, is taken off it: -1194 - 834 = -2028 and 834 - 1194 = -360.
    EXPECT_EQ(virtualDisplays->requested[1].origin, (DisplayPoint{-2028, -360}));
    // The turned shape asks under another serial than the upright request's 1, yet finds the same
    // record, because the id and not the serial is the key here.
    EXPECT_EQ(virtualDisplays->requested[1].serial, 0x80000001u);
}

// Where displays are made at scale 2, the desktop counts in points: the record's size is in
// points too, so that a turned receiver's place keeps the centre in the desktop's own units.
TEST_F(ExtendBuildTest, OnADesktopOfPointsTheRecordAndTheRecentringAreInPoints)
{
    virtualDisplays->scale = 2;
    connectWithHello(CaptureMode::extend, helloWithID(2388, 1668, "install-9"));
    advance(200ms);
    EXPECT_EQ(preferences->values.at("displayOrigin.install-9"), nlohmann::json({1920, 0, 1194, 834}));
    sender->stop();
    run();

    startResult.reset();
    connectWithHello(CaptureMode::extend, helloWithID(1668, 2388, "install-9"));
    ASSERT_EQ(virtualDisplays->requested.size(), 2u);
    EXPECT_EQ(virtualDisplays->requested[1].pixelsWide, 1668) << "the display itself keeps the receiver's pixels";
    // In points the record's centre is (1920 + 597, 417) = (2517, 417). The turned display
    // measures 834 by 1194 points, so its origin is 2517 - 417 = 2100 and 417 - 597 = -180. Halves
    // taken in pixels would give another place.
    EXPECT_EQ(virtualDisplays->requested[1].origin, (DisplayPoint{2100, -180}));
}

TEST_F(ExtendBuildTest, ARecordPastTheIntRangeLeavesThePlaceToTheDesktop)
{
    // Both coordinates lie outside a 32-bit int, which ends at 2147483647. The record must be
    // ignored as a whole, not narrowed to some other position.
    preferences->set("displayOrigin.install-9", nlohmann::json({3000000000LL, -3000000000LL, 2388, 1668}));
    connectWithHello(CaptureMode::extend, helloWithID(2388, 1668, "install-9"));
    ASSERT_TRUE(startResult && *startResult);
    EXPECT_FALSE(virtualDisplays->requested[0].origin);
    // Long enough for repeated checks of the place; none of them may try to move the display to
    // the unusable record.
    advance(7s);
    EXPECT_EQ(virtualDisplays->desktop->setOriginCalls, 0);
    // The place the desktop chose replaces the record.
    EXPECT_EQ(preferences->values.at("displayOrigin.install-9"), nlohmann::json({1920, 0, 2388, 1668}));
}

TEST_F(ExtendBuildTest, WithoutAnIDTheSessionSerialKeysTheRecord)
{
    connectWithHello(CaptureMode::extend, hello(2388, 1668));
    advance(200ms);
    // The serial 1 is padded to eight digits in the key.
    EXPECT_TRUE(preferences->values.contains("displayOrigin.serial-00000001"));
}

TEST_F(ExtendBuildTest, TestPatternFollowsThePreference)
{
    for (const bool wanted : {false, true}) {
        // Both rounds share one fixture, so the calls of the first must not count in the second.
        testPattern->calls.clear();
        testPatternPreference = wanted;
        startResult.reset();
        connectWithHello(CaptureMode::extend, hello(2388, 1668));
        // Each round makes a new display with its own id, so the id is read after connecting: the
        // newest is one below the next to be given out.
        const std::string id = std::to_string(virtualDisplays->nextID - 1);
        sender->stop();
        run();
        // Asked to go away at every stop, whether it was shown or not.
        const std::vector<std::string> expected =
            wanted ? std::vector<std::string>{"show " + id, "hide " + id} : std::vector<std::string>{"hide " + id};
        EXPECT_EQ(testPattern->calls, expected) << wanted;
    }
}

} // namespace
} // namespace tarn::testing
