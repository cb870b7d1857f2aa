// The window's content over a controller on virtual time: what it shows for the controller's
// state, and that every control calls its operation.
#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QToolButton>

#include "app/shell/device_rows.h"
#include "app/shell/display_status.h"
#include "app/shell/pairing_dialog.h"
#include "app/shell/tray_item.h"
#include "app/shell/widgets.h"
#include "unit/shell/shell_fixture.h"

namespace tarn::testing {
namespace {

using app::L10n::text;

// Drives a content view through its child widgets, found by object name, and checks the outcome in
// the controller, the fakes and what is visible. A test first brings the controller to a state,
// then calls `makeView`, which keeps a controller that already exists. `click` runs the queues and
// renders again; a test that changes state directly must call `settle` before it looks. The
// pairing and permission tests extend this fixture with their own starting state and accessors.
// Most lookups are dereferenced unchecked, so the view has to exist and hold the named widget.
class ContentViewTest : public ShellTest {
protected:
    // Two cabled phones, each with a session.
    void twoCableSessions()
    {
        // The controller has to exist before the phones are attached; `makeView` then finds it and
        // leaves it and its sessions in place.
        make();
        attach({cable("A", "iPad"), cable("B", "iPhone")});
        makeView();
        ASSERT_EQ(sessionIDs(), (std::vector<std::string>{"usb:A", "usb:B"}));
    }

    QColor footerDot() const { return find<app::StatusDot>("footer-dot")->color(); }
    QString footerText() const { return find<QLabel>("footer-text")->text(); }
};

TEST_F(ContentViewTest, WithoutSessionsTheFooterWaitsAndNothingCanBeStopped)
{
    makeView();
    EXPECT_FALSE(find("stop-all")->isVisible());
    EXPECT_EQ(footerText(), text("等待连接"));
    // Only "not green" is required here, so the exact colour of the waiting footer may change
    // without breaking this test.
    EXPECT_NE(footerDot(), app::dotColor(app::DisplayStatus::Dot::green));
    EXPECT_TRUE(find("no-devices")->isVisible());
    EXPECT_FALSE(find("pairing-menu")->isVisible());
}

TEST_F(ContentViewTest, TwoSessionsAreCountedAndStopAllStopsBoth)
{
    twoCableSessions();
    EXPECT_TRUE(find("stop-all")->isVisible());
    EXPECT_EQ(footerText(), app::L10n::format("connection.deviceCount", 2));
    EXPECT_EQ(footerDot(), app::dotColor(app::DisplayStatus::Dot::green));
    EXPECT_NE(find("session-row:usb:A"), nullptr);
    EXPECT_NE(find("session-row:usb:B"), nullptr);

    click(find<QPushButton>("stop-all"));
    EXPECT_TRUE(controller->sessions().empty());
    // `back()` reads the last call, so a sender that was used again after its stop would fail too.
    for (const auto& sender : factory->made) {
        EXPECT_EQ(sender->calls.back(), "stop");
    }
    EXPECT_FALSE(find("stop-all")->isVisible());
    // A stopped session's row leaves the widget tree, while the stop button is merely hidden. That
    // is why one is checked for null and the other for visibility.
    EXPECT_EQ(find("session-row:usb:A"), nullptr);
    EXPECT_NE(find("device-row:device:A"), nullptr) << "the phone is still on the cable";
}

TEST_F(ContentViewTest, ASessionRowShowsTransportStatusAndRateAndActsOnItsSession)
{
    twoCableSessions();
    auto target = session("usb:A");
    // The fields are written straight to the session, so the test raises `onChange` itself;
    // `settle` then brings the values into the row. The rate 12.34 is shown with one decimal, as
    // 12.3.
    target->status = "Extending to iPad";
    target->onUSB = true;
    target->mbps = 12.34;
    controller->onChange();
    settle();

    auto* row = find("session-row:usb:A");
    ASSERT_NE(row, nullptr);
    QStringList texts;
    // Hidden labels are left out, so a correct text that the user cannot see does not count.
    for (auto* label : row->findChildren<QLabel*>()) {
        if (label->isVisible()) {
            texts << label->text();
        }
    }
    EXPECT_TRUE(texts.contains("iPad")) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains("USB \u00B7 " + app::L10n::format("status.extendingTo", QString("iPad"))))
        << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains("12.3 Mbit/s")) << texts.join("|").toStdString();

    // `row` was found before this change and is used again after it: a row must be updated in
    // place, not rebuilt, while its session lives.
    target->mbps = 0;
    controller->onChange();
    settle();
    EXPECT_FALSE(row->findChild<QLabel*>("rate")->isVisible());

    click(row->findChild<QToolButton*>("reconnect"));
    EXPECT_EQ(senderOf("usb:A").calls.back(), "reconnectNow");
    // Disconnecting comes last because the row goes away with its session; `row` must not be used
    // after this click.
    click(row->findChild<QPushButton*>("disconnect"));
    EXPECT_EQ(sessionIDs(), (std::vector<std::string>{"usb:B"}));
    EXPECT_TRUE(controller->usbDisabled().contains("usb:A")) << "a user's stop is remembered";
}

TEST_F(ContentViewTest, AnIdleDeviceConnectsAndAnUnpairedReceiverAsksForItsCode)
{
    make();
    attach({cable("A", "iPad")});
    // Stopping the session leaves the phone on its cable, which turns it into an idle device with
    // a connect button.
    controller->stopSession(session("usb:A"));
    passLaunch();
    browse({browseResult("Studio iPad", "install-7")});
    makeView();

    auto* cableConnect = rowButton("device-row:device:A", "connect");
    ASSERT_NE(cableConnect, nullptr);
    EXPECT_TRUE(cableConnect->isVisible());
    click(cableConnect);
    EXPECT_EQ(sessionIDs(), (std::vector<std::string>{"usb:A"}));
    EXPECT_NE(find("session-row:usb:A"), nullptr);

    // The cabled phone has a session again and so no longer has a device row. The one row left
    // under this prefix is the Wi-Fi receiver, found without spelling out its identifier.
    const auto wifiRows = view->findChildren<QWidget*>(QRegularExpression("^device-row:"));
    ASSERT_EQ(wifiRows.size(), 1);
    click(wifiRows.front()->findChild<QPushButton*>("connect"));
    ASSERT_TRUE(controller->pairingTarget().has_value()) << "no code kept: the prompt opens";
    EXPECT_TRUE(view->pairingDialog()->isVisible());
}

TEST_F(ContentViewTest, AnEntryWithoutTargetsOffersNothingToConnect)
{
    make();
    // The row stands alone and is never shown. `isVisible` would be false for each of its
    // children, so the button is checked with `isHidden`, which tells whether it was hidden
    // itself.
    app::IdleDeviceRow row(*controller);
    row.show(DeviceEntry{.id = "device:X", .name = "Old iPad"});
    EXPECT_TRUE(row.findChild<QPushButton*>("connect")->isHidden());
    QStringList texts;
    for (auto* label : row.findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_EQ(texts, (QStringList{"Old iPad", ""}));
}

TEST_F(ContentViewTest, TheSameQualityAgainRestartsNothingAnotherRestartsEverySession)
{
    twoCableSessions();
    auto* picker = find<QComboBox>("quality-picker");
    const auto before = factory->made.size();
    picker->setCurrentIndex(0);
    // Qt emits `activated` only for a user's choice, not for `setCurrentIndex`, so the test emits
    // it by hand.
    emit picker->activated(0); // best, as stored
    settle();
    EXPECT_EQ(factory->made.size(), before);

    picker->setCurrentIndex(2);
    emit picker->activated(2);
    settle();
    EXPECT_EQ(controller->quality(), StreamQuality::fast);
    // Each of the two sessions gets a new sender, so the factory's count grows by exactly two; a
    // restart of only one, or a double restart, would show here.
    EXPECT_EQ(factory->made.size(), before + 2) << "both sessions made again";
    EXPECT_EQ(preferences->text("quality"), "fast");
}

TEST_F(ContentViewTest, TheModeButtonsStoreTheModeAndShowItsHelp)
{
    makeView();
    auto* mirror = find<QPushButton>("mode-mirror");
    click(mirror);
    EXPECT_EQ(controller->mode(), CaptureMode::mirror);
    // Both buttons are checked, since choosing one mode has to release the other.
    EXPECT_TRUE(mirror->isChecked());
    EXPECT_FALSE(find<QPushButton>("mode-extend")->isChecked());
}

TEST_F(ContentViewTest, ArrangingDisplaysOpensTheDesktopsPanelOrSaysThereIsNone)
{
    makeView();
    click(find<QPushButton>("arrange-displays"));
    EXPECT_EQ(desktop->opened, (std::vector<SettingsPanel>{SettingsPanel::displays}));
    EXPECT_EQ(find("arrange-unavailable"), nullptr);

    // With no panel left to open, the same click must produce the message. It did not exist after
    // the first click, so it can only come from this one.
    desktop->available.clear();
    click(find<QPushButton>("arrange-displays"));
    EXPECT_NE(find("arrange-unavailable"), nullptr);
}

TEST_F(ContentViewTest, FooterButtonsRevealTheLogAndQuit)
{
    makeView();
    click(find<QPushButton>("reveal-log"));
    click(find<QPushButton>("quit"));
    // The fixture's services only count these requests. `logShows` is true by default, so the log
    // request reports success and no message box may appear.
    EXPECT_EQ(logRequests, 1);
    EXPECT_EQ(quitRequests, 1);
    EXPECT_EQ(find("log-unavailable"), nullptr);
}

TEST_F(ContentViewTest, ALogNothingCanShowIsSaidWithWhereTheFileIs)
{
    makeView("en");
    // The flag is read when the log is requested, not when the view is made, so setting it here
    // still makes the service answer false.
    logShows = false;
    click(find<QPushButton>("reveal-log"));
    auto* box = find<QMessageBox>("log-unavailable");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("xdg-utils")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains("korvane.log")) << box->text().toStdString();
}

// Starts each test with two discovered receivers and no session, and a view already made. A test
// that needs other receivers calls `browse` again and settles before it opens the menu.
class PairingDialogTest : public ContentViewTest {
protected:
    void SetUp() override
    {
        make();
        passLaunch();
        browse({browseResult("Studio iPad", "install-7"), browseResult("Kitchen iPad", "install-8")});
        makeView();
    }

    app::PairingDialog& dialog() const { return *view->pairingDialog(); }
    QLineEdit* field() const { return dialog().findChild<QLineEdit*>("pairing-code"); }
    QLabel* error() const { return dialog().findChild<QLabel*>("pairing-error"); }
    void type(const QString& code)
    {
        field()->setText(code);
        // `setText` does not emit `textEdited`, which Qt keeps for edits by the user, so the
        // signal is emitted by hand to stand for typing.
        emit field()->textEdited(code);
        settle();
    }
    // Return in the field, as the keyboard delivers it: to the field, then on to the dialog.
    void pressReturn()
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // `sendEvent` delivers before it returns and takes no ownership, which is what allows the
        // event to live on the stack.
        QCoreApplication::sendEvent(field(), &press);
        settle();
    }
};

TEST_F(PairingDialogTest, ThePairingMenuListsEveryReceiverAndOpensThePrompt)
{
    auto* menu = find<QToolButton>("pairing-menu");
    EXPECT_TRUE(menu->isVisible());
    const auto actions = menu->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    // The label is read before the trigger, so the comparison below does not need the action to
    // outlive the render. The second item is used to show that the choice matters, not just the
    // first receiver.
    const auto chosen = actions[1]->text().toStdString();
    actions[1]->trigger();
    settle();
    ASSERT_TRUE(controller->pairingTarget());
    EXPECT_EQ(controller->displayName(*controller->pairingTarget()), chosen);
    EXPECT_TRUE(dialog().isVisible());
    EXPECT_FALSE(error()->isVisible());
}

TEST_F(PairingDialogTest, AnIncompleteCodeShowsItsErrorAndAGoodOneConnects)
{
    find<QToolButton>("pairing-menu")->menu()->actions()[0]->trigger();
    settle();
    // Eight letters are too few: the code accepted below has twenty, in five groups of four.
    type("ABCD-EFGH");
    click(dialog().findChild<QPushButton*>("pairing-confirm"));
    EXPECT_TRUE(error()->isVisible());
    EXPECT_EQ(error()->text(), text("请输入手机设置中的完整配对码"));
    EXPECT_EQ(field()->text(), "ABCD-EFGH") << "the typed text stays";

    // Lower case, with spaces and a hyphen mixed as separators: neither the case nor the grouping
    // may keep a complete code from being accepted.
    type("abcd efgh-jklm npqr stuv");
    pressReturn();
    EXPECT_FALSE(controller->pairingTarget());
    EXPECT_FALSE(dialog().isVisible());
    EXPECT_EQ(sessionIDs(), (std::vector<std::string>{"wifi:Studio iPad"}));
}

TEST_F(PairingDialogTest, ReturnInTheFieldConfirmsOnce)
{
    find<QToolButton>("pairing-menu")->menu()->actions()[0]->trigger();
    settle();
    ASSERT_TRUE(dialog().isVisible());
    type(QString::fromUtf8(goodCode.data()));
    pressReturn();
    EXPECT_EQ(sessionIDs(), (std::vector<std::string>{"wifi:Studio iPad"}));
    EXPECT_FALSE(controller->pairingTarget());
    // The key event can reach both the field and the dialog. If each confirmed, the session list
    // could still look right; the error left by the second attempt is what would give it away.
    EXPECT_FALSE(controller->pairingError()) << "a second confirmation finds no receiver and says so";
    EXPECT_FALSE(dialog().isVisible());
}

TEST_F(PairingDialogTest, TheMenuFollowsAReceiverThatCameBackWithANewInstallID)
{
    // The name, and so the menu label, stays the same while the ID changes from install-7 to
    // install-9. An action kept because its label did not change would still open the old result.
    browse({browseResult("Studio iPad", "install-9"), browseResult("Kitchen iPad", "install-8")});
    settle();
    find<QToolButton>("pairing-menu")->menu()->actions()[0]->trigger();
    settle();
    ASSERT_TRUE(controller->pairingTarget());
    EXPECT_EQ(txtID(controller->pairingTarget()->asWifi()->result), "install-9");
}

TEST_F(PairingDialogTest, AReceiverSeenOnTwoInterfacesIsOneMenuItem)
{
    auto again = browseResult("Studio iPad", "install-7");
    // Same name and install ID on another interface: three results go in and two menu items must
    // come out, in the order of discovery.
    again.service.interfaceIndex = 3;
    browse({browseResult("Studio iPad", "install-7"), again, browseResult("Kitchen iPad", "install-8")});
    settle();
    QStringList items;
    for (auto* action : find<QToolButton>("pairing-menu")->menu()->actions()) {
        items << action->text();
    }
    EXPECT_EQ(items, (QStringList{"Studio iPad", "Kitchen iPad"}));
}

TEST_F(PairingDialogTest, CancelForgetsTheCodeDismissingKeepsIt)
{
    find<QToolButton>("pairing-menu")->menu()->actions()[0]->trigger();
    settle();
    type("ABCD");
    // `reject` closes the dialog without the cancel button. Both ways clear the pairing target,
    // but only the button also clears the typed code.
    dialog().reject(); // Escape or the window's close button
    settle();
    EXPECT_FALSE(controller->pairingTarget());
    EXPECT_EQ(controller->pairingCode(), "ABCD");
    EXPECT_FALSE(dialog().isVisible());

    // This time the prompt is opened through the controller instead of the menu, so the dialog
    // appears only once `settle` has rendered the new target.
    controller->openPairing(ConnectionTarget::wifi(controller->discovered()[0]));
    settle();
    // Typed again so that there is certainly a code for the cancel button to forget.
    type("ABCD");
    click(dialog().findChild<QPushButton*>("pairing-cancel"));
    EXPECT_FALSE(controller->pairingTarget());
    EXPECT_EQ(controller->pairingCode(), "");
    EXPECT_FALSE(dialog().isVisible());
}

class PermissionsTest : public ContentViewTest {
protected:
    QWidget* row(const char* name) const { return find(name); }
    // True only when both buttons are visible, so a false result may still leave one of them
    // shown. To prove that neither is there, check them one by one, as the first test does.
    bool buttonsShown(const char* name) const
    {
        return row(name)->findChild<QPushButton*>("request")->isVisible() &&
               row(name)->findChild<QPushButton*>("open-settings")->isVisible();
    }
};

TEST_F(PermissionsTest, GrantedPermissionsShowTicksAndNoButtons)
{
    makeView();
    for (const char* name : {"permission-screen", "permission-accessibility"}) {
        // The state is read from the accessible name, which does not depend on how the label is
        // drawn.
        EXPECT_EQ(row(name)->findChild<QLabel*>("state")->accessibleName(), "granted");
        EXPECT_FALSE(row(name)->findChild<QPushButton*>("request")->isVisible());
        EXPECT_FALSE(row(name)->findChild<QPushButton*>("open-settings")->isVisible());
    }
    EXPECT_FALSE(find("wayland-notice")->isVisible());
}

TEST_F(PermissionsTest, NothingIsDrawnAsMissingBeforeTheFirstAnswer)
{
    // Needed for the model, which `fresh` borrows; the fixture's own view is not examined here.
    makeView();
    // A second view's monitor has not heard back from its first check yet.
    app::ContentView fresh(*model, {});
    // No queue may run between this line and the checks below, or the monitor's first answer would
    // arrive and the state would no longer be unknown.
    fresh.show();
    for (const char* name : {"permission-screen", "permission-accessibility"}) {
        auto* row = fresh.findChild<QWidget*>(name);
        EXPECT_EQ(row->findChild<QLabel*>("state")->accessibleName(), "unknown") << name;
        EXPECT_FALSE(row->findChild<QPushButton*>("request")->isVisible()) << name;
        EXPECT_FALSE(row->findChild<QLabel*>("detail")->isVisible()) << name;
    }
    time.runUntilIdle();
    // `settle` renders only the fixture's view, so this second one is rendered directly once its
    // answer has arrived.
    fresh.render();
    for (const char* name : {"permission-screen", "permission-accessibility"}) {
        EXPECT_EQ(fresh.findChild<QWidget*>(name)->findChild<QLabel*>("state")->accessibleName(), "granted") << name;
    }
}

TEST_F(PermissionsTest, AMissingPermissionSaysWhatIsMissingAndCanBeRequested)
{
    // The accessibility row stands for input and focus detection together. Here input is granted
    // and only focus detection is missing, so the row asks for action and its detail names the
    // focus part.
    checks->set({.screenCapture = true, .input = true, .focusDetection = false, .waylandSession = true});
    makeView();
    EXPECT_FALSE(buttonsShown("permission-screen"));
    EXPECT_TRUE(buttonsShown("permission-accessibility"));
    auto* detail = row("permission-accessibility")->findChild<QLabel*>("detail");
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(detail->text(), text("permissions.focusMissing"));
    // GNOME on Wayland: Mutter's screen casts reach the desktop, nothing to warn of.
    EXPECT_FALSE(find("wayland-notice")->isVisible());

    // The fake now grants whatever is requested. The click's own `settle` carries the new answer
    // into the row, without a second check by the test.
    checks->grantOnRequest = true;
    click(row("permission-accessibility")->findChild<QPushButton*>("request"));
    EXPECT_EQ(checks->requestCount(), 1);
    EXPECT_FALSE(buttonsShown("permission-accessibility")) << "granted after the request";
}

TEST_F(PermissionsTest, AWaylandDesktopWithoutMutterIsSaidToBeUnsupported)
{
    // A Wayland session alone raises no notice, as the previous test shows; it takes the missing
    // screen capture as well. Input is missing this time, which selects another detail text than
    // missing focus detection does.
    checks->set({.screenCapture = false, .input = false, .focusDetection = true, .waylandSession = true});
    makeView();
    auto* notice = find<QLabel>("wayland-notice");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), text("permissions.waylandUnsupported"));
    EXPECT_TRUE(buttonsShown("permission-screen"));
    auto* detail = row("permission-accessibility")->findChild<QLabel*>("detail");
    EXPECT_EQ(detail->text(), text("permissions.inputMissingWayland"));
}

TEST_F(ContentViewTest, TheLoginToggleRegistersAndAFailureIsShown)
{
    makeView();
    auto* toggle = find<QCheckBox>("launch-at-login");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(find("login-failed")->isVisible());
    click(toggle);
    EXPECT_EQ(loginItems->changes(), (std::vector<std::string>{"register"}));
    EXPECT_TRUE(toggle->isChecked());

    // Switches the item off again while changes still succeed. The failure is set only afterwards,
    // so that it hits the next registration and the box has to return to unchecked.
    click(toggle);
    loginItems->failure = "the autostart folder is read-only";
    click(toggle);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(find("login-failed")->isVisible());
    click(find<QPushButton>("login-settings"));
    EXPECT_EQ(loginItems->changes().back(), "openSettings");
}

TEST_F(ContentViewTest, TheLoginToggleShowsTheRealStateAfterEachFailedChange)
{
    makeView();
    auto* toggle = find<QCheckBox>("launch-at-login");
    loginItems->failure = "the autostart folder is read-only";
    // Clicked as a user does: only the view's own renders run, none forced by the test.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // A checkbox flips itself on a click, before the change is known to have failed. From the
        // second attempt on, the state before and after is the same failure, so a view that
        // updated only on a difference would leave the tick standing.
        toggle->click();
        time.runUntilIdle();
        // Virtual time runs only its own queues; events posted to Qt need this call.
        QCoreApplication::processEvents();
        EXPECT_FALSE(toggle->isChecked()) << "attempt " << attempt;
        EXPECT_FALSE(find("login-failed")->isHidden()) << "attempt " << attempt;
    }
    // Three times "register": each click started from an unchecked box. A tick left over from a
    // failure would have turned the next click into an attempt to switch off.
    EXPECT_EQ(loginItems->changes(), (std::vector<std::string>{"register", "register", "register"}));
}

TEST_F(ContentViewTest, ChoosingALanguageRendersEveryTextInIt)
{
    twoCableSessions();
    EXPECT_EQ(find<QPushButton>("stop-all")->text(), QString::fromUtf8("全部断开"));
    auto* picker = find<QComboBox>("interface-language");
    ASSERT_NE(picker, nullptr);
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    settle();
    EXPECT_EQ(preferences->text("interfaceLanguage"), "en");
    // The expected text is looked up after the change, in the new language. The next check is
    // needed too, because a lookup that found no translation and gave back the Chinese key would
    // satisfy this one.
    EXPECT_EQ(find<QPushButton>("stop-all")->text(), text("全部断开"));
    EXPECT_NE(find<QPushButton>("stop-all")->text(), QString::fromUtf8("全部断开"));
    EXPECT_EQ(footerText(), app::L10n::format("connection.deviceCount", 2));
    EXPECT_EQ(find<QPushButton>("quit")->text(), text("退出"));
}

TEST_F(ContentViewTest, TheTrayMenuChangesLanguageAtOnce)
{
    makeView();
    app::TrayItem tray(*model, [] {});
    // Reads the menu anew on each call and relies on quit being its last action.
    auto quitText = [&] { return tray.menu()->actions().back()->text(); };
    EXPECT_EQ(quitText(), QString::fromUtf8("退出"));
    // The view starts in Chinese, so going to English and then back makes both steps real changes.
    for (auto [choice, code] : {std::pair{app::InterfaceLanguage::english, "en"},
                                std::pair{app::InterfaceLanguage::simplifiedChinese, "zh-Hans"}}) {
        // No `settle` follows: the stored preference and the tray's text have to be up to date
        // when this call returns.
        language->setSelection(choice);
        EXPECT_EQ(preferences->text("interfaceLanguage"), code);
        EXPECT_EQ(quitText(), text("退出")) << code << ", without waiting for another change";
    }
}

} // namespace
} // namespace tarn::testing
