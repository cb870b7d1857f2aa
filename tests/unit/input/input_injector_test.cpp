/*
 * Checks how remote touches, scrolls, keys and text become input events on one display. The tests
 * call an InputInjector, which asks the event sink for the display's bounds and for trust, and
 * posts moves, buttons, keys and text to it; the recording sink keeps them in lists that are
 * compared in order. The injector remembers between calls whether the button is down, the last
 * point and the scroll left over, so the order of the steps in a case matters.
 */
#include "input/input_injector.h"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/remote_input.h"
#include "support/log_capture.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::uint32_t mainDisplay = 1;

// Records every event as one readable line.
class RecordedEvents final : public InputEvents {
public:
    bool trusted() const override { return isTrusted; }
    DesktopRect displayBounds(std::uint32_t displayID) override
    {
        // Lets a test see that the bounds are read for each touch and not kept from the first.
        ++boundsReads;
        const auto found = displays.find(displayID);
        // A display that is gone has an empty rectangle, which maps its points to 0, 0.
        return found == displays.end() ? DesktopRect{} : found->second;
    }
    void movePointer(int x, int y) override { calls.push_back(fmt::format("move {} {}", x, y)); }
    void button(int button, bool pressed) override
    {
        calls.push_back(fmt::format("{} {}", pressed ? "press" : "release", button));
    }
    void strokeKey(std::uint32_t keysym, std::uint32_t modifier) override
    {
        calls.push_back(fmt::format("key {:#x} {:#x}", keysym, modifier));
    }
    void typeCharacters(std::u32string characters) override { typed.push_back(std::move(characters)); }
    bool scrollSmoothly(double dx, double dy) override
    {
        // Nothing is recorded when the answer is false: the injector then turns the same scroll
        // into wheel clicks.
        if (smooth) {
            calls.push_back(fmt::format("smooth {} {}", dx, dy));
        }
        return smooth;
    }

    bool isTrusted = true;
    bool smooth = false; // whether the desktop scrolls smoothly
    // A main display 1512 × 982 pixels at the desktop's origin.
    std::map<std::uint32_t, DesktopRect> displays{{mainDisplay, {0, 0, 1512, 982}}};
    int boundsReads = 0;
    std::vector<std::string> calls;
    std::vector<std::u32string> typed;
};

struct Injector : ::testing::Test {
    // Must stay before the injector, which is built from it.
    std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
    InputInjector injector{events, mainDisplay};
};

struct TouchStep {
    const char* phase;
    double x;
    double y;
};

struct PhaseCase {
    const char* name;
    std::vector<TouchStep> steps;
    std::vector<std::string> events;
    bool downAfter;
};

class PhaseTable : public Injector, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(PhaseTable, PostsTheEventsOfEachPhase)
{
    // One injector takes all steps of a case, so a later phase depends on the earlier ones:
    // "ended" releases only after a "began".
    for (const TouchStep& step : GetParam().steps) {
        injector.touch(step.phase, step.x, step.y);
    }
    EXPECT_THAT(events->calls, ElementsAreArray(GetParam().events));
    EXPECT_EQ(injector.isButtonDown(), GetParam().downAfter);
}

// On the 1512 × 982 display fractions are cut, not rounded: 0.3 × 1512 = 453.6 gives 453. A 1
// would give 1512, 982, one past the end, and is held to 1511, 981. A touch that ends moves to its
// point before releasing, so a drag stops where the finger left.
INSTANTIATE_TEST_SUITE_P(
    Touches, PhaseTable,
    ::testing::Values(
        PhaseCase{"TapPressesAndReleases",
                  {{"began", 0.5, 0.5}, {"ended", 0.5, 0.5}},
                  {"move 756 491", "press 1", "move 756 491", "release 1"},
                  false},
        PhaseCase{"DragMovesWithTheButtonDown",
                  {{"began", 0.1, 0.1}, {"moved", 0.2, 0.1}, {"ended", 0.3, 0.1}},
                  {"move 151 98", "press 1", "move 302 98", "move 453 98", "release 1"},
                  false},
        PhaseCase{"MovedBeforeBeganOnlyMoves", {{"moved", 0.5, 0.5}}, {"move 756 491"}, false},
        PhaseCase{"SecondEndedPostsNothing",
                  {{"began", 0.5, 0.5}, {"ended", 0.5, 0.5}, {"ended", 0.6, 0.6}},
                  {"move 756 491", "press 1", "move 756 491", "release 1"},
                  false},
        PhaseCase{"CancelledReleases",
                  {{"began", 0.5, 0.5}, {"cancelled", 0.5, 0.5}},
                  {"move 756 491", "press 1", "move 756 491", "release 1"},
                  false},
        PhaseCase{"CancelledWhileUpPostsNothing", {{"cancelled", 0.5, 0.5}}, {}, false},
        PhaseCase{"UnknownPhasesPostNothing", {{"", 0.5, 0.5}, {"Began", 0.5, 0.5}}, {}, false},
        PhaseCase{"PointsOutsideTheUnitSquareAreIgnored",
                  {{"began", 1.0000001, 0.5}, {"began", 0.5, -0.1}, {"began", std::nan(""), 0.5}},
                  {},
                  false},
        PhaseCase{"TheFarEdgesLandOnTheLastPixel", {{"began", 1, 1}}, {"move 1511 981", "press 1"}, true}),
    [](const ::testing::TestParamInfo<PhaseCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(Injector, LastPointFollowsEveryValidTouchWhateverItsPhase)
{
    injector.touch("began", 0.5, 0.5);
    EXPECT_EQ(injector.lastPoint(), (GlobalPoint{756, 491}));
    injector.touch("Began", 0.25, 0.5); // ignored phase, point still taken
    EXPECT_EQ(injector.lastPoint(), (GlobalPoint{378, 491}));
    injector.touch("moved", std::nan(""), 0.5); // invalid point: unchanged
    EXPECT_EQ(injector.lastPoint(), (GlobalPoint{378, 491}));
}

TEST_F(Injector, MapsPointsOntoADisplayBesideTheMainOne)
{
    events->displays[2] = {1512, 0, 390, 844};
    InputInjector beside{events, 2};
    beside.touch("began", 1, 1);
    // lastPoint keeps the mapped edge, 1512 + 390 = 1902, while the posted move is held to the
    // last pixel, 1901.
    EXPECT_EQ(beside.lastPoint(), (GlobalPoint{1902, 844}));
    EXPECT_THAT(events->calls, ElementsAre("move 1901 843", "press 1"));
    beside.liftButton();
}

TEST_F(Injector, EachTouchLandsWhereTheDisplayIsNow)
{
    injector.touch("began", 0.5, 0.5);
    // Half of the new size from the new corner: 1920 + 500 = 2420 and 100 + 400 = 500.
    events->displays[mainDisplay] = {1920, 100, 1000, 800}; // moved and resized during the drag
    injector.touch("moved", 0.5, 0.5);
    events->displays.erase(mainDisplay); // gone: its points map to the origin
    // The button is released although the display is gone; otherwise it would stay held.
    injector.touch("ended", 0.5, 0.5);
    EXPECT_THAT(events->calls, ElementsAre("move 756 491", "press 1", "move 2420 500", "move 0 0", "release 1"));
    EXPECT_EQ(injector.lastPoint(), (GlobalPoint{0, 0}));
    EXPECT_EQ(events->boundsReads, 3);
}

TEST_F(Injector, LiftButtonReleasesOnceAndOnlyAHeldButton)
{
    injector.liftButton();
    EXPECT_THAT(events->calls, IsEmpty());
    injector.touch("began", 0.5, 0.5);
    injector.liftButton();
    injector.liftButton();
    // The button is already up, so this end posts neither a move nor a second release.
    injector.touch("ended", 0.5, 0.5);
    EXPECT_THAT(events->calls, ElementsAre("move 756 491", "press 1", "release 1"));
}

TEST_F(Injector, DestroyingAnInjectorReleasesItsHeldButton)
{
    {
        // The release comes when this injector goes out of scope; the fixture's own one has
        // pressed nothing.
        events->displays[3] = {0, 0, 100, 100};
        InputInjector replaced{events, 3};
        replaced.touch("began", 0.5, 0.5);
    }
    EXPECT_THAT(events->calls, ElementsAre("move 50 50", "press 1", "release 1"));
}

struct ScrollCase {
    const char* name;
    std::vector<std::pair<double, double>> steps; // (dx, dy)
    std::vector<std::string> events;
};

class ScrollTable : public Injector, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollTable, TurnsPixelsIntoWheelClicks)
{
    for (const auto& [dx, dy] : GetParam().steps) {
        injector.scroll(dx, dy);
    }
    std::vector<std::string> expected;
    // Each click is a press and a release of the wheel's button number, so a case lists just the
    // numbers.
    for (const std::string& click : GetParam().events) {
        expected.push_back("press " + click);
        expected.push_back("release " + click);
    }
    EXPECT_THAT(events->calls, ElementsAreArray(expected));
}

// At 40 pixels a click, 50 gives one and leaves 10, and 30 more makes the second. After 39, a
// scroll of -39 drops the carry and starts anew, and -1 more reaches -40 for one click the other
// way. 600 pixels are 15 clicks; the empty second message lets out anything the first held back. A
// NaN on one axis discards the message, the valid 40 on the other too.
INSTANTIATE_TEST_SUITE_P(
    Scrolls, ScrollTable,
    ::testing::Values(ScrollCase{"OneClickPerFortyPixels", {{0, 40}}, {"4"}},
                      ScrollCase{"NegativeScrollsTheOtherWay", {{0, -80}}, {"5", "5"}},
                      ScrollCase{"HorizontalUsesSixAndSeven", {{40, 0}, {-40, 0}}, {"6", "7"}},
                      ScrollCase{"SlowScrollsAddUp", {{0, 15}, {0, 15}, {0, 15}}, {"4"}},
                      ScrollCase{"TheRemainderCarries", {{0, 50}, {0, 30}}, {"4", "4"}},
                      ScrollCase{"AReversalDropsTheCarry", {{0, 39}, {0, -39}, {0, -1}}, {"5"}},
                      ScrollCase{"AFastScrollIsBoundedButNotCut",
                                 {{0, 600}, {0, 0.0}},
                                 {"4", "4", "4", "4", "4", "4", "4", "4", "4", "4", "4", "4", "4", "4", "4"}},
                      ScrollCase{"BeyondTheLimitsIsIgnored", {{0, 100001}, {std::nan(""), 40}}, {}},
                      ScrollCase{"BothAxesInOneMessage", {{-40, 40}}, {"4", "7"}}),
    [](const ::testing::TestParamInfo<ScrollCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(Injector, ADesktopThatScrollsSmoothlyGetsThePixelsAsTheyCameAndNoWheelClicks)
{
    events->smooth = true;
    // 15 pixels are less than a wheel click and still go out at once, as nothing is added up here.
    injector.scroll(0, 15);
    injector.scroll(-2.5, 600);
    injector.scroll(0, 100001);
    injector.scroll(std::nan(""), 1);
    EXPECT_THAT(events->calls, ElementsAre("smooth 0 15", "smooth -2.5 600")) << "the same limits hold";
}

TEST(WheelAccumulator, CarriesAtMostOneMessageWorthBeyondWhatItPosts)
{
    WheelAccumulator wheel;
    // 100000 pixels would be 2500 clicks. One message posts the maximum and the carry is cut to as
    // much again, so an empty message posts that rest and the next finds nothing.
    EXPECT_EQ(wheel.add(100000), WheelAccumulator::maxClicksPerMessage);
    EXPECT_EQ(wheel.carried(), WheelAccumulator::maxClicksPerMessage * WheelAccumulator::pixelsPerClick);
    EXPECT_EQ(wheel.add(0), WheelAccumulator::maxClicksPerMessage);
    EXPECT_EQ(wheel.add(0), 0);
}

TEST(KeyStrokes, EveryNamedKeyHasItsKeysymAndShortcutsHoldControl)
{
    const std::vector<std::pair<RemoteKey, KeyStroke>> table{
        {RemoteKey::backspace, {0xff08, 0}},   {RemoteKey::enter, {0xff0d, 0}},
        {RemoteKey::tab, {0xff09, 0}},         {RemoteKey::escape, {0xff1b, 0}},
        {RemoteKey::left, {0xff51, 0}},        {RemoteKey::right, {0xff53, 0}},
        {RemoteKey::up, {0xff52, 0}},          {RemoteKey::down, {0xff54, 0}},
        {RemoteKey::selectAll, {'a', 0xffe3}}, {RemoteKey::copy, {'c', 0xffe3}},
        {RemoteKey::paste, {'v', 0xffe3}},     {RemoteKey::undo, {'z', 0xffe3}},
    };
    // Fails when a key is added to allRemoteKeys without a row here.
    ASSERT_EQ(table.size(), allRemoteKeys.size());
    for (const auto& [key, stroke] : table) {
        EXPECT_EQ(keyStrokeOf(key), stroke) << text(key);
    }
}

TEST_F(Injector, PressKeyStrokesTheKeyWithItsModifier)
{
    injector.pressKey(RemoteKey::selectAll);
    injector.pressKey(RemoteKey::enter);
    EXPECT_THAT(events->calls, ElementsAre("key 0x61 0xffe3", "key 0xff0d 0x0"));
}

TEST_F(Injector, TypesTextInChunksThatNeverSplitACharacter)
{
    injector.typeText(std::string(45, 'a'));
    EXPECT_THAT(events->typed, ElementsAre(std::u32string(20, U'a'), std::u32string(20, U'a'), std::u32string(5, U'a')));

    events->typed.clear();
    // 19 units, then a family emoji of 11 units (7 code points) that would overflow the chunk.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    // Length counts in UTF-16 units: the four emoji take 2 each and the three joiners 1 each, so
    // 11. 19 + 11 passes the 20 of a chunk, so the family opens the next one whole, and é, 你 and
    // its accent bring that to 14.
    injector.typeText(std::string(19, 'x') + family + "é你\u0301");
    EXPECT_THAT(events->typed, ElementsAre(std::u32string(19, U'x'),
                                           U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466é你\u0301"));
}

TEST_F(Injector, RefusedTextIsNotTypedAtAll)
{
    injector.typeText("");
    // The length is given because the string would otherwise end at the zero byte and be a plain
    // "a".
    injector.typeText(std::string("a\0b", 3));
    injector.typeText(std::string(4097, 'a'));
    injector.typeText("\xff\xfe");
    EXPECT_THAT(events->typed, IsEmpty());
    injector.typeText(std::string(4096, 'a'));
    // 4096 letters are still taken and make 204 full chunks and one of 16; one letter more is
    // refused whole.
    EXPECT_EQ(events->typed.size(), 4096u / 20 + 1);
}

TEST_F(Injector, WithoutTrustTextAndKeysAreDroppedButPointerEventsPosted)
{
    // The sink would record whatever it is given, so the missing text and key show that the
    // injector itself held them back.
    events->isTrusted = false;
    injector.typeText("hello");
    injector.pressKey(RemoteKey::enter);
    injector.touch("began", 0, 0);
    injector.scroll(0, 40);
    EXPECT_THAT(events->typed, IsEmpty());
    EXPECT_THAT(events->calls, ElementsAre("move 0 0", "press 1", "press 4", "release 4"));
    injector.liftButton();
}

TEST(PromptForAccessibility, LogsOnlyWhenInputCannotBePosted)
{
    test::LogCapture log;
    RecordedEvents events;
    EXPECT_TRUE(InputInjector::promptForAccessibility(events));
    // The first call, made while trusted, must log nothing, since the list below has a single
    // line.
    events.isTrusted = false;
    EXPECT_FALSE(InputInjector::promptForAccessibility(events));
    EXPECT_THAT(log.lines(), ElementsAre("Accessibility permission missing — prompt requested"));
}

} // namespace
} // namespace tarn
