// The browser receivers' section over a controller with a fake server: the switch, the address
// and its QR code, the fingerprint, a new link, a server that cannot start, and the rows of the
// pages that connected.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "app/shell/qr_code.h"
#include "fakes/fake_browser_receivers.h"
#include "unit/shell/shell_fixture.h"

namespace tarn::testing {
namespace {

using app::L10n::text;

// Widgets are found by object name and clicked; the controller passes the change on to the fake
// server, and the tests compare the fake's recorded calls with what the view then shows. Stored
// preferences and the fake's addresses or failure have to be set before makeWithBrowsers(),
// because a stored choice starts the server while the controller is being made.
class BrowserSectionTest : public ShellTest {
protected:
    // Shared with the controller, so a test can read the current token and recorded calls, or
    // change the addresses, while the view is alive.
    std::shared_ptr<test::FakeBrowserReceivers> browsers = std::make_shared<test::FakeBrowserReceivers>();

    // The controller with a fake server of several addresses and a full-length fingerprint (the
    // section picks one address for its code), then the view.
    void makeWithBrowsers(const std::string& language = "zh-Hans")
    {
        // Fills in addresses only where the test has set none of its own.
        if (!browsers->urls) {
            browsers->urls = {"https://studio.local:47413/", "https://192.168.178.24:47413/", "https://[fd00::24]:47413/"};
        }
        browsers->fingerprint = "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:"
                                "10:21:32:43:54:65:76:87:98:A9:BA:CB:DC:ED:FE:0F";
        controller = SenderController::make({.mainQueue = mainQueue,
                                             .clock = &time.clock(),
                                             .preferences = preferences,
                                             .sessions = factory,
                                             .discovery = discovery,
                                             .secretStore = secrets,
                                             .browserReceivers = browsers});
        // Lets the controller's queued work finish first, so the view is built on a settled state,
        // including a server started by a stored choice.
        time.runUntilIdle();
        makeView(language);
    }

    QCheckBox* toggle() const { return find<QCheckBox>("browser-toggle"); }
    QLabel* label(const char* name) const { return find<QLabel>(name); }
    // isVisible() is also false when a parent is hidden, so a label inside hidden details counts
    // as not shown. The name must exist: find()'s result is used without a check.
    bool shown(const char* name) const { return find(name)->isVisible(); }

    // Whether the section's QR code holds exactly the code of `link`: the picture, read one
    // sample per module, against the code drawn at one pixel per module.
    ::testing::AssertionResult codeHolds(const std::string& link) const
    {
        const QPixmap picture = label("browser-code")->pixmap();
        auto expected = app::qrCodeImage(link, 1);
        // Has to come first, as the size checks below read both images. A missing picture is a
        // failure like a wrong one, so a false result does not prove that the code is gone; test
        // the pixmap for that.
        if (picture.isNull() || !expected) {
            return ::testing::AssertionFailure() << "no code shown, or none for the link";
        }
        const QImage image = picture.toImage();
        // The picture must be square and a whole multiple of the one-pixel code, or the samples
        // would drift off their modules.
        if (image.width() != image.height() || image.width() % expected->width() != 0) {
            return ::testing::AssertionFailure() << image.width() << "×" << image.height() << " is no scale of "
                                                 << expected->width();
        }
        const int scale = image.width() / expected->width();
        for (int y = 0; y < expected->height(); ++y) {
            for (int x = 0; x < expected->width(); ++x) {
                const bool wanted = qGray(expected->pixel(x, y)) < 128;
                // Samples the middle of each module, away from its edges. At scale 4, module 2
                // covers pixels 8 to 11 and is read at 2 * 4 + 2 = 10. A gray value below 128
                // counts as dark.
                const bool seen = qGray(image.pixel(x * scale + scale / 2, y * scale + scale / 2)) < 128;
                if (wanted != seen) {
                    return ::testing::AssertionFailure() << "module " << x << "," << y << " differs";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Every text and tooltip the view shows.
    QStringList everyText() const
    {
        QStringList texts;
        // findChildren() goes through all levels and ignores visibility, so texts of hidden
        // widgets are collected too. Of the widgets' own texts only those of labels and buttons
        // are read; another kind of text widget would need a branch here.
        for (auto* widget : view->findChildren<QWidget*>()) {
            texts << widget->toolTip() << widget->accessibleName();
            if (auto* shownLabel = qobject_cast<QLabel*>(widget)) {
                texts << shownLabel->text();
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                texts << button->text();
            }
        }
        return texts;
    }
};

TEST_F(BrowserSectionTest, TheSwitchStartsTheServerAndShowsWhereBrowsersReachIt)
{
    makeWithBrowsers();
    EXPECT_TRUE(shown("browser-receivers"));
    EXPECT_FALSE(toggle()->isChecked());
    EXPECT_FALSE(shown("browser-details"));
    EXPECT_FALSE(shown("browser-error"));

    click(toggle());
    EXPECT_TRUE(controller->browserReceiversEnabled());
    EXPECT_EQ(preferences->boolean("browserReceivers"), true);
    // Compares the whole list, so a second start or a stray setToken would fail here.
    EXPECT_EQ(browsers->calls, (std::vector<std::string>{"start"}));
    ASSERT_TRUE(shown("browser-details"));
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_EQ(label("browser-url")->text(), "https://studio.local:47413/");
    // The first address has its own label and the rest share this one, a line each. The code below
    // still holds the IPv4 address from this list, not the first address.
    EXPECT_EQ(label("browser-other-urls")->text(), "https://192.168.178.24:47413/\nhttps://[fd00::24]:47413/");
    EXPECT_TRUE(label("browser-url")->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    const QString fingerprint = label("browser-fingerprint")->text();
    EXPECT_TRUE(fingerprint.startsWith(QString::fromUtf8("证书 SHA-256："))) << fingerprint.toStdString();
    // The label may break the long fingerprint over lines, so line breaks are removed before the
    // comparison.
    EXPECT_TRUE(QString(fingerprint).remove('\n').contains(QString::fromStdString(browsers->fingerprint)))
        << fingerprint.toStdString();
    EXPECT_TRUE(codeHolds("https://192.168.178.24:47413/#t=" + browsers->token));
    // The token pairs a page: it is in the code, and in no text of the window.
    ASSERT_FALSE(browsers->token.empty());
    // The check for an empty token above is needed because contains() is true for an empty string,
    // which would make each text here look like a leak.
    for (const auto& shownText : everyText()) {
        EXPECT_FALSE(shownText.contains(QString::fromStdString(browsers->token))) << shownText.toStdString();
    }

    click(toggle());
    EXPECT_FALSE(controller->browserReceiversEnabled());
    EXPECT_EQ(browsers->calls.back(), "stop");
    EXPECT_FALSE(shown("browser-details"));
    EXPECT_FALSE(toggle()->isChecked());
    EXPECT_TRUE(label("browser-code")->pixmap().isNull()) << "the old code's token goes with it";
}

TEST_F(BrowserSectionTest, ANewLinkPutsTheNewTokenInTheCode)
{
    // Must be stored before the controller is made, which reads the choice and starts the server
    // without a click.
    preferences->setBoolean("browserReceivers", true);
    makeWithBrowsers();
    ASSERT_TRUE(shown("browser-details")) << "a stored choice starts the server with the program";
    // A copy, since the click below replaces the token in the fake.
    const std::string first = browsers->token;
    ASSERT_TRUE(codeHolds("https://192.168.178.24:47413/#t=" + first));

    click(find<QPushButton>("browser-new-link"));
    EXPECT_EQ(browsers->calls.back(), "setToken");
    EXPECT_NE(browsers->token, first);
    EXPECT_TRUE(codeHolds("https://192.168.178.24:47413/#t=" + browsers->token));
    EXPECT_EQ(label("browser-url")->text(), "https://studio.local:47413/");
}

TEST_F(BrowserSectionTest, TheCodeHoldsTheFirstIPv4LinkElseTheLocalName)
{
    struct Case {
        std::vector<std::string> urls;
        std::string inTheCode;
    };
    const Case cases[] = {
        {{"https://studio.local:47413/", "https://[fd00::24]:47413/", "https://10.0.0.5:47413/",
          "https://192.168.178.24:47413/"},
         "https://10.0.0.5:47413/"},
        {{"https://studio.local:47413/", "https://[fd00::24]:47413/"}, "https://studio.local:47413/"},
        {{"https://studio.local:47413/"}, "https://studio.local:47413/"},
    };
    preferences->setBoolean("browserReceivers", true);
    // Set before the controller is made, so that makeWithBrowsers() does not put its own addresses
    // in.
    browsers->urls = cases[0].urls;
    makeWithBrowsers();
    for (const auto& [urls, inTheCode] : cases) {
        browsers->urls = urls;
        // Changing the fake's list tells nobody. The new link makes the view read the addresses
        // again, and it changes the token too, so the expected link is built after the click.
        click(find<QPushButton>("browser-new-link"));
        EXPECT_TRUE(codeHolds(inTheCode + "#t=" + browsers->token)) << inTheCode;
        // With a single address there is nothing left for the second label, and it is hidden.
        EXPECT_EQ(shown("browser-other-urls"), urls.size() > 1) << inTheCode;
    }
}

class BrowserErrorTest : public BrowserSectionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BrowserErrorTest, AServerThatCannotStartSaysWhy)
{
    // Set before the click, because the fake is asked to start as soon as the switch is turned on.
    browsers->failure = "port 47413 is in use";
    makeWithBrowsers(GetParam());
    click(toggle());
    EXPECT_TRUE(toggle()->isChecked()) << "the choice is kept; the server tries again at the next start";
    ASSERT_TRUE(shown("browser-error"));
    const QString error = label("browser-error")->text();
    EXPECT_EQ(error, app::L10n::format("browser.failed", QString("port 47413 is in use")));
    EXPECT_TRUE(error.endsWith("port 47413 is in use")) << error.toStdString();
    // The comparison with format() would also hold if both sides fell back to the bare key, so
    // this rules out a missing translation.
    EXPECT_FALSE(error.startsWith("browser.failed")) << "translated: " << error.toStdString();
    EXPECT_FALSE(shown("browser-details"));

    // The switch stayed on after the failure, so this second click turns it off, and the error
    // goes with it.
    click(toggle());
    EXPECT_FALSE(shown("browser-error"));
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, BrowserErrorTest, ::testing::Values("en", "zh-Hans"),
                         [](const ::testing::TestParamInfo<std::string>& language) {
                             // Test names may hold only letters, digits and underscores, so
                             // "zh-Hans" cannot be used as it is.
                             return language.param == "en" ? std::string("English") : std::string("Chinese");
                         });

TEST_F(BrowserSectionTest, PagesAreRowsThatSayBrowserAndStopAndConnectLikeAnyDevice)
{
    preferences->setBoolean("browserReceivers", true);
    makeWithBrowsers();
    controller->handleBrowserPage({.id = "tab-1", .name = "SM-X200"});
    controller->handleBrowserPage({.id = "tab-2", .name = ""});
    settle();
    ASSERT_EQ(sessionIDs(), (std::vector<std::string>{"browser:tab-1", "browser:tab-2"}));

    const QString browser = QString::fromUtf8("浏览器");
    // Pins the language: the row texts below are compared with the Chinese word.
    ASSERT_EQ(text("Browser"), browser);
    auto texts = [&](const QString& row) {
        QStringList seen;
        // The row must exist, as find()'s result is used directly; hence the assertions on the
        // rows before their texts are read.
        for (auto* shownLabel : find(row)->findChildren<QLabel*>()) {
            seen << shownLabel->text();
        }
        return seen;
    };
    ASSERT_NE(find("session-row:browser:tab-1"), nullptr);
    EXPECT_TRUE(texts("session-row:browser:tab-1").contains("SM-X200"));
    // One label joins the word with more text after a middle dot. The device name stands in a
    // label of its own.
    EXPECT_TRUE(texts("session-row:browser:tab-1").filter(browser + " \u00B7 ").size() == 1)
        << texts("session-row:browser:tab-1").join("|").toStdString();
    EXPECT_TRUE(texts("session-row:browser:tab-2").contains(browser)) << "a page that named no device";

    // Stopping turns the session row into a device row under the same id, with the name kept.
    click(rowButton("session-row:browser:tab-1", "disconnect"));
    EXPECT_EQ(sessionIDs(), (std::vector<std::string>{"browser:tab-2"}));
    ASSERT_NE(find("device-row:browser:tab-1"), nullptr);
    EXPECT_EQ(texts("device-row:browser:tab-1"), (QStringList{"SM-X200", browser}));
    // The same page reports again, as it would on a reconnect. It gets no session, because the
    // user's stop outlasts the page's own attempts.
    controller->handleBrowserPage({.id = "tab-1", .name = "SM-X200"});
    settle();
    EXPECT_EQ(sessionIDs(), (std::vector<std::string>{"browser:tab-2"})) << "a page the user stopped waits for them";

    auto* connect = rowButton("device-row:browser:tab-1", "connect");
    ASSERT_NE(connect, nullptr);
    EXPECT_FALSE(connect->isHidden());
    click(connect);
    // A page connected again joins at the end of the list and does not return to its old place.
    EXPECT_EQ(sessionIDs(), (std::vector<std::string>{"browser:tab-2", "browser:tab-1"}));
    EXPECT_NE(find("session-row:browser:tab-1"), nullptr);
}

} // namespace
} // namespace tarn::testing
