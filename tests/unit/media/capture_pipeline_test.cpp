// The capture pipeline of a session on virtual time: which display is captured at what size,
// the permission waits, the frame path into the encoder, and the rebuilds in extend mode.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media/capture_pipeline.h"
#include "media/capture_size.h"
#include "media/media_errors.h"
#include "unit/media/capture_pipeline_fixture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;

// Has no content of its own; the tests tell frames apart by their pointers.
struct TestFrame final : PixelBuffer {};

// One set of displays and the capture expected from it. mainID may name a display that is not in
// the list, which is how the fallback is tested.
struct SizeCase {
    const char* name;
    std::vector<CaptureDisplay> displays;
    std::uint32_t mainID;
    std::optional<PixelSize> mainMode; // the current mode of the display that is chosen
    StreamQuality quality;
    CaptureConfiguration expected; // only displayID, width and height are compared
};

// CapturePipelineTest is already a GoogleTest fixture, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class MirrorSize : public CapturePipelineTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MirrorSize, CapturesTheMainDisplayAtTheQualitysSize)
{
    const SizeCase& c = GetParam();
    capture->displays = c.displays;
    capture->mainID = c.mainID;
    // Without a mode the pipeline has to fall back on the size in the display list.
    if (c.mainMode) {
        capture->modes[c.expected.displayID] = *c.mainMode;
    }
    // Set before make(), which hands the quality to the pipeline.
    quality = c.quality;
    make();
    start();

    // startResult is empty until start has ended and then holds success or an error, so both
    // levels are checked before the rest.
    ASSERT_TRUE(startResult && *startResult);
    ASSERT_EQ(capture->configurations.size(), 1u);
    EXPECT_EQ(lastConfiguration().displayID, c.expected.displayID);
    EXPECT_EQ(lastConfiguration().width, c.expected.width);
    EXPECT_EQ(lastConfiguration().height, c.expected.height);
    ASSERT_EQ(encoderSettings.size(), 1u);
    EXPECT_EQ(encoderSettings[0].width, c.expected.width);
    EXPECT_EQ(encoderSettings[0].height, c.expected.height);
    EXPECT_EQ(encoderSettings[0].averageBitRate, averageBitRate(c.quality));
    EXPECT_EQ(encoderSettings[0].qualityName, text(c.quality));
    // Input has to go to the same display that is captured.
    EXPECT_EQ(injectorDisplays, std::vector<std::uint32_t>{c.expected.displayID});
}

// A mode wins over the listed size: 2880x1800 gives 1440x900 at fast and 2160x1350 at balanced.
// Fractions are cut before the size is made even: 1179 x 0.75 = 884.25 becomes 884, while 1178 x
// 0.75 = 883.5 becomes 883 and then 882. In the last case display 5 is missing, so the first in
// the list is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, MirrorSize,
    ::testing::Values(
        SizeCase{"ModeAtFast", {{5, 1440, 900}}, 5, PixelSize{2880, 1800}, StreamQuality::fast, {.displayID = 5, .width = 1440, .height = 900}},
        SizeCase{"ModeAtBalanced", {{5, 1440, 900}}, 5, PixelSize{2880, 1800}, StreamQuality::balanced, {.displayID = 5, .width = 2160, .height = 1350}},
        SizeCase{"TruncatesThenEven", {{5, 1179, 1000}}, 5, PixelSize{1179, 1000}, StreamQuality::balanced, {.displayID = 5, .width = 884, .height = 750}},
        SizeCase{"HalfPixelRoundsDown", {{5, 1178, 1000}}, 5, PixelSize{1178, 1000}, StreamQuality::balanced, {.displayID = 5, .width = 882, .height = 750}},
        SizeCase{"ListedSizeWithoutMode", {{5, 1920, 1080}}, 5, std::nullopt, StreamQuality::best, {.displayID = 5, .width = 1920, .height = 1080}},
        SizeCase{"MainAmongOthers", {{3, 800, 600}, {5, 1920, 1080}}, 5, std::nullopt, StreamQuality::best, {.displayID = 5, .width = 1920, .height = 1080}},
        SizeCase{"FirstWhenMainIsMissing", {{3, 800, 600}, {4, 1024, 768}}, 5, std::nullopt, StreamQuality::best, {.displayID = 3, .width = 800, .height = 600}}),
    CaseName{});

// The receiver size is made even before the quality is applied, and the result once more. 1179
// becomes 1178, then 883.5, 883 and 882; scaling 1179 directly would give 884. The height goes
// from 2556 to 1917 and then 1916.
TEST(CaptureSize, ExtendUsesTheEvenReceiverSize)
{
    ReceiverScreen phone;
    phone.pixelsWide = 1179;
    phone.pixelsHigh = 2556;
    EXPECT_EQ(extendCaptureSize(phone, StreamQuality::balanced), (PixelSize{882, 1916}));
    EXPECT_EQ(extendCaptureSize(phone, StreamQuality::best), (PixelSize{1178, 2556}));
}

TEST_F(CapturePipelineTest, AnnouncesTheStartedCaptureToLogReceiverAndUser)
{
    screen->granted = false; // capture starts after the receiver said hello
    connectWithHello(CaptureMode::mirror, hello(1170, 2532, "Tab"));
    // Drops what the connection and the permission wait produced, so the counts below belong to
    // the start of capture alone.
    connection().clearSent();
    clearRecords();

    screen->granted = true;
    // One interval of the permission check, which then finds the grant and starts capture.
    advance(2s);

    EXPECT_EQ(logCount("capture started: 1920x1080 display 5 mode mirror localCursor=true"), 1);
    // The status uses the name from the hello and the multiplication sign U+00D7, while the log
    // line uses a plain x.
    EXPECT_EQ(statusCount("Mirroring to Tab (1920\u00d71080)"), 1);
    const auto messages = sent(); // pings run meanwhile
    EXPECT_EQ(std::count(messages.begin(), messages.end(), R"({"type":"display-state","mode":"mirror","ready":true})"), 1);
    const CaptureConfiguration& configuration = lastConfiguration();
    EXPECT_EQ(configuration.pixelFormat, PixelFormat::nv12);
    // Whole nanoseconds, so the division truncates to 8333333.
    EXPECT_EQ(configuration.minimumFrameInterval, std::chrono::nanoseconds(1s) / 120);
    EXPECT_EQ(configuration.queueDepth, 8);
    // The receiver draws the cursor itself in this setup; capturing it too would show it twice.
    EXPECT_FALSE(configuration.showsCursor);
}

TEST_F(CapturePipelineTest, DrawsTheCursorWhenTheReceiverDoesNot)
{
    // Read when the session is made, so it has to be set before make(). No hello arrives in this
    // test, which is why the status says "device" instead of a name.
    localCursorPreference = false;
    make();
    start();
    EXPECT_TRUE(lastConfiguration().showsCursor);
    EXPECT_EQ(logCount("capture started: 1920x1080 display 5 mode mirror localCursor=false"), 1);
    EXPECT_EQ(statusCount("Mirroring to device (1920\u00d71080)"), 1);
}

// The comparison is case-sensitive, and anything else, including no preference, gives nv12.
// Capture and encoder have to agree on the format, so both are checked.
TEST_F(CapturePipelineTest, OnlyTheExactTextBgraSelectsBgra)
{
    const std::vector<std::pair<std::optional<std::string>, PixelFormat>> cases{
        {"bgra", PixelFormat::bgra}, {"BGRA", PixelFormat::nv12}, {"nv12", PixelFormat::nv12}, {std::nullopt, PixelFormat::nv12}};
    for (const auto& [preference, expected] : cases) {
        pixfmt = preference;
        make();
        start();
        EXPECT_EQ(lastConfiguration().pixelFormat, expected) << preference.value_or("(none)");
        EXPECT_EQ(encoderSettings.back().pixelFormat, expected);
        // Ends this session and lets its queued work finish before the next round replaces the
        // sender.
        sender->stop();
        run();
    }
}

// Each case breaks one step of the start. Listing comes before the encoder is made and starting
// the stream after it, so encoderMade tells how far the start got.
TEST_F(CapturePipelineTest, StartFailures)
{
    struct Case {
        const char* name;
        std::vector<CaptureDisplay> displays;
        std::optional<std::error_code> listError;
        std::optional<std::error_code> startError;
        std::error_code expected;
        bool encoderMade;
    };
    // Two different codes, so a check can tell which step the error came from.
    const std::error_code denied = std::make_error_code(std::errc::permission_denied);
    const std::error_code busy = std::make_error_code(std::errc::device_or_resource_busy);
    const std::vector<Case> cases{
        {"no displays", {}, std::nullopt, std::nullopt, make_error_code(SenderError::noDisplays), false},
        {"listing fails", {{5, 10, 10}}, denied, std::nullopt, denied, false},
        {"capture does not start", {{5, 10, 10}}, std::nullopt, busy, busy, true},
    };
    for (const Case& c : cases) {
        // All three are set in every round, so nothing is left over from the case before.
        capture->displays = c.displays;
        capture->listError = c.listError;
        capture->startError = c.startError;
        make();
        start();
        ASSERT_TRUE(startResult) << c.name;
        ASSERT_FALSE(*startResult) << c.name;
        EXPECT_EQ(startResult->error(), c.expected) << c.name;
        // None of the failures may leave a stream behind, not even the one where starting it was
        // tried.
        EXPECT_FALSE(pipeline->streamExists()) << c.name;
        EXPECT_EQ(pipeline->encoderExists(), c.encoderMade) << c.name;
        sender->stop();
        run();
    }
    // The category name and the message are compared as exact text, so changing either one breaks
    // this test.
    const std::error_code none = make_error_code(SenderError::noDisplays);
    EXPECT_STREQ(none.category().name(), "MacSender");
    EXPECT_EQ(none.message(), "no displays found");
}

// A missing encoder does not fail the start: the stream runs and its frames go nowhere.
TEST_F(CapturePipelineTest, CaptureRunsWithoutEncoderWhenItCannotBeMade)
{
    encoderFails = true;
    connectWithHello(CaptureMode::mirror, hello(1170, 2532));
    ASSERT_TRUE(startResult && *startResult);
    EXPECT_TRUE(pipeline->streamExists());
    // The receiver is connected and has said hello, so the missing encoder is the only reason left
    // for the frame not to be submitted.
    capture->lastStream().deliver(std::make_shared<TestFrame>());
    run();
    EXPECT_TRUE(encoderLog->submitted.empty());
}

// Checks fall at 2, 4 and 6 s. At 5 s two of them have found no permission, and start is still
// pending.
TEST_F(CapturePipelineTest, WaitsForScreenRecordingEveryTwoSeconds)
{
    screen->granted = false;
    make();
    start();
    EXPECT_EQ(statusCount("Screen Recording permission needed — see Permissions below"), 1);
    EXPECT_EQ(logCount("Screen Recording permission missing — waiting for grant via the permission panel"), 1);
    advance(5s);
    EXPECT_TRUE(capture->configurations.empty());
    EXPECT_FALSE(startResult);

    screen->granted = true;
    advance(1s); // the check at 6 s
    EXPECT_EQ(logCount("Screen Recording permission granted"), 1);
    ASSERT_TRUE(startResult && *startResult);
    EXPECT_EQ(capture->configurations.size(), 1u);
}

// Each mode is stopped in a different wait: mirror lacks Screen Recording, while extend has it and
// waits for Accessibility.
TEST_F(CapturePipelineTest, StopDuringAPermissionWaitEndsStartWithoutError)
{
    for (const CaptureMode mode : {CaptureMode::mirror, CaptureMode::extend}) {
        screen->granted = mode == CaptureMode::extend;
        accessibility = false;
        if (mode == CaptureMode::extend) {
            connectWithHello(mode, hello(1170, 2532));
            EXPECT_EQ(statusCount("Extending — grant Accessibility for touch input"), 1);
        } else {
            make(tcpTransport(), mode);
            start();
        }
        EXPECT_FALSE(startResult);
        sender->stop();
        // Long enough for the pending check to come round and notice the stop.
        advance(2s);
        ASSERT_TRUE(startResult) << text(mode);
        // Being stopped counts as success, so no error is reported for a session that was ended on
        // purpose.
        EXPECT_TRUE(*startResult) << text(mode);
        // Cleared so that the next round's check for a pending start does not see this result.
        startResult.reset();
    }
}

// Follows frames through the gate before the encoder: only one may be inside at a time, and of
// those that arrive meanwhile only the newest is kept.
TEST_F(CapturePipelineTest, FramesReachTheEncoderOneAtATimeOnceConnected)
{
    make();
    start();
    auto& stream = capture->lastStream();
    auto early = std::make_shared<TestFrame>();
    stream.deliver(early); // not connected yet: kept, not encoded
    run();
    EXPECT_TRUE(encoderLog->submitted.empty());

    ready(); // the kept frame goes out at once, as the connection's keyframe
    receive(hello(1170, 2532));
    ASSERT_EQ(encoderLog->submitted.size(), 1u);
    // Compares pointers: it has to be the very frame that was delivered before the connection.
    EXPECT_EQ(encoderLog->submitted[0].frame, early);
    EXPECT_TRUE(encoderLog->submitted[0].forceKeyframe);
    auto newest = std::make_shared<TestFrame>();
    stream.deliver(std::make_shared<TestFrame>()); // the early one is still inside the encoder: dropped
    stream.deliver(newest);                        // dropped as well
    run();
    ASSERT_EQ(encoderLog->submitted.size(), 1u);

    const std::vector<std::byte> nal{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{2}, std::byte{0x65},
                                     std::byte{0x88}};
    const std::vector<std::byte> sps{std::byte{0x67}, std::byte{0x64}};
    const std::vector<std::byte> pps{std::byte{0x68}, std::byte{0xee}};
    EncodedAccessUnit unit{.accessUnit = nal, .keyframe = true, .sps = sps, .pps = pps};
    // Plays the part of an encoder that has finished. The capture time of the submitted frame is
    // handed back with its output.
    encoder->output(EncodeStatus::ok, &unit, encoderLog->submitted[0].captureMillis);
    run(); // the encoder is free: the newest of the dropped frames follows, and only it
    ASSERT_EQ(encoderLog->submitted.size(), 2u);
    EXPECT_EQ(encoderLog->submitted[1].frame, newest);
    // The forced keyframe was for the start of the connection; later frames do not ask for one.
    EXPECT_FALSE(encoderLog->submitted[1].forceKeyframe);
    EXPECT_EQ(connection().sentMessages().size(), 3u); // welcome, display-state, then one video message
}

TEST_F(CapturePipelineTest, MirrorStreamThatDiesIsReportedButNotRebuilt)
{
    connectWithHello(CaptureMode::mirror, hello(1170, 2532));
    capture->lastStream().die("display 5 disconnected");
    // Far longer than the three seconds after which extend mode would rebuild, so a rebuild would
    // have shown by now.
    advance(20s);
    EXPECT_EQ(logCount("stream stopped with error: display 5 disconnected"), 1);
    EXPECT_EQ(statusCount("Capture stopped: display 5 disconnected"), 1);
    EXPECT_EQ(capture->configurations.size(), 1u);
    EXPECT_EQ(logCount("capture died — rebuilding pipeline"), 0);
}

// The size of the virtual display comes from the hello, so nothing can be captured before it
// arrives.
TEST_F(CapturePipelineTest, ExtendWaitsForTheHelloAndCapturesItsVirtualDisplay)
{
    quality = StreamQuality::balanced;
    make(tcpTransport(), CaptureMode::extend);
    start();
    EXPECT_EQ(statusCount("Waiting for the device to connect…"), 1);
    EXPECT_TRUE(capture->configurations.empty());

    ready();
    receive(hello(1179, 2556));
    ASSERT_TRUE(startResult && *startResult);
    ASSERT_EQ(virtualDisplays->requested.size(), 1u);
    // 100 is the display the fake created, not the main display 5, and input is sent there as
    // well.
    EXPECT_EQ(lastConfiguration().displayID, 100u);
    // The size follows the rule of extendCaptureSize: 1179x2556 at balanced gives 882x1916.
    EXPECT_EQ(lastConfiguration().width, 882);
    EXPECT_EQ(lastConfiguration().height, 1916);
    EXPECT_EQ(statusCount("Extending to iPad (882\u00d71916)"), 1);
    EXPECT_EQ(injectorDisplays, std::vector<std::uint32_t>{100});
}

TEST_F(CapturePipelineTest, ExtendForASleepingReceiverSaysSo)
{
    // The last argument marks the receiver as asleep. That changes only which waiting status is
    // expected; the status names the endpoint because no hello has given a device name.
    make(tcpTransport(), CaptureMode::extend, true);
    start();
    EXPECT_EQ(statusCount(std::string(endpoint) + " is asleep — reconnects when it wakes…"), 1);
}

TEST_F(CapturePipelineTest, ExtendWaitsForAccessibility)
{
    accessibility = false;
    connectWithHello(CaptureMode::extend, hello(1170, 2532));
    EXPECT_EQ(statusCount("Extending — grant Accessibility for touch input"), 1);
    // The start stays pending although the hello has arrived; the check two seconds later
    // completes it.
    EXPECT_FALSE(startResult);
    accessibility = true;
    advance(2s);
    EXPECT_EQ(logCount("Accessibility permission granted — touch input live"), 1);
    EXPECT_TRUE(startResult && *startResult);
}

TEST_F(CapturePipelineTest, ExtendWithoutVirtualDisplaysFails)
{
    // Reset before connectWithHello makes the pipeline, because the pointer is copied into its
    // environment at that time.
    virtualDisplays.reset();
    connectWithHello(CaptureMode::extend, hello(1170, 2532));
    ASSERT_TRUE(startResult);
    ASSERT_FALSE(*startResult);
    EXPECT_EQ(startResult->error(), make_error_code(SenderError::virtualDisplaysUnavailable));
}

// The stream dies at 0 s, the first rebuild starts at 3 s and gives up at 17 s, and the second
// starts at 20 s and succeeds. A failed rebuild therefore does not end the attempts, but a running
// stream does.
TEST_F(CapturePipelineTest, DeadExtendStreamIsRebuiltEveryThreeSecondsUntilItRuns)
{
    connectWithHello(CaptureMode::extend, hello(1170, 2532));
    ASSERT_EQ(capture->configurations.size(), 1u);
    // The first rebuild uses up all eight creation attempts (14 s), the second one succeeds.
    virtualDisplays->failuresLeft = CapturePipeline::maxCreationAttempts;
    // Drops the records of the first start, so the counts below cover only the death and the
    // rebuilds.
    clearRecords();

    capture->lastStream().die("display 100 disconnected");
    run();
    EXPECT_EQ(statusCount("Capture stopped: display 100 disconnected"), 1);
    EXPECT_FALSE(pipeline->streamExists());
    EXPECT_EQ(virtualDisplays->alive, 1); // the dead display is released by the rebuild, not before

    // One millisecond short of the delay, then exactly on it, to pin the three seconds from both
    // sides.
    advance(2999ms);
    EXPECT_EQ(logCount("capture died — rebuilding pipeline"), 0);
    advance(1ms);
    EXPECT_EQ(logCount("capture died — rebuilding pipeline"), 1);
    EXPECT_EQ(logCount("reconfiguring for 1170x2532"), 1);
    advance(14s);
    const std::string failure = "CGVirtualDisplay creation failed";
    EXPECT_EQ(logCount("reconfigure failed: " + failure), 1);
    EXPECT_EQ(statusCount("Rotation failed: " + failure), 1);
    // The rebuild released the old display before trying to create a new one, so after its failure
    // none is left.
    EXPECT_EQ(virtualDisplays->alive, 0);

    advance(3s);
    EXPECT_EQ(logCount("capture died — rebuilding pipeline"), 2);
    EXPECT_TRUE(pipeline->streamExists());
    EXPECT_EQ(capture->configurations.size(), 2u);
    EXPECT_EQ(virtualDisplays->alive, 1);

    // Room for several more rounds; none may start while the stream runs.
    advance(30s);
    EXPECT_EQ(logCount("capture died — rebuilding pipeline"), 2);
}

TEST_F(CapturePipelineTest, StopEndsTheRebuildAttempts)
{
    connectWithHello(CaptureMode::extend, hello(1170, 2532));
    // More than the sixteen attempts two rebuilds can use, so none of them succeeds and the
    // retries would go on.
    virtualDisplays->failuresLeft = 100;
    capture->lastStream().die("gone");
    // The first rebuild runs from 3 s to 17 s and the second starts at 20 s, so at 21 s the stop
    // lands in the middle of its attempts.
    advance(3s + 14s + 3s + 1s); // one rebuild of eight attempts has failed, the second runs
    const int attempts = logCount("capture died — rebuilding pipeline");
    EXPECT_EQ(attempts, 2);
    sender->stop();
    // Longer than the rest of the second rebuild plus another three-second delay, so a third one
    // would have been logged.
    advance(30s);
    EXPECT_EQ(logCount("capture died — rebuilding pipeline"), attempts);
}

// Only one rebuild runs at a time. Sizes that arrive meanwhile are not queued one by one: when the
// rebuild ends, it makes one more pass for the latest size.
TEST_F(CapturePipelineTest, SizeChangesDuringARebuildFoldIntoOneMorePassForTheNewest)
{
    connectWithHello(CaptureMode::extend, hello(1170, 2532));
    ASSERT_EQ(virtualDisplays->requested.size(), 1u);
    auto& first = capture->lastStream();
    // Holds the rebuild in its first step, so that the next two sizes are certain to arrive while
    // it is still running.
    first.answerStops = false; // the rebuild waits for this stream to stop

    receive(hello(2532, 1170)); // rotated
    // Gives the size change time to be taken up, which the log line below confirms.
    advance(300ms);
    EXPECT_EQ(logCount("reconfiguring for 2532x1170"), 1);
    receive(hello(1000, 800));
    receive(hello(1200, 900));
    advance(300ms); // their own reconfigure calls return at once

    // Answers the stop that was held back. The rebuild for 2532x1170 then finishes, and the extra
    // pass follows in the same run.
    first.pendingDone();
    run();
    // The widths requested are 1170 for the start, 2532 for the rotation and 1200 for the extra
    // pass; 1000x800 was overtaken and is never built.
    ASSERT_EQ(virtualDisplays->requested.size(), 3u);
    EXPECT_EQ(virtualDisplays->requested[1].pixelsWide, 2532);
    EXPECT_EQ(virtualDisplays->requested[2].pixelsWide, 1200);
    EXPECT_EQ(logCount("reconfiguring for 1000x800"), 0);
    EXPECT_EQ(lastConfiguration().width, 1200);
    EXPECT_EQ(lastConfiguration().height, 900);
    // Each pass releases the display it replaces, so three requests leave one alive.
    EXPECT_EQ(virtualDisplays->alive, 1);
    EXPECT_EQ(encoderLog->destroyed, 2); // one per replaced pipeline
}

TEST_F(CapturePipelineTest, StopReleasesStreamEncoderAndVirtualDisplay)
{
    connectWithHello(CaptureMode::extend, hello(1170, 2532));
    // Taken before the stop, because the pipeline lets go of its stream and the test still wants
    // to count the calls on it.
    auto& stream = capture->lastStream();
    sender->stop();
    run();
    // Exactly once: the stop must not be sent to the same stream again during the release.
    EXPECT_EQ(stream.stopCalls, 1);
    EXPECT_FALSE(pipeline->streamExists());
    EXPECT_FALSE(pipeline->encoderExists());
    EXPECT_EQ(virtualDisplays->alive, 0);
}

} // namespace
} // namespace tarn::testing
