// Typing through XTest into real text fields, read back as the toolkits received it: text that
// borrows keycodes arrives exactly round after round; text and shortcuts are exact whatever lock
// is on and whichever keyboard group is active; keycodes a new layout takes are neither borrowed
// nor emptied.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <xcb/xcb.h>

#include "input/input_injector.h"
#include "platform/linux/x11/keyboard_map.h"
#include "platform/linux/x11/xcb_handles.h"
#include "platform/linux/x11/xtest_input_events.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "support/child_process.h"
#include "support/xvfb.h"
#include "keyboard_mapping.h"
#include "main_display.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// Types through the injector into a Tk or Qt text field running as a child process, and compares
// the lines the field prints with the text sent. The fixture first puts the keyboard into a known
// state, the us layout with nothing locked, and then builds the events and the injector;
// afterwards it drops both and resets the keyboard, since the X server outlives each test. Some
// tests also compare the server's keyboard mapping before and after typing. The parameterised
// tests change layout, group and locks while the injector is already running.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment("1280x800x24"));

// True only for exit status 0, so a tool that reports an error fails the caller's assertion.
bool run(const std::string& program, const std::vector<std::string>& arguments)
{
    test::ChildProcess child(program, arguments, {.errors = test::ChildProcess::Errors::discard, .noInput = true});
    return child.waitForExit(20s) == 0;
}

// At most six lines, to keep failure messages short. The size is tested before subtracting because
// it is unsigned: 10 lines start at index 4, 4 lines at index 0.
std::string lastLines(const test::ChildProcess& field)
{
    const auto& lines = field.lines();
    std::string tail;
    for (std::size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i) {
        tail += lines[i] + "\n";
    }
    return tail;
}

// Flags of these tests, to be combined with |. They are not X's masks: capsLock is 1 while
// LockMask is 2, so lockKeyboard translates them.
enum Lock : unsigned { noLock = 0, capsLock = 1, shiftLock = 2, numLock = 4 };

// Locks modifiers and the group as a user's keys would; everything else unlocked.
void lockKeyboard(unsigned locks, unsigned group)
{
    Display* display = XOpenDisplay(nullptr);
    // Num Lock has no fixed modifier bit; the current keymap says which one it is.
    const unsigned num = XkbKeysymToModifiers(display, XK_Num_Lock);
    const unsigned mods = ((locks & capsLock) != 0 ? LockMask : 0) | ((locks & shiftLock) != 0 ? ShiftMask : 0) |
                          ((locks & numLock) != 0 ? num : 0);
    // The first mask names the modifiers to change, the second those to lock. With capsLock alone,
    // Shift and Num Lock are in the first but not in the second and are therefore unlocked.
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask | ShiftMask | num, mods);
    XkbLockGroup(display, XkbUseCoreKbd, group);
    // Other clients use their own connections, so the state must have reached the server before
    // they type.
    XSync(display, False);
    XCloseDisplay(display);
}

class Typing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(run("setxkbmap", {"-layout", "us"}));
        // After the layout, because the modifier of Num Lock is looked up in the keymap then in
        // force.
        lockKeyboard(noLock, 0);
        auto made = makeXTestInputEvents({}, makeSerialQueue("input.x11"), SystemClock::shared());
        ASSERT_TRUE(made) << made.error();
        events = *made;
        injector = std::make_unique<InputInjector>(events, test::mainDisplayID());
    }

    void TearDown() override
    {
        // The injector goes before the events it sends through, and both go before the keyboard is
        // reset.
        injector.reset();
        events.reset();
        lockKeyboard(noLock, 0);
        EXPECT_TRUE(run("setxkbmap", {"-layout", "us"}));
    }

    // A Tk text field with the keyboard focus.
    std::unique_ptr<test::ChildProcess> tkField()
    {
        // Tcl takes its system encoding from the locale, so a UTF-8 one is given here instead of
        // whatever the test run inherited.
        auto field = std::make_unique<test::ChildProcess>(
            "wish8.6", std::vector<std::string>{TK_TEXT_FIELD_PATH},
            test::ChildProcess::Options{.errors = test::ChildProcess::Errors::discard,
                                        .noInput = true,
                                        .environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}});
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // timeout the field is still returned and the test fails at its next step as well.
        EXPECT_TRUE(field->waitForPrefix("ready", 20s)) << field->transcript();
        return field;
    }

    // A Qt text field with the keyboard focus.
    std::unique_ptr<test::ChildProcess> qtField()
    {
        auto field = std::make_unique<test::ChildProcess>(
            TEXT_FIELD_WINDOW_PATH, std::vector<std::string>{},
            test::ChildProcess::Options{.errors = test::ChildProcess::Errors::discard, .noInput = true});
        EXPECT_TRUE(field->waitForPrefix("ready", 20s)) << field->transcript();
        // A tap at pixel 200,40 gives the field the focus. It needs the injector, so this helper
        // works only after SetUp.
        injector->touch("began", 200.0 / 1280, 40.0 / 800);
        injector->touch("ended", 200.0 / 1280, 40.0 / 800);
        return field;
    }

    // Types `text` and waits until the field shows exactly it.
    bool typesExactly(test::ChildProcess& field, const std::string& text)
    {
        // The whole line must match, so the field has to be empty beforehand; text left from an
        // earlier call would make this time out and return false.
        injector->typeText(text);
        return field.waitForLine([&](const std::string& line) { return line == "text: " + text; }, 30s).has_value();
    }

    std::shared_ptr<InputEvents> events;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(Typing, TextThatBorrowsKeycodesArrivesExactlyRoundAfterRound)
{
    auto field = tkField();
    const auto original = test::currentMapping();
    const std::string text = "héllo 你好 👍 e\u0301 Ångström";
    for (int round = 1; round <= 12; ++round) {
        // The round number makes every expected line different, so a line printed in an earlier
        // round cannot pass for this one.
        const std::string typed = fmt::format("{} {}", round, text);
        ASSERT_TRUE(typesExactly(*field, typed)) << "round " << round << ", the field showed:\n" << lastLines(*field);
        injector->pressKey(RemoteKey::enter); // empties the field
    }
    EXPECT_TRUE(test::mappingBecomes(original)) << "the borrowed keycodes are emptied again";
}

TEST_F(Typing, MoreDifferentCharactersThanSpareKeycodesArriveExactly)
{
    auto field = tkField();
    std::string text; // 48 ideographs from U+4E00 on, each three bytes of UTF-8
    // Where fewer than 48 keycodes are spare, some have to take a second character within the same
    // text.
    for (unsigned character = 0x4e00; character < 0x4e00 + 48; ++character) {
        // The three-byte form of UTF-8, which fits U+0800 to U+FFFF: U+4E00 becomes E4 B8 80.
        text += static_cast<char>(0xe0 | (character >> 12));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (character & 0x3f));
    }
    for (int round = 1; round <= 3; ++round) {
        const std::string typed = fmt::format("{} {}", round, text);
        ASSERT_TRUE(typesExactly(*field, typed)) << "round " << round << ", the field showed:\n" << lastLines(*field);
        injector->pressKey(RemoteKey::enter);
    }
}

// One keyboard state: `layout` goes to setxkbmap, `locks` is a combination of Lock flags, and
// `name` ends up in the test's name.
struct KeyboardCase {
    const char* name;
    const char* layout;
    unsigned group; // 0: the first
    unsigned locks;
};

class KeyboardStates : public Typing, public ::testing::WithParamInterface<KeyboardCase> {
protected:
    // The layout changes after the injector started: it reads the new keymap itself.
    void useKeyboard()
    {
        ASSERT_TRUE(run("setxkbmap", {"-layout", GetParam().layout}));
        // Must follow the layout: group 1 exists only once a layout such as "us,fr" is loaded.
        lockKeyboard(GetParam().locks, GetParam().group);
    }
};

TEST_P(KeyboardStates, TextIsExactWhateverTheLocksAndTheGroup)
{
    useKeyboard();
    auto field = tkField();
    // Letter case and digits are what the locks and the French layout disturb; there the digits
    // need Shift.
    EXPECT_TRUE(typesExactly(*field, "Hello World 42 é Ö ñ")) << field->transcript();
}

// The French layout has its "a" where us has "q", so a shortcut that took its key from the first
// group would press Control+Q instead of selecting everything.
TEST_P(KeyboardStates, ShortcutsPressControlWithTheLetterOfTheActiveGroup)
{
    useKeyboard();
    auto field = qtField();
    ASSERT_TRUE(typesExactly(*field, "ab")) << lastLines(*field);
    injector->pressKey(RemoteKey::selectAll);
    injector->pressKey(RemoteKey::copy);
    // Drops the selection and leaves the cursor at its end. Pasting over the selection would give
    // "ab" again, not "abab".
    injector->pressKey(RemoteKey::right);
    injector->pressKey(RemoteKey::paste);
    ASSERT_TRUE(field->waitForLine([](const std::string& line) { return line == "text: abab"; }, 10s))
        << lastLines(*field);
    injector->pressKey(RemoteKey::undo); // takes the paste back
    // Shows that undo left "ab" with the cursor behind it: the result is "abc".
    injector->typeText("c");
    EXPECT_TRUE(field->waitForLine([](const std::string& line) { return line == "text: abc"; }, 10s))
        << lastLines(*field);
}

INSTANTIATE_TEST_SUITE_P(
    Keyboards, KeyboardStates,
    ::testing::Values(KeyboardCase{"Plain", "us", 0, noLock}, KeyboardCase{"CapsLock", "us", 0, capsLock},
                      KeyboardCase{"ShiftLock", "us", 0, shiftLock}, KeyboardCase{"NumLock", "us", 0, numLock},
                      KeyboardCase{"AllLocks", "us", 0, capsLock | shiftLock | numLock},
                      KeyboardCase{"SecondGroupFrench", "us,fr", 1, noLock},
                      KeyboardCase{"SecondGroupFrenchWithCapsLock", "us,fr", 1, capsLock},
                      KeyboardCase{"SecondGroupGerman", "us,de", 1, noLock}),
    [](const ::testing::TestParamInfo<KeyboardCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(Typing, KeycodesANewLayoutTakesAreNeitherBorrowedNorEmptied)
{
    auto field = tkField();
    const auto original = test::currentMapping();
    ASSERT_TRUE(typesExactly(*field, "ö")) << lastLines(*field);
    injector->pressKey(RemoteKey::enter);
    // Also needed for the count below: a keycode still borrowed would not be listed as spare.
    ASSERT_TRUE(test::mappingBecomes(original)); // the borrowed keycode is empty again

    // Another layout gives keys to every spare keycode but the last.
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(nullptr, &screen);
    const auto spare = x11::KeyboardMap::read(connection.get()).spareKeycodes();
    // With a single spare keycode the loop would change nothing.
    ASSERT_GE(spare.size(), 2u);
    Display* display = XOpenDisplay(nullptr);
    for (std::size_t i = 0; i + 1 < spare.size(); ++i) {
        // Stays within F13 to F32 however many keycodes are spare; a plain sum would run on into
        // the modifier keysyms, such as Shift.
        KeySym keysym = XK_F13 + static_cast<KeySym>(i % 20);
        // One keycode per request, since the spare ones need not be adjacent.
        XChangeKeyboardMapping(display, spare[i], 1, &keysym, 1);
    }
    XSync(display, False);
    XCloseDisplay(display);
    const auto layout = test::currentMapping();
    ASSERT_NE(layout, original);

    // Three characters share the one keycode left, one after the other.
    ASSERT_TRUE(typesExactly(*field, "ñø 你")) << lastLines(*field);
    // Fails if a function key was overwritten or removed, and also if the last keycode keeps a
    // character.
    EXPECT_TRUE(test::mappingBecomes(layout)) << "a key of the new layout was borrowed or emptied";
}

} // namespace
} // namespace tarn
