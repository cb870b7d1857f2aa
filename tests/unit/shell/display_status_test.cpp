// How session statuses are shown: the text in the interface language, the dot's colour, the rate.
#include <gtest/gtest.h>

#include <string>

#include "app/l10n/l10n.h"
#include "app/shell/device_rows.h"
#include "app/shell/display_status.h"
#include "fakes/fake_preferences_store.h"

namespace tarn::app {
namespace {

// Checks how session statuses become text, a dot colour and a rate. The text test runs once per
// interface language: `SetUp` stores the parameter in a fresh preferences fake and configures the
// shared `L10n` from it before the body runs. Expected texts must therefore be looked up inside
// the test, not in static tables built earlier. The dot and rate tests compare fixed values and
// need no language.
class DisplayStatusTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        auto preferences = std::make_shared<test::FakePreferencesStore>();
        preferences->setText("interfaceLanguage", GetParam());
        // A fixed language list keeps the machine's own settings out of the result.
        L10n::configure(preferences, [] { return QStringList{"en"}; });
    }
};

TEST_P(DisplayStatusTest, StatusesAreShownThroughTheirKeys)
{
    struct Case {
        std::string status;
        QString shown;
    };
    // For a status with a variable part, the rest after the known beginning becomes the argument:
    // "Receiving 3 frames" passes on "3 frames". Similar beginnings must stay apart, as "Listener
    // failed: busy" and the restarting listener do. A status that is not recognised, like the last
    // one, is shown unchanged.
    const Case cases[] = {
        {"Extending to iPad Pro", L10n::format("status.extendingTo", QString("iPad Pro"))},
        {"Mirroring to iPhone (1920×1080)", L10n::format("status.mirroringTo", QString::fromUtf8("iPhone (1920×1080)"))},
        {"Receiving 3 frames", L10n::format("status.receiving", QString("3 frames"))},
        {"Failed: refused", L10n::format("status.failed", QString("refused"))},
        {"Rotation failed: no mode", L10n::format("status.rotationFailed", QString("no mode"))},
        {"Capture stopped: gone", L10n::format("status.captureStopped", QString("gone"))},
        {"Listener failed: busy", L10n::format("status.listenerFailed", QString("busy"))},
        {"Waiting for Screen Recording permission", L10n::text("status.screenPermission")},
        {"Extending \u2014 grant Accessibility", L10n::text("status.accessibility")},
        {"Connected", L10n::text("status.connected")},
        {"Starting\u2026", L10n::text("status.starting")},
        {"Waiting for the receiver", L10n::text("status.waiting")},
        {"Preparing virtual display", L10n::text("status.preparing")},
        {"Connection lost — retrying", L10n::text("status.retrying")},
        {"The iPad is asleep", L10n::text("status.sleeping")},
        {"The receiver is silent", L10n::text("status.silent")},
        {"Listener failed \u2014 restarting\u2026", L10n::text("status.listenerRestarting")},
        {"Something new", QString("Something new")},
    };
    for (const auto& [status, shown] : cases) {
        EXPECT_EQ(DisplayStatus::text(status), shown) << status;
        // Both sides of the comparison use the same lookup, so two empty texts would be equal;
        // this check rules that out.
        EXPECT_FALSE(shown.isEmpty());
    }
    // A translated status is not its key.
    EXPECT_NE(DisplayStatus::text("Connected"), QString("status.connected"));
    // The device name has to survive translation in either language.
    EXPECT_TRUE(DisplayStatus::text("Extending to iPad Pro").contains("iPad Pro"));
}

// The values are stored as language codes, so a further language needs only its code here.
INSTANTIATE_TEST_SUITE_P(BothLanguages, DisplayStatusTest, ::testing::Values("en", "zh-Hans"));

TEST(StatusDotTest, GreenWhileStreamingRedOnceFailedOrStoppedOrangeInBetween)
{
    using Dot = DisplayStatus::Dot;
    // The beginning of the status decides, not a word somewhere in it: "Connected; capture
    // stopped" is green, while "Capture stopped: display gone" is red. "Connection lost" must not
    // be taken for "Connected".
    const std::pair<std::string, Dot> cases[] = {
        {"Extending to iPad", Dot::green},          {"Mirroring to iPhone", Dot::green},
        {"Connected", Dot::green},                  {"Connected; capture stopped", Dot::green},
        {"Failed: refused", Dot::red},              {"Capture stopped: display gone", Dot::red},
        {"Listener stopped", Dot::red},             {"Starting\u2026", Dot::orange},
        {"Connection lost — retrying", Dot::orange}, {"Waiting for the receiver", Dot::orange},
    };
    for (const auto& [status, dot] : cases) {
        EXPECT_EQ(DisplayStatus::dot(status), dot) << status;
    }
}

TEST(RateTextTest, HiddenAtZeroAndOneDecimalOtherwise)
{
    EXPECT_EQ(rateText(0), QString());
    // Only a rate of exactly zero is hidden. 0.04 rounds to 0.0 but is still shown, because the
    // test is on the value and not on its rounded text.
    EXPECT_EQ(rateText(0.04), QString("0.0 Mbit/s"));
    EXPECT_EQ(rateText(12.34), QString("12.3 Mbit/s"));
}

} // namespace
} // namespace tarn::app
