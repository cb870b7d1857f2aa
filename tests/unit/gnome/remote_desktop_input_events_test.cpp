/*
 * Checks how pointer, scroll, key and text input reaches Mutter's remote desktop session, using a
 * fake session that records its calls as lines of text and a clock that the tests move by hand.
 * The fixture builds the events object, runs the session's start-up and clears the record, so a
 * test sees just its own calls. A test posts input, runs the queue or advances the time, then
 * compares the recorded lines and their order. Text that the layout lacks goes through the
 * clipboard, so those tests also follow the offers, the reads and the return of the former
 * content.
 */
#include "platform/linux/gnome/remote_desktop_input_events.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/gnome/remote_desktop_clipboard.h"
#include "runtime/virtual_time.h"
#include "support/log_capture.h"
#include "unit/gnome/fake_remote_desktop.h"

namespace tarn::gnome {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using test::FakeRemoteDesktop;

// The five waits are handed to the events object in this order. Tests stop 1 ns before one runs
// out and then step over it, so a deadline is checked from both sides.
constexpr auto afterStart = 300ms;
constexpr auto afterFirstMotion = 500ms;
constexpr auto buttonAfterMotion = 50ms;
constexpr auto pasteTimeout = 1s;
constexpr auto afterPaste = 250ms;
const std::string utf8Text = "text/plain;charset=utf-8";

// Layouts compiled from the system's xkb data; `current` may be switched by a test.
class Layouts final : public KeyboardLayouts {
public:
    explicit Layouts(const char* name) : layout(*KeyboardLayout::compile({name, {}, {}})) {}
    std::shared_ptr<const KeyboardLayout> current() override { return layout; }
    std::shared_ptr<const KeyboardLayout> latin() override { return us; }
    std::shared_ptr<const KeyboardLayout> layout;
    std::shared_ptr<const KeyboardLayout> us = *KeyboardLayout::compile({"us", {}, {}});
};

// A session started at uptime zero, on a stream of a monitor right of a 1920-pixel one, at
// scale 2: 1280 × 800 desktop pixels, 2560 × 1600 stream pixels.
struct RemoteDesktopInput : ::testing::Test {
    explicit RemoteDesktopInput(const char* layout = "us") : layouts(std::make_shared<Layouts>(layout))
    {
        fake->owner = FakeRemoteDesktop::Owner{"editor", {{utf8Text, "before"}, {"text/html", "<b>before</b>"}}};
        events = makeRemoteDesktopInputEvents(fake, layouts, time.makeQueue("input"), time.clock(), stream, 0ns,
                                              {afterStart, afterFirstMotion, buttonAfterMotion, pasteTimeout, afterPaste});
        // 800 ms: the start wait, then the wait after the first motion. Until then input is held
        // back. The start-up calls are dropped afterwards, since the exact lists in the tests do
        // not name them.
        time.advance(afterStart + afterFirstMotion);
        fake->calls.clear();
    }

    // The last offer the session made.
    std::string lastOffer() const
    {
        for (auto call = fake->calls.rbegin(); call != fake->calls.rend(); ++call) {
            if (call->starts_with("offer")) {
                return *call;
            }
        }
        return {};
    }

    // Runs what is due and what it schedules, until nothing is pending within the paste timeout.
    void settle()
    {
        time.runUntilIdle();
        // Running one timer may set the next, as the end of a paste starts the wait before the
        // clipboard is given back, so the loop goes on until the chain is done.
        while (time.advanceToNext(pasteTimeout)) {
        }
    }

    std::u32string typed(std::u32string text)
    {
        // The field keeps what earlier calls typed: after 你 and then 好, the second call returns
        // 你好. A test that loops has to clear the field between rounds.
        events->typeCharacters(std::move(text));
        settle();
        return fake->field;
    }

    // Declared first so that it is destroyed last: the events object, which works on a queue and a
    // clock made from it, goes before it.
    VirtualTime time;
    std::shared_ptr<FakeRemoteDesktop> fake = std::make_shared<FakeRemoteDesktop>();
    std::shared_ptr<Layouts> layouts;
    // Display 7, starting at desktop x 1920; 2560 / 1280 gives two stream pixels for each desktop
    // pixel.
    RemoteDesktopStream stream{"/org/gnome/Mutter/ScreenCast/Stream/u1", 7, {1920, 0, 1280, 800}, 2560, 1600, 2};
    std::shared_ptr<InputEvents> events;
};

TEST_F(RemoteDesktopInput, MovesThePointerInTheStreamsPixels)
{
    // Desktop points lose the monitor's origin and are then doubled: x 2560 becomes (2560 - 1920)
    // × 2 = 1280, and the last pixel 3199, 799 becomes 2558, 1598, still inside the 2560 × 1600
    // stream.
    events->movePointer(1920, 0);
    events->movePointer(2560, 400);
    events->movePointer(3199, 799);
    time.runUntilIdle();
    EXPECT_THAT(fake->calls, ElementsAre("motion /org/gnome/Mutter/ScreenCast/Stream/u1 0 0",
                                         "motion /org/gnome/Mutter/ScreenCast/Stream/u1 1280 800",
                                         "motion /org/gnome/Mutter/ScreenCast/Stream/u1 2558 1598"));
}

TEST_F(RemoteDesktopInput, NamesItsOwnDisplayOnly)
{
    EXPECT_EQ(events->displayBounds(7), (DesktopRect{1920, 0, 1280, 800}));
    EXPECT_EQ(events->displayBounds(8), DesktopRect{});
    EXPECT_TRUE(events->trusted());
}

// The monitor is at scale 2: the receiver's pixels become half as many logical ones, turned
// towards the end of the content. A pause ends the gesture.
TEST_F(RemoteDesktopInput, ScrollsSmoothlyInLogicalPixelsAndEndsTheGestureAfterAPause)
{
    // Halved and with the sign turned: 10, 40 goes as -5, -20, and -3, -1 as 1.5, 0.5.
    EXPECT_TRUE(events->scrollSmoothly(10, 40));
    time.advance(100ms);
    EXPECT_TRUE(events->scrollSmoothly(-3, -1));
    // The pause counts from the last step: 149 ms after it, which is 249 ms after the first, the
    // gesture is still open, and 1 ms more ends it.
    time.advance(149ms);
    EXPECT_THAT(fake->calls, ElementsAre("smooth -5 -20", "smooth 1.5 0.5")) << "one gesture while the steps keep coming";
    time.advance(1ms);
    EXPECT_THAT(fake->calls, ElementsAre("smooth -5 -20", "smooth 1.5 0.5", "smooth 0 0 finish"));

    fake->calls.clear();
    events->scrollSmoothly(0, 2);
    time.advance(1s);
    EXPECT_THAT(fake->calls, ElementsAre("smooth 0 -1", "smooth 0 0 finish")) << "a new gesture, ended once";
}

TEST_F(RemoteDesktopInput, AGestureStillOpenWhenTheInputGoesIsEnded)
{
    events->scrollSmoothly(0, 2);
    time.runUntilIdle();
    // No time passes in this test, so the finish comes from dropping the object and not from the
    // 150 ms pause. The queue still has to run for it to go out.
    events.reset();
    time.runUntilIdle();
    EXPECT_THAT(fake->calls, ElementsAre("smooth 0 -1", "smooth 0 0 finish"));
}

struct ButtonCase {
    int button;
    bool pressed;
    std::vector<std::string> calls;
};

class ButtonTable : public RemoteDesktopInput, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonTable, SendsEvdevButtonsAndScrollSteps)
{
    events->button(GetParam().button, GetParam().pressed);
    time.runUntilIdle();
    EXPECT_THAT(fake->calls, ElementsAreArray(GetParam().calls));
}

// Button 3 goes as 0x111 and 2 as 0x112, so the codes do not follow the order of the numbers.
// Releasing the wheel sends nothing, or one click would scroll twice, and a number without a
// mapping, such as 42, is dropped.
INSTANTIATE_TEST_SUITE_P(
    Buttons, ButtonTable,
    ::testing::Values(ButtonCase{PointerButton::left, true, {"button 0x110 down"}},
                      ButtonCase{PointerButton::left, false, {"button 0x110 up"}},
                      ButtonCase{3, true, {"button 0x111 down"}}, ButtonCase{2, true, {"button 0x112 down"}},
                      // A wheel click is one step, sent when the button goes down.
                      ButtonCase{PointerButton::wheelUp, true, {"axis vertical -1"}},
                      ButtonCase{PointerButton::wheelUp, false, {}},
                      ButtonCase{PointerButton::wheelDown, true, {"axis vertical 1"}},
                      ButtonCase{PointerButton::wheelLeft, true, {"axis horizontal -1"}},
                      ButtonCase{PointerButton::wheelRight, true, {"axis horizontal 1"}},
                      ButtonCase{42, true, {}}),
    [](const auto& testCase) {
        return fmt::format("Button{}{}", testCase.param.button, testCase.param.pressed ? "Down" : "Up");
    });

TEST_F(RemoteDesktopInput, ButtonsWaitAfterAMotionSentTwiceAndKeepTheirOrder)
{
    // A tap with a drag: the motion before each button goes again once taken, and the button
    // follows a frame's wait after that.
    const std::string first = "motion /org/gnome/Mutter/ScreenCast/Stream/u1 160 200";
    const std::string second = "motion /org/gnome/Mutter/ScreenCast/Stream/u1 180 200";
    events->movePointer(2000, 100);
    events->button(PointerButton::left, true);
    events->movePointer(2010, 100);
    events->button(PointerButton::left, false);
    time.runUntilIdle();
    // The second motion is not sent yet: it stays behind the button, so the press still lands at
    // the first point.
    EXPECT_THAT(fake->calls, ElementsAre(first, first));
    time.advance(buttonAfterMotion - 1ns);
    EXPECT_EQ(fake->calls.size(), 2u);
    time.advance(1ns);
    EXPECT_THAT(fake->calls, ElementsAre(first, first, "button 0x110 down", second, second));
    time.advance(buttonAfterMotion);
    EXPECT_EQ(fake->calls.back(), "button 0x110 up");
}

TEST_F(RemoteDesktopInput, AButtonWaitsUntilTheCompositorHasTakenTheMotion)
{
    // The fake now keeps each motion's completion for the test to call, like a compositor slow to
    // take it. Ten seconds without one bring neither the repeat nor the button, so no timeout
    // stands in for the answer in that span.
    fake->holdMotions = true;
    events->movePointer(2000, 100);
    events->button(PointerButton::left, true);
    time.advance(10s);
    ASSERT_EQ(fake->calls.size(), 1u);
    fake->unhandledMotions.at(0)();
    time.advance(10s);
    ASSERT_EQ(fake->calls.size(), 2u); // the same motion again
    fake->unhandledMotions.at(1)();
    // The 50 ms start when the repeated motion is taken, not when it was sent.
    time.advance(buttonAfterMotion - 1ns);
    EXPECT_EQ(fake->calls.size(), 2u);
    time.advance(1ns);
    EXPECT_EQ(fake->calls.back(), "button 0x110 down");
}

TEST(RemoteDesktopInputStart, WaitsForTheFirstMotionToBeTakenHoweverLongThatTakes)
{
    VirtualTime time;
    auto fake = std::make_shared<FakeRemoteDesktop>();
    fake->holdMotions = true;
    auto events = makeRemoteDesktopInputEvents(fake, std::make_shared<Layouts>("us"), time.makeQueue("input"),
                                               time.clock(), {"/s", 1, {0, 0, 100, 50}, 200, 100}, 0ns,
                                               {afterStart, afterFirstMotion, buttonAfterMotion, pasteTimeout, afterPaste});
    events->strokeKey(Keysym::latinA, 0);
    time.advance(afterStart + 10s);
    // The four are the clipboard, the centring motion, and Control down and up. The `a` is still
    // held, since its wait begins when the motion is taken.
    EXPECT_EQ(fake->calls.size(), 4u);
    fake->unhandledMotions.front()();
    time.advance(afterFirstMotion);
    EXPECT_THAT(fake->calls, ElementsAre("enable clipboard", "motion /s 100 50", "keysym 0xffe3 down",
                                         "keysym 0xffe3 up", "keysym 0x61 down", "keysym 0x61 up"));
}

TEST_F(RemoteDesktopInput, ScrollStepsAndKeysDoNotWaitForTheMotion)
{
    events->movePointer(2000, 100);
    events->button(PointerButton::wheelDown, true);
    events->strokeKey(Keysym::returnKey, 0);
    time.runUntilIdle();
    // The motion once, the wheel step, and the key down and up. A wheel step does not bring the
    // repeated motion that a real button does.
    EXPECT_EQ(fake->calls.size(), 4u);
}

TEST(RemoteDesktopInputStart, MovesThePointerToTheCentreAndHoldsEverythingUntilTheSessionHasSettled)
{
    VirtualTime time;
    auto fake = std::make_shared<FakeRemoteDesktop>();
    auto events = makeRemoteDesktopInputEvents(fake, std::make_shared<Layouts>("us"), time.makeQueue("input"),
                                               time.clock(), {"/s", 1, {0, 0, 100, 50}, 200, 100}, 0ns,
                                               {afterStart, afterFirstMotion, buttonAfterMotion, pasteTimeout, afterPaste});
    events->strokeKey(Keysym::latinA, 0);
    events->movePointer(10, 10);
    time.advance(afterStart - 1ns);
    EXPECT_THAT(fake->calls, ElementsAre("enable clipboard"));
    time.advance(1ns);
    // The keyboard's first key is lost: a lone Control takes that part.
    const std::vector<std::string> warmUp{"enable clipboard", "motion /s 100 50", "keysym 0xffe3 down",
                                          "keysym 0xffe3 up"};
    EXPECT_THAT(fake->calls, ElementsAreArray(warmUp));
    time.advance(afterFirstMotion - 1ns);
    EXPECT_THAT(fake->calls, ElementsAreArray(warmUp));
    time.advance(1ns);
    auto expected = warmUp;
    // Point 10, 10 is doubled to 20, 20, as the stream has 200 × 100 pixels for a display of 100 ×
    // 50. The centre, 50, 25, became 100, 50 in the same way.
    expected.insert(expected.end(), {"keysym 0x61 down", "keysym 0x61 up", "motion /s 20 20"});
    EXPECT_THAT(fake->calls, ElementsAreArray(expected));
}

TEST_F(RemoteDesktopInput, ReleasesAHeldButtonWhenDropped)
{
    events->movePointer(2000, 100);
    events->button(PointerButton::left, true);
    time.advance(buttonAfterMotion);
    events.reset();
    time.runUntilIdle();
    EXPECT_EQ(fake->calls.back(), "button 0x110 up");
    EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "button 0x110 up"), 1);
}

TEST_F(RemoteDesktopInput, DroppedWithoutAHeldButtonReleasesNothing)
{
    events->movePointer(2000, 100);
    events->button(PointerButton::left, true);
    events->button(PointerButton::left, false);
    settle();
    fake->calls.clear();
    events.reset();
    time.runUntilIdle();
    EXPECT_THAT(fake->calls, IsEmpty());
}

TEST_F(RemoteDesktopInput, HoldsTheModifierAroundANamedKey)
{
    events->strokeKey(Keysym::latinA, Keysym::controlLeft);
    time.runUntilIdle();
    EXPECT_THAT(fake->calls,
                ElementsAre("keysym 0xffe3 down", "keysym 0x61 down", "keysym 0x61 up", "keysym 0xffe3 up"));
}

struct TypingCase {
    const char* name;
    std::u32string text;
    // How each run of characters goes: "keys" or "paste".
    std::vector<std::string> runs;
};

class TypingTable : public RemoteDesktopInput, public ::testing::WithParamInterface<TypingCase> {};

// The kinds of runs in the calls: keysyms typed, or a paste (Control+V read by the field).
std::vector<std::string> runsOf(const std::vector<std::string>& calls)
{
    // Control and V are left out because a paste's shortcut sends them; a paste is counted when
    // the field reads it. Keys sent by keycode do not count either, so a typed run shows only by
    // its keysyms.
    std::vector<std::string> runs;
    for (const auto& call : calls) {
        std::string kind;
        if (call == "write paste content") {
            kind = "paste";
        } else if (call.starts_with("keysym") && !call.starts_with("keysym 0xffe3") && !call.starts_with("keysym 0x76")) {
            kind = "keys";
        }
        // Neighbours of the same kind become one: the many key calls of "Hello, World!" give a
        // single "keys".
        if (!kind.empty() && (runs.empty() || runs.back() != kind)) {
            runs.push_back(kind);
        }
    }
    return runs;
}

TEST_P(TypingTable, TypesWhatTheLayoutHasAndPastesTheRest)
{
    EXPECT_EQ(typed(GetParam().text), GetParam().text);
    EXPECT_EQ(runsOf(fake->calls), GetParam().runs);
}

// In Lines, `a` and the first break are keys, 你 is a paste, and the second break with `b` is keys
// again, hence three runs.
INSTANTIATE_TEST_SUITE_P(
    Texts, TypingTable,
    ::testing::Values(TypingCase{"Latin", U"Hello, World!", {"keys"}}, TypingCase{"NewLine", U"line\none", {"keys"}},
                      TypingCase{"AccentedLetter", U"é", {"paste"}}, TypingCase{"Chinese", U"你好", {"paste"}},
                      TypingCase{"EmojiWithSkinTone", U"\U0001F44D\U0001F3FD", {"paste"}},
                      // A line with anything off the layout is pasted whole; line breaks stay keys.
                      TypingCase{"CombiningMark", U"ae\u0301b", {"paste"}},
                      TypingCase{"Mixed", U"a你b好c", {"paste"}},
                      TypingCase{"Lines", U"a\n你\nb", {"keys", "paste", "keys"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(RemoteDesktopInput, PutsThePreviousClipboardBackAfterTheBurst)
{
    ASSERT_EQ(typed(U"日本語 and 中文"), U"日本語 and 中文");
    // The previous content was read in full, every type, before the first offer; text is asked
    // for even when not announced.
    EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "read text/html"), 1);
    EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "read UTF8_STRING"), 1);
    EXPECT_EQ(lastOffer(), "offer text/html," + utf8Text);
    // Plays an application that pastes later: it reads one type from the session's offer, and the
    // answer is in lastRead once the queue has run.
    fake->readSessionOffer(utf8Text);
    time.runUntilIdle();
    EXPECT_EQ(fake->lastRead, "before");
    fake->readSessionOffer("text/html");
    time.runUntilIdle();
    EXPECT_EQ(fake->lastRead, "<b>before</b>");
}

// A busy owner misses the time limit of some reads. What goes back is the user's text as it
// was, or nothing of it: never GTK's ASCII form with escapes in its place.
TEST_F(RemoteDesktopInput, PutsTheUsersTextBackOnlyAsItWasReadInUtf8)
{
    // failingReads gives, for a type, how many of its reads fail. The UTF-8 text is tried three
    // times: two failures still leave a good third read, three lose it. text/plain is then kept
    // back too, although its own read did not fail, since it holds the escaped form.
    struct Case {
        const char* name;
        std::map<std::string, int> failingReads;
        int utf8Reads;
        std::optional<std::string> utf8Back;
        std::optional<std::string> plainBack;
    };
    for (const Case& c : {
             Case{"read at once", {}, 1, "before \u2713", "before \\u2713"},
             Case{"read at the last attempt", {{utf8Text, 2}}, 3, "before \u2713", "before \\u2713"},
             Case{"never read", {{utf8Text, 3}}, 3, std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        // A new copy in each round makes the session read the clipboard again; it would otherwise
        // reuse what it read for the round before.
        fake->copyByApp("editor", {{utf8Text, "before \u2713"}, {"text/plain", "before \\u2713"},
                                   {"text/html", "<b>before</b>"}});
        time.runUntilIdle();
        fake->calls.clear();
        fake->failingReads = c.failingReads;
        tarn::test::LogCapture log;
        ASSERT_EQ(typed(U"\u4f60"), U"\u4f60");
        // Otherwise the next round would find 你 there already and its comparison would fail.
        fake->field.clear();
        EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "read " + utf8Text), c.utf8Reads);
        EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "read UTF8_STRING"), 1)
            << "a type the owner did not announce is asked for once";
        fake->readSessionOffer(utf8Text);
        time.runUntilIdle();
        EXPECT_EQ(fake->lastRead, c.utf8Back);
        fake->readSessionOffer("text/plain");
        time.runUntilIdle();
        EXPECT_EQ(fake->lastRead, c.plainBack);
        fake->readSessionOffer("text/html");
        time.runUntilIdle();
        EXPECT_EQ(fake->lastRead, "<b>before</b>") << "what was read whole goes back";
        EXPECT_EQ(log.count("remote input: the clipboard's text could not be read in full, so it is not put back after "
                            "the paste"),
                  c.utf8Back ? 0 : 1);
    }
}

TEST_F(RemoteDesktopInput, GivesThePreviousContentBackOnlyOnceThePasteHadTimeToArrive)
{
    events->typeCharacters(U"你");
    time.runUntilIdle();
    ASSERT_THAT(fake->calls, Contains("write paste content"));
    time.advance(afterPaste - 1ns);
    EXPECT_EQ(lastOffer(), "offer text/plain;charset=utf-8,text/plain,UTF8_STRING");
    time.advance(1ns);
    EXPECT_EQ(lastOffer(), "offer text/html," + utf8Text);
}

TEST_F(RemoteDesktopInput, ReadsThePreviousContentOnceForManyPastes)
{
    typed(U"你");
    typed(U"好");
    EXPECT_EQ(fake->field, U"你好");
    EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "read " + utf8Text), 1);
    fake->readSessionOffer(utf8Text);
    time.runUntilIdle();
    EXPECT_EQ(fake->lastRead, "before");
}

// The compositor keeps a copy of every offer and gives it out again once its owner withdraws
// it: an empty clipboard gets text of no characters back, not the pasted text, and the next
// burst gives the same back again.
TEST_F(RemoteDesktopInput, LeavesAClipboardThatWasEmptyWithoutText)
{
    fake->owner.reset();
    fake->copyByApp("nobody", {}); // tells the session the clipboard has nothing
    // copyByApp makes the app it names the owner, so the owner is removed once more to leave the
    // clipboard with none.
    fake->owner.reset();
    for (const char32_t* burst : {U"你", U"好"}) {
        typed(burst);
        // A paste offers the same three types, so the list alone would not show that the pasted
        // text is gone; the reads below do.
        EXPECT_EQ(lastOffer(), "offer text/plain;charset=utf-8,text/plain,UTF8_STRING");
        for (const std::string type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}) {
            fake->readSessionOffer(type);
            time.runUntilIdle();
            EXPECT_EQ(fake->lastRead, "") << type;
        }
    }
    EXPECT_EQ(fake->field, U"你好");
}

TEST_F(RemoteDesktopInput, LeavesWhatTheUserCopiesDuringTheBurstAlone)
{
    fake->fieldFocused = false; // so that the paste is still waiting when the user copies
    events->typeCharacters(U"你");
    time.runUntilIdle();
    fake->copyByApp("terminal", {{utf8Text, "copied meanwhile"}});
    settle();
    EXPECT_EQ(fake->owner->name, "terminal");
    // text/html is in the former content and not in a paste's offer, so its absence shows that the
    // former content was not put back.
    EXPECT_THAT(fake->calls, Not(Contains("offer text/html," + utf8Text)));
}

TEST_F(RemoteDesktopInput, KeysAfterAPasteWaitForItToBeRead)
{
    events->typeCharacters(U"你");
    events->strokeKey(Keysym::returnKey, 0);
    settle();
    EXPECT_EQ(fake->field, U"你\n");
}

TEST_F(RemoteDesktopInput, APasteNobodyReadsEndsAfterTheTimeout)
{
    fake->fieldFocused = false;
    events->typeCharacters(U"你");
    events->strokeKey(Keysym::latinA, 0);
    time.runUntilIdle();
    EXPECT_THAT(fake->calls, Not(Contains("keysym 0x61 down")));
    // The paste is given up after 1 s and the clipboard's 250 ms follow, so the key goes out at
    // 1.25 s.
    time.advance(pasteTimeout + afterPaste - 1ns);
    EXPECT_THAT(fake->calls, Not(Contains("keysym 0x61 down")));
    time.advance(1ns);
    EXPECT_THAT(fake->calls, Contains("keysym 0x61 down"));
    // And the clipboard is given back even so.
    EXPECT_EQ(lastOffer(), "offer text/html," + utf8Text);
}

TEST_F(RemoteDesktopInput, TheCompositorsOwnReadOfTheOfferIsNotThePaste)
{
    // The fake's compositor reads each offer before the keys; only the field's read ends the paste.
    events->typeCharacters(U"你");
    events->strokeKey(Keysym::latinA, 0);
    settle();
    const auto v = std::find(fake->calls.begin(), fake->calls.end(), "keysym 0x76 down");
    const auto a = std::find(fake->calls.begin(), fake->calls.end(), "keysym 0x61 down");
    const auto read = std::find(fake->calls.begin(), fake->calls.end(), "write paste content");
    // Without this a missing read would be the end of the list, and the check that V comes before
    // it would pass for nothing.
    ASSERT_NE(read, fake->calls.end());
    EXPECT_LT(v, read);
    EXPECT_LT(read, a);
    EXPECT_THAT(fake->calls, Contains("write compositor content"));
}

TEST_F(RemoteDesktopInput, AReadAfterTheOfferButBeforeTheKeysWereTakenIsNotThePaste)
{
    // The compositor's read now comes when the offer is already out. The session must not take it
    // for the field's read, which can come only after the keys were taken.
    fake->compositorReadsLate = true;
    EXPECT_EQ(typed(U"你好 👍"), U"你好 👍");
    const auto paste = std::find(fake->calls.begin(), fake->calls.end(), "write paste content");
    const auto space = std::find(fake->calls.begin(), fake->calls.end(), "keysym 0x20 down");
    EXPECT_LT(paste, space);
}

TEST_F(RemoteDesktopInput, ACopyToldOfOnlyAfterOurOfferWasMadeDoesNotEndThePaste)
{
    // The editor's news arrives while our offer is on its way: ours replaced it.
    fake->staleCopyOnOffer = true;
    EXPECT_EQ(typed(U"你"), U"你");
}

struct NonLatin : RemoteDesktopInput {
    NonLatin() : RemoteDesktopInput("ru") {}
};

TEST_F(NonLatin, ShortcutLettersGoByTheirKeyOnALatinLayout)
{
    // The evdev code of the V key, where the us layout has its `v`. The ru layout has no Latin
    // `v`, so the letter is looked up on latin() and sent by its key, while Control still goes by
    // keysym.
    constexpr int keyV = 47;
    events->strokeKey(Keysym::latinV, Keysym::controlLeft);
    time.runUntilIdle();
    EXPECT_THAT(fake->calls, ElementsAre("keysym 0xffe3 down", fmt::format("keycode {} down", keyV),
                                         fmt::format("keycode {} up", keyV), "keysym 0xffe3 up"));
}

TEST_F(NonLatin, TypesItsOwnLettersAndPastesALineWithLatinOnes)
{
    // The first line and the break are on the ru layout and go as keys; the `a` in the second
    // makes that whole line a paste, the Cyrillic letter with it.
    EXPECT_EQ(typed(U"жы\nжa"), U"жы\nжa");
    EXPECT_EQ(runsOf(fake->calls), (std::vector<std::string>{"keys", "paste"}));
    // The paste's Control+V found its V by keycode.
    EXPECT_THAT(fake->calls, Contains("keycode 47 down"));
}

} // namespace
} // namespace tarn::gnome
