#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include "app/l10n/l10n.h"
#include "app/l10n/language_settings.h"
#include "app/shell/content_view.h"
#include "app/shell/shell_model.h"
#include "unit/controller/controller_fixture.h"

namespace tarn::testing {

// The start-at-login mechanism as the test sets it; every call is recorded.
class FakeLoginItems final : public LoginItems {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    bool refuse = false;
    std::vector<std::string> calls;

    LoginItemStatus status() override { return current; }
    tl::expected<void, std::string> registerItem() override
    {
        calls.emplace_back("register");
        if (refuse) {
            return tl::make_unexpected(std::string("the autostart folder is read-only"));
        }
        current = LoginItemStatus::enabled;
        return {};
    }
    tl::expected<void, std::string> unregisterItem() override
    {
        calls.emplace_back("unregister");
        current = LoginItemStatus::notRegistered;
        return {};
    }
    bool openSettings() override
    {
        calls.emplace_back("openSettings");
        return true;
    }
};

class FakePermissionChecks final : public PermissionChecks {
public:
    PermissionState answer{.screenCapture = true, .input = true, .focusDetection = true};
    int accessibilityRequests = 0;

    PermissionState check() override { return answer; }
    void requestAccessibility() override { ++accessibilityRequests; }
};

class FakeDesktopSettings final : public DesktopSettings {
public:
    bool available = true;
    std::vector<SettingsPanel> opened;

    bool open(SettingsPanel panel) override
    {
        opened.push_back(panel);
        return available;
    }
};

// The application's widgets over a controller on virtual time with fake backends. Qt draws
// offscreen; a widget renders when the test asks (`render`), after the queues have run.
class ShellTest : public ControllerTest {
public:
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    std::shared_ptr<FakePermissionChecks> checks = std::make_shared<FakePermissionChecks>();
    std::shared_ptr<FakeDesktopSettings> desktop = std::make_shared<FakeDesktopSettings>();
    std::shared_ptr<LoginLaunchController> loginLaunch;
    std::unique_ptr<app::LanguageSettings> language;
    std::unique_ptr<app::ShellModel> model;
    std::unique_ptr<app::ContentView> view;
    int quitRequests = 0;
    int logRequests = 0;

    ~ShellTest() override;

    // The controller, the models and a content view in `language` ("zh-Hans" by default).
    void makeView(const std::string& languageCode = "zh-Hans", bool presentsPairing = true);
    // Runs the queues and renders the view.
    void settle();

    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return view->findChild<T*>(name);
    }
    // A button of the row `row` (an objectName such as "session-row:usb:A").
    QPushButton* rowButton(const QString& row, const QString& button) const;
    // Clicks and lets the controller act on it.
    void click(QAbstractButton* button);
};

} // namespace tarn::testing
