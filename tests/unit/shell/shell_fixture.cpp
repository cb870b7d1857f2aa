/*
 * Keeps one Qt application alive for the whole test binary and builds, refreshes and takes down
 * the view under test. `makeView` stores the language before it builds the model and the view on
 * top; `click` and `settle` then advance virtual time and render.
 */
#include "unit/shell/shell_fixture.h"

#include <QAbstractButton>

namespace tarn::testing {

namespace {

// One application object for every test of the binary, drawing offscreen.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Qt picks its platform when the application is constructed, so this must come first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application.reset(); }

private:
    // QApplication keeps referring to `argc` and `argv`, so they are members that outlive it.
    int argc = 1;
    char name[12] = "shell_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
};

// GoogleTest takes ownership of the environment and deletes it.
const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment());

} // namespace

ShellTest::~ShellTest()
{
    // The view borrows the model, so it goes first; work still queued then runs while the
    // fixture's members exist.
    view.reset();
    model.reset();
    time.runUntilIdle();
}

void ShellTest::makeView(const std::string& languageCode, bool presentsPairing)
{
    preferences->setText("interfaceLanguage", languageCode);
    app::L10n::configure(preferences, [] { return QStringList{"en-US"}; });
    if (!controller) {
        make();
    }
    loginLaunch = std::make_shared<LoginLaunchController>(loginItems, preferences);
    language = std::make_unique<app::LanguageSettings>(preferences);
    model = std::make_unique<app::ShellModel>(app::ShellServices{
        .controller = controller,
        .loginLaunch = loginLaunch,
        .language = language.get(),
        .desktopSettings = desktop,
        .makePermissionMonitor = [this] { return PermissionMonitor::make(mainQueue, mainQueue, checks, desktop); },
        .revealLog =
            [this](std::function<void(bool)> done) {
                ++logRequests;
                done(logShows);
            },
        .quit = [this] { ++quitRequests; }});
    view = std::make_unique<app::ContentView>(*model, app::ContentView::Options{.presentsPairing = presentsPairing});
    view->show();
    settle();
}

void ShellTest::settle()
{
    time.runUntilIdle();
    view->render();
}

QPushButton* ShellTest::rowButton(const QString& row, const QString& button) const
{
    auto* rowWidget = find(row);
    return rowWidget ? rowWidget->findChild<QPushButton*>(button) : nullptr;
}

void ShellTest::click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    button->click();
    settle();
}

} // namespace tarn::testing
