/*
 * Tests the overlay that sends pointer position and pointer picture to a receiver as JSON
 * messages. It runs on a virtual queue, reads a fake source at fixed periods, and its messages
 * land in `sent`. Tests change the source, let a period pass and compare the exact text. The first
 * half covers a source that has to be polled, the ToldOverlay tests one that reports changes,
 * where the polling may rest. Starting happens in the fixture's constructor, so the first position
 * has gone out before a test body begins.
 */
#include "session/cursor_overlay.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_ports.h"
#include "protocol/base64.h"
#include "runtime/virtual_time.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeCursorSource;

// The bytes are filler and no real PNG, as the overlay is judged here by size, hash and encoding
// alone. Every picture is 17 by 23 with its hot spot at 4, 4.
CursorImage arrow(std::size_t pngBytes, std::uint64_t hash)
{
    return {std::vector<std::byte>(pngBytes, std::byte{0x89}), 17, 23, 4, 4, hash};
}

struct Overlay : ::testing::Test {
    Overlay()
    {
        overlay->start(7);
        // Runs the first look, so `sent` already holds the starting position; tests that count
        // messages clear it first.
        time.runUntilIdle();
    }

    VirtualTime time;
    std::shared_ptr<Queue> queue = time.makeQueue("sender.video");
    std::shared_ptr<FakeCursorSource> source = std::make_shared<FakeCursorSource>();
    // Read through the port at the time it is asked, so a test can cut the connection by changing
    // it.
    bool connected = true;
    std::vector<std::string> sent;
    std::shared_ptr<CursorOverlay> overlay = std::make_shared<CursorOverlay>(CursorOverlay::Ports{
        .source = source,
        .queue = queue,
        .connectionReady = [this] { return connected; },
        .send = [this](std::string text) { sent.push_back(std::move(text)); },
    });

    void movePointer(double x, double y)
    {
        source->pointer = GlobalPoint{x, y};
        // Lets exactly one position look fall due, so a move gives at most one position message.
        time.advance(CursorOverlay::positionPeriod);
    }
};

TEST_F(Overlay, AStillPointerIsSentOnceAtOnce)
{
    EXPECT_THAT(sent, ElementsAre(R"({"type":"cursor","x":0.5000,"y":0.5000,"v":1})"));
    time.advance(1s);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_GT(source->locationReads, 100); // polled every 8 ms
}

struct MoveCase {
    double x;
    double y;
    const char* message; // nullptr: nothing sent
};

TEST_F(Overlay, SendsOnlyMovesBeyondTheThresholdAndLeavingAndComingBack)
{
    sent.clear();
    // The rows depend on their order, since a move is measured from the last position sent and not
    // from the last one seen. 0.7/1920 is 0.00036, under the threshold; 0.8/1920 is 0.00042, over
    // it. Measured from the unsent 960.7, the second row would stay silent.
    const std::vector<MoveCase> moves{
        {960.7, 540, nullptr},                                            // under 0.0004 of the width
        {960.8, 540, R"({"type":"cursor","x":0.5004,"y":0.5000,"v":1})"}, // just beyond
        {1920, 540, R"({"type":"cursor","v":0})"},                         // the right edge is outside
        {2500, 100, nullptr},                                              // still outside: silent
        {960.8, 540, R"({"type":"cursor","x":0.5004,"y":0.5000,"v":1})"}, // back at the same point
        {0, 0, R"({"type":"cursor","x":0.0000,"y":0.0000,"v":1})"},       // the left edge is inside
        {0, -1, R"({"type":"cursor","v":0})"},
    };
    for (const MoveCase& move : moves) {
        sent.clear();
        movePointer(move.x, move.y);
        if (move.message == nullptr) {
            EXPECT_THAT(sent, IsEmpty()) << move.x << "," << move.y;
        } else {
            EXPECT_THAT(sent, ElementsAre(move.message)) << move.x << "," << move.y;
        }
    }
}

TEST_F(Overlay, NormalisesToADisplayBesideTheMainOne)
{
    source->bounds = {1920, 0, 390, 844};
    overlay->start(7);
    sent.clear();
    // Positions are global, so the display's origin is taken off before dividing: 195/390 is 0.5
    // and 211/844 is 0.25.
    movePointer(1920 + 195, 211);
    EXPECT_THAT(sent, ElementsAre(R"({"type":"cursor","x":0.5000,"y":0.2500,"v":1})"));
}

TEST_F(Overlay, FollowsTheDisplayWhenItMovesUnderAStillPointer)
{
    sent.clear();
    // The pointer stays at x 960, which is now the left edge and gives 0. After the next change it
    // lies left of the display and is reported as hidden.
    source->bounds = {960, 0, 1920, 1080}; // moved right by half its width, between two ticks
    time.advance(CursorOverlay::positionPeriod);
    EXPECT_THAT(sent, ElementsAre(R"({"type":"cursor","x":0.0000,"y":0.5000,"v":1})"));
    source->bounds = {1920, 0, 1920, 1080}; // now beside the pointer
    time.advance(CursorOverlay::positionPeriod);
    EXPECT_THAT(sent, ElementsAre(R"({"type":"cursor","x":0.0000,"y":0.5000,"v":1})", R"({"type":"cursor","v":0})"));
}

TEST_F(Overlay, NothingIsSentWhileDisconnectedAndBothGoOutAgainOnANewConnection)
{
    source->image = arrow(100, 1);
    time.advance(CursorOverlay::imagePeriod);
    ASSERT_EQ(sent.size(), 2u);
    connected = false;
    sent.clear();
    movePointer(10, 10);
    time.advance(1s);
    EXPECT_THAT(sent, IsEmpty());

    connected = true;
    // Forgets what was last sent, so position and picture go out again although the picture has
    // not changed. The position is the one reached while disconnected: 10/1920 is 0.0052 and
    // 10/1080 is 0.0093.
    overlay->resetSent();
    time.advance(CursorOverlay::imagePeriod);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], R"({"type":"cursor","x":0.0052,"y":0.0093,"v":1})");
    EXPECT_THAT(sent[1], ::testing::StartsWith(R"({"type":"cursorImg",)"));
}

TEST_F(Overlay, SendsThePictureWithItsSizeAndHotSpotOnlyWhenItChanged)
{
    source->bounds = {0, 0, 1728, 1117};
    overlay->start(7);
    time.runUntilIdle();
    sent.clear();
    const CursorImage image = arrow(100, 42);
    source->image = image;
    time.advance(CursorOverlay::imagePeriod);
    // The size is relative to the display, the hot spot to the picture: 17/1728 is 0.00984,
    // 23/1117 is 0.02059, 4/17 is 0.235 and 4/23 is 0.174.
    EXPECT_THAT(sent, ElementsAre(R"({"type":"cursorImg","nw":0.00984,"nh":0.02059,"ax":0.235,"ay":0.174,"png":")" +
                                  base64(image.png) + R"("})"));
    time.advance(1s);
    EXPECT_EQ(sent.size(), 1u); // unchanged

    source->image = arrow(120, 43);
    time.advance(CursorOverlay::imagePeriod);
    EXPECT_EQ(sent.size(), 2u);
    source->bounds.width = 1512; // a new display size sends the same picture again
    time.advance(CursorOverlay::imagePeriod);
    // Counts pictures only, because the narrower display also changes the normalised position and
    // so sends a position message.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& text) { return text.starts_with(R"({"type":"cursorImg")"); }),
              3);
}

TEST_F(Overlay, APictureTooLargeIsNeverSentAndTheLastOneIsNotRepeated)
{
    source->image = arrow(CursorOverlay::largestImage, 1);
    time.advance(CursorOverlay::imagePeriod);
    sent.clear();
    // One byte over the limit. A whole second of looks sends neither this picture nor the previous
    // one in its place.
    source->image = arrow(CursorOverlay::largestImage + 1, 2);
    time.advance(1s);
    EXPECT_THAT(sent, IsEmpty());
    source->image = arrow(100, 3); // a smaller one goes out at the next look
    time.advance(CursorOverlay::imagePeriod);
    EXPECT_EQ(sent.size(), 1u);
}

// A source that tells of changes lets the looks rest while nothing changes; the messages are the
// same as when it is looked at all the time.
struct ToldOverlay : Overlay {
    ToldOverlay()
    {
        // The base constructor has already started the overlay on a source that tells nothing, so
        // it is started again with the setting on.
        source->tellsChanges = true;
        overlay->start(7);
        time.runUntilIdle();
        sent.clear();
    }
};

TEST_F(ToldOverlay, AStillPointerRestsTheLooksAndNewsWakesThemAtOnce)
{
    time.advance(CursorOverlay::positionPeriod * CursorOverlay::quietTicks);
    // Counted from the end of the quiet ticks, when the rest begins. Ten seconds allow ten looks
    // and one more at the boundary.
    const int beforeRest = source->locationReads;
    time.advance(10s);
    EXPECT_LE(source->locationReads - beforeRest, 11) << "once a second while resting";
    EXPECT_THAT(sent, IsEmpty());

    source->move(960.8, 540);
    // The clock does not move here, so the message can only come from the source's news and not
    // from a timed look.
    time.runUntilIdle();
    EXPECT_THAT(sent, ElementsAre(R"({"type":"cursor","x":0.5004,"y":0.5000,"v":1})")) << "at once, not after a rest";
    // And looked at every 8 ms again while it moves.
    sent.clear();
    for (int step = 1; step <= 5; ++step) {
        source->move(960.8 + step * 10, 540);
        time.advance(CursorOverlay::positionPeriod);
    }
    EXPECT_EQ(sent.size(), 5u);
}

TEST_F(ToldOverlay, ARestingLookStillFindsADisplayThatMovedUnderTheStillPointer)
{
    time.advance(CursorOverlay::positionPeriod * CursorOverlay::quietTicks);
    // Only the bounds are changed and the source tells nothing, so this depends on the slow look
    // that goes on during a rest.
    source->bounds = {1920, 0, 1920, 1080};
    time.advance(CursorOverlay::restingPeriod);
    EXPECT_THAT(sent, ElementsAre(R"({"type":"cursor","v":0})"));
}

TEST_F(ToldOverlay, ANewConnectionGetsPositionAndPictureAtOnceAfterARest)
{
    source->image = arrow(100, 1);
    time.advance(5s);
    sent.clear();
    overlay->resetSent();
    // No time passes, so both messages show that resetSent itself wakes the resting overlay.
    time.runUntilIdle();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], R"({"type":"cursor","x":0.5000,"y":0.5000,"v":1})");
    EXPECT_THAT(sent[1], ::testing::StartsWith(R"({"type":"cursorImg",)"));
}

TEST_F(ToldOverlay, StopLetsGoOfTheWatch)
{
    EXPECT_EQ(source->liveWatches, 1);
    overlay->start(7);
    EXPECT_EQ(source->liveWatches, 1) << "one watch for the overlay's life";
    overlay->stop();
    EXPECT_EQ(source->liveWatches, 0);
}

TEST_F(Overlay, StopEndsBothTicks)
{
    overlay->stop();
    sent.clear();
    source->image = arrow(100, 1);
    const int reads = source->locationReads;
    movePointer(10, 10);
    time.advance(1s);
    EXPECT_THAT(sent, IsEmpty());
    EXPECT_EQ(source->locationReads, reads);
    // No timer may be left behind: a tick that scheduled itself again after stop() would show
    // here.
    EXPECT_EQ(time.pendingCount(), 0u);
}

} // namespace
} // namespace tarn
