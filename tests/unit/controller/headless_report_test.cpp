// What tarn-display --headless prints for a person to follow, and its command line.
#include "app/display_options.h"
#include "app/headless_report.h"
#include "unit/controller/controller_fixture.h"

namespace tarn::testing {
namespace {

using Texts = std::vector<std::string>;

class HeadlessReportTest : public ControllerTest {
public:
    // Declared before the report, whose callback appends to it, so it exists for as long as the
    // report does.
    Texts printed;
    app::HeadlessReport report{[this](const std::string& line) { printed.push_back(line); }};

    // The lines printed since the last call.
    Texts update()
    {
        printed.clear();
        report.update(*controller);
        return printed;
    }
};

TEST_F(HeadlessReportTest, PrintsTheListWhenItChangesAndEachSessionStatusChange)
{
    pair("id-1");
    // This saved link lets the cable "Anna" and the service "Anna's iPad" appear as one device
    // despite their different names.
    preferences->values["installIDByUDID"] = std::map<std::string, std::string>{{"U1", "id-1"}};
    make();
    EXPECT_EQ(update(), (Texts{"wireless: 正在搜索同一 Wi-Fi 的设备", "devices: none"}));
    // Nothing has changed since the last call, so nothing is printed: the report compares with
    // what it printed before.
    EXPECT_EQ(update(), Texts{});
    discovery->browsers.back()->setState(BrowserState::ready);
    time.runUntilIdle();
    EXPECT_EQ(update(), Texts{"wireless: 同一 Wi-Fi 的设备会自动出现在列表中"});

    attach({cable("U1", "Anna")});
    browse({browseResult("Anna's iPad", "id-1"), browseResult("Pad")});
    EXPECT_EQ(update(), (Texts{"device: device:U1 \"Anna\" USB \u00B7 WiFi", "device: service:Pad \"Pad\" WiFi",
                               "session usb:U1: Starting\u2026"}));

    senderOf("usb:U1").callbacks.onStatus("Mirroring to Anna (1920\u00D71080)");
    EXPECT_EQ(update(), Texts{"session usb:U1: Mirroring to Anna (1920\u00D71080)"});
    // Frame statistics are not part of the status text and must not add a line.
    senderOf("usb:U1").callbacks.onStats(10, 1.0);
    EXPECT_EQ(update(), Texts{});

    controller->stopSession(session("usb:U1"));
    // The session is no longer in the controller's list; the report notices because it remembers
    // the sessions it has printed.
    EXPECT_EQ(update(), Texts{"session usb:U1: ended"});
}

TEST_F(HeadlessReportTest, PrintsEachNewPairingError)
{
    pair("id-1");
    make();
    // Takes the opening lines out of the way; the second call below does the same for the new
    // session's lines.
    update();
    controller->startSession(ConnectionTarget::wifi(browseResult("Pad", "id-1")), true, false);
    update();
    senderOf("wifi:Pad").callbacks.onPairingFailure();
    EXPECT_EQ(update(), Texts{"pairing wifi:Pad: 配对码不匹配，请核对手机设置中的配对码"});
    EXPECT_EQ(update(), Texts{});
    // The failed pairing is still the one being asked about, so confirming an incomplete code puts
    // a new error on wifi:Pad, and the changed text is printed.
    controller->setPairingCode("short");
    controller->confirmPairing();
    EXPECT_EQ(update(), Texts{"pairing wifi:Pad: 请输入手机设置中的完整配对码"});
}

// The translation puts its text in angle brackets, which shows exactly what passes through it:
// status and error texts do, while labels, ids, device names and the word "none" come out bare.
TEST_F(HeadlessReportTest, StatusTextsAfterTheLabelsGoThroughTheTranslation)
{
    pair("id-1");
    make();
    app::HeadlessReport translated([this](const std::string& line) { printed.push_back(line); },
                                   [](std::string_view text) { return "<" + std::string(text) + ">"; });
    translated.update(*controller);
    EXPECT_EQ(printed, (Texts{"wireless: <正在搜索同一 Wi-Fi 的设备>", "devices: none"}));
    // Cleared by hand, because the fixture's update() drives its own report and not this one.
    printed.clear();
    controller->startSession(ConnectionTarget::wifi(browseResult("Pad", "id-1")), true, false);
    senderOf("wifi:Pad").callbacks.onPairingFailure();
    translated.update(*controller);
    EXPECT_EQ(printed, (Texts{"device: wifi:Pad \"Pad\"", "session wifi:Pad: <Starting\u2026>",
                              "pairing wifi:Pad: <配对码不匹配，请核对手机设置中的配对码>"}));
}

// Covers both ways to give a value, as the next word and after "=". The code is handed on as
// typed, in lower case and with its hyphens, and "-" is kept as the file name without being read
// here.
TEST(DisplayOptionsTest, ReadsTheHeadlessPairingForms)
{
    struct Case {
        Texts words;
        bool headless;
        std::optional<std::string> pair;
        std::optional<std::string> code;
        std::optional<std::string> codeFile;
    };
    for (const auto& c : {Case{{}, false, {}, {}, {}}, Case{{"--headless"}, true, {}, {}, {}},
                          Case{{"--headless", "--pair", "Anna's iPad", "--code", "abcd-efgh-jklm-npqr-stuv"}, true,
                               "Anna's iPad", "abcd-efgh-jklm-npqr-stuv", {}},
                          Case{{"--headless", "--pair=Pad", "--code-file", "-"}, true, "Pad", {}, "-"}}) {
        // The views point into the case's own strings, which live until the end of this pass
        // through the loop.
        std::vector<std::string_view> words(c.words.begin(), c.words.end());
        auto options = app::parseDisplayOptions(words);
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->headless, c.headless);
        EXPECT_EQ(options->pairService, c.pair);
        EXPECT_EQ(options->code, c.code);
        EXPECT_EQ(options->codeFile, c.codeFile);
    }
}

// Each line breaks one rule and expects that rule's message. The code in the last one has 19
// characters from the permitted set, one short of 20, so the length alone is at fault. An empty
// service name counts as missing even though --pair was given.
TEST(DisplayOptionsTest, RefusesWhatCannotWork)
{
    struct Case {
        Texts words;
        std::string error;
    };
    const std::string code(goodCode);
    for (const auto& c : {Case{{"--pair", "Pad", "--code", code}, "--pair needs --headless"},
                          Case{{"--headless", "--pair", "Pad"}, "--pair needs --code or --code-file"},
                          Case{{"--headless", "--code", code}, "a pairing code needs --pair"},
                          Case{{"--headless", "--pair", "Pad", "--code", code, "--code-file", "f"},
                               "give the pairing code once: --code or --code-file"},
                          Case{{"--headless", "--pair", "", "--code", code}, "--pair needs a service name"},
                          Case{{"--headless", "--pair", "Pad", "--code", "ABCDEFGHJKLMNPQRSTU"},
                               "the pairing code must be 20 characters of 2-9 and A-Z without I and O"}}) {
        std::vector<std::string_view> words(c.words.begin(), c.words.end());
        auto options = app::parseDisplayOptions(words);
        // Stops here when the options were accepted, since there is no error() to read then.
        ASSERT_FALSE(options) << c.error;
        EXPECT_EQ(options.error(), c.error);
    }
}

} // namespace
} // namespace tarn::testing
