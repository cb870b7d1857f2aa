// Settings: what is read when the controller is made, and what each change writes.
#include "unit/controller/controller_fixture.h"

namespace tarn::testing {
namespace {

using Value = test::FakePreferencesStore::Value;

TEST_F(ControllerTest, EmptyPreferencesGiveTheDefaults)
{
    make();
    // This default is the same text that other tests store by hand, yet only a stored "host" key
    // creates the manual target. The checks after passLaunch depend on that difference.
    EXPECT_EQ(controller->host(), "127.0.0.1");
    EXPECT_EQ(controller->port(), "9000");
    EXPECT_EQ(controller->mode(), CaptureMode::extend);
    EXPECT_EQ(controller->quality(), StreamQuality::best);
    EXPECT_TRUE(controller->usbDisabled().empty());
    EXPECT_TRUE(controller->wifiRemembered().empty());
    EXPECT_TRUE(controller->installIDByUDID().empty());
    EXPECT_TRUE(controller->autoConnectEnabled());
    EXPECT_EQ(controller->wirelessStatus(), searchingStatus);
    // No "host" key: no manual row and no manual session, also after the launch pass.
    passLaunch();
    EXPECT_TRUE(controller->devices().empty());
    EXPECT_TRUE(controller->sessions().empty());
    // Falling back to defaults stores nothing, neither on construction nor in the launch pass.
    EXPECT_TRUE(preferences->writes.empty());
}

// One preference as it might be found on disk, and what the controller must make of it. The stored
// value can hold different types, so a row can also put the wrong type under a key.
struct StoredCase {
    const char* name;
    std::string key;
    Value stored;
    std::function<void(const SenderController&)> check;
};

// Joins the controller fixture with gtest's parameter interface, so a row can use make() and the
// fake preferences.
class StoredValueTest : public ControllerTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredValueTest, ReadsAsTheTableSays)
{
    // Has to come before make(), because the settings are read when the controller is made.
    preferences->values[GetParam().key] = GetParam().stored;
    make();
    GetParam().check(*controller);
}

using Map = std::map<std::string, std::string>;
using Texts = std::vector<std::string>;

// Unknown text or a wrong type for mode and quality gives the default: "Mirror" is not "mirror",
// so the mode is extend. Port and host are kept unchecked, and "abc" is only turned down when a
// connection is tried. A set that is not a list reads as empty, as does an install ID map with a
// number in it. Autostart is converted: 1 is true, while "no" and a list are false, although a
// missing key means true. Row names become gtest names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Settings, StoredValueTest,
    ::testing::Values(
        StoredCase{"ModeMirror", "mode", std::string("mirror"),
                   [](const auto& c) { EXPECT_EQ(c.mode(), CaptureMode::mirror); }},
        StoredCase{"ModeWrongCase", "mode", std::string("Mirror"),
                   [](const auto& c) { EXPECT_EQ(c.mode(), CaptureMode::extend); }},
        StoredCase{"ModeNotText", "mode", true, [](const auto& c) { EXPECT_EQ(c.mode(), CaptureMode::extend); }},
        StoredCase{"QualityFast", "quality", std::string("fast"),
                   [](const auto& c) { EXPECT_EQ(c.quality(), StreamQuality::fast); }},
        StoredCase{"QualityUnknown", "quality", std::string("ultra"),
                   [](const auto& c) { EXPECT_EQ(c.quality(), StreamQuality::best); }},
        StoredCase{"PortKeptAsRead", "port", std::string("abc"), [](const auto& c) { EXPECT_EQ(c.port(), "abc"); }},
        StoredCase{"HostKeptAsRead", "host", std::string("::1"), [](const auto& c) { EXPECT_EQ(c.host(), "::1"); }},
        StoredCase{"DuplicatesCollapse", "usbDisabled", Texts{"usb:a", "usb:a", "usb:b"},
                   [](const auto& c) { EXPECT_EQ(c.usbDisabled(), (std::set<std::string>{"usb:a", "usb:b"})); }},
        StoredCase{"RememberedSet", "wifiRemembered", Texts{"wifi:Pad"},
                   [](const auto& c) { EXPECT_EQ(c.wifiRemembered(), std::set<std::string>{"wifi:Pad"}); }},
        StoredCase{"SetNotAnArray", "wifiRemembered", std::string("wifi:Pad"),
                   [](const auto& c) { EXPECT_TRUE(c.wifiRemembered().empty()); }},
        StoredCase{"InstallIDs", "installIDByUDID", Map{{"U1", "id-1"}},
                   [](const auto& c) { EXPECT_EQ(c.installIDByUDID(), (Map{{"U1", "id-1"}})); }},
        StoredCase{"InstallIDsWithANumber", "installIDByUDID", std::map<std::string, std::int64_t>{{"U1", 7}},
                   [](const auto& c) { EXPECT_TRUE(c.installIDByUDID().empty()); }},
        StoredCase{"AutostartFalse", "autostart", false, [](const auto& c) { EXPECT_FALSE(c.autoConnectEnabled()); }},
        StoredCase{"AutostartNumberOne", "autostart", std::int64_t{1},
                   [](const auto& c) { EXPECT_TRUE(c.autoConnectEnabled()); }},
        StoredCase{"AutostartTextNo", "autostart", std::string("no"),
                   [](const auto& c) { EXPECT_FALSE(c.autoConnectEnabled()); }},
        StoredCase{"AutostartArray", "autostart", Texts{},
                   [](const auto& c) { EXPECT_FALSE(c.autoConnectEnabled()); }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ControllerTest, ModeChangeWritesAndRestartsOnlyWhenItDiffers)
{
    // Equal to the default, but it has to be stored: without the key there would be no manual
    // session to restart.
    preferences->values["host"] = std::string("127.0.0.1");
    make();
    passLaunch(); // the manual target connects at the first automatic pass
    ASSERT_EQ(sessionIDs(), std::vector<std::string>{"usb:first"});
    auto first = factory->made.at(0);

    // Extend is already the mode, so this assignment must neither write the key nor disturb the
    // running session.
    controller->setMode(CaptureMode::extend);
    time.runUntilIdle();
    EXPECT_EQ(preferences->writesOf("mode"), 0);
    EXPECT_EQ(factory->made.size(), 1u);

    controller->setMode(CaptureMode::mirror);
    time.runUntilIdle();
    EXPECT_EQ(std::get<std::string>(preferences->values.at("mode")), "mirror");
    EXPECT_TRUE(first->stopped);
    // The restart stops the first sender and makes a second one; the running sender is not
    // switched over. The session ID stays the same.
    ASSERT_EQ(factory->made.size(), 2u);
    EXPECT_EQ(factory->last().parameters.mode, CaptureMode::mirror);
    EXPECT_EQ(sessionIDs(), std::vector<std::string>{"usb:first"});
}

TEST_F(ControllerTest, QualityIsWrittenOnEveryAssignmentAndRestartsNothing)
{
    preferences->values["host"] = std::string("127.0.0.1");
    make();
    passLaunch();
    // Best is already the quality, yet this counts as a write. Together with the next line that
    // makes two, where setMode would have skipped the first.
    controller->setQuality(StreamQuality::best);
    controller->setQuality(StreamQuality::fast);
    time.runUntilIdle();
    EXPECT_EQ(preferences->writesOf("quality"), 2);
    EXPECT_EQ(std::get<std::string>(preferences->values.at("quality")), "fast");
    EXPECT_EQ(factory->made.size(), 1u);
    // The running sender goes on untouched, so a new quality does not interrupt the picture with a
    // restart.
    EXPECT_FALSE(factory->last().stopped);
}

TEST_F(ControllerTest, AUserStoppedCableStaysDisabledAfterARestartOfTheProgram)
{
    make();
    attach({cable("U1", "Anna")});
    // A stop by the user, unlike a lost cable, is recorded as a wish not to connect this device
    // again.
    controller->stopSession(session("usb:U1"));
    EXPECT_EQ(std::get<Texts>(preferences->values.at("usbDisabled")), Texts{"usb:U1"});

    // The program starts again with the same preferences.
    controller->shutdown(std::chrono::seconds(1), [](int) {});
    // Only the controller goes. The fake preferences stay and play the part of the stored settings
    // that the next run reads.
    controller.reset();
    make();
    attach({cable("U1", "Anna")});
    // The automatic pass sees the same cable, but "usb:U1" was read back from usbDisabled and
    // holds it off.
    EXPECT_TRUE(controller->sessions().empty());
}

} // namespace
} // namespace tarn::testing
