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
#include "fakes/fake_login_items.h"
#include "fakes/fake_permission_checks.h"
#include "unit/controller/controller_fixture.h"

namespace tarn::testing {

// The application's widgets over a controller on virtual time with fake backends. Qt draws
// offscreen; a widget renders when the test asks (`render`), after the queues have run.
class ShellTest : public ControllerTest {
public:
    // Everything granted unless the test says otherwise.
    static std::shared_ptr<test::FakePermissionChecks> makeChecks()
    {
        auto checks = std::make_shared<test::FakePermissionChecks>();
        checks->set({.screenCapture = true, .input = true, .focusDetection = true});
        return checks;
    }

    std::shared_ptr<test::FakeLoginItems> loginItems = std::make_shared<test::FakeLoginItems>();
    std::shared_ptr<test::FakePermissionChecks> checks = makeChecks();
    std::shared_ptr<test::FakeDesktopSettings> desktop = std::make_shared<test::FakeDesktopSettings>();
    std::shared_ptr<LoginLaunchController> loginLaunch;
    std::unique_ptr<app::LanguageSettings> language;
    std::unique_ptr<app::ShellModel> model;
    std::unique_ptr<app::ContentView> view;
    int quitRequests = 0;
    int logRequests = 0;
    bool logShows = true; // whether the desktop can show the log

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
