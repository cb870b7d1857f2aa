// tarn-display: the Qt application around the controller.
#include "app/application_program.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QSystemTrayIcon>
#include <QTimer>

#include <fmt/format.h>
#include <unistd.h>

#include "app/l10n/l10n.h"
#include "app/l10n/language_settings.h"
#include "app/program_backends.h"
#include "app/shell/main_window.h"
#include "app/shell/qt_main_queue.h"
#include "app/shell/single_instance.h"
#include "app/shell/tray_item.h"
#include "app/shell/window_picture.h"
#include "app/version.h"
#include "common/signal_watcher.h"
#include "diagnostics/log.h"
#include "platform/linux/desktop_settings_launcher.h"
#include "platform/linux/permissions/linux_permission_checks.h"
#include "platform/linux/preferences.h"
#include "platform/linux/process_signals.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_desktop_services.h"
#include "runtime/serial_queue.h"

namespace tarn::app {

namespace {

// How long quitting waits for one session's teardown: long enough for a held button and a
// virtual display to be released, short enough that a hung X server cannot keep us.
constexpr std::chrono::seconds teardownBound{3};

// Stops every session in list order and waits for their teardowns, on a loop of its own: the
// application's loop has ended by now.
void stopSessions(SenderController& controller)
{
    QEventLoop loop;
    bool done = false;
    controller.shutdown(teardownBound, [&](int late) {
        if (late > 0) {
            Log::write(fmt::format("application: {} session(s) did not finish their teardown in time", late));
        }
        done = true;
        loop.quit();
    });
    if (!done) {
        loop.exec();
    }
}

void prepareQt()
{
    QApplication::setApplicationName("tarn-display");
    QApplication::setOrganizationName("TarnDisplay");
    QApplication::setApplicationVersion(QString::fromUtf8(programVersion));
    QApplication::setDesktopFileName("tarn-display");
    QApplication::setWindowIcon(QIcon(":/tarn-display/tarn-display.svg"));
    // Closing the window hides it; the program runs on until it is asked to quit.
    QApplication::setQuitOnLastWindowClosed(false);
}

// Ends the event loop whatever the windows say (quit() would ask them first, and the main window
// only hides when asked to close).
void quitProgram()
{
    QCoreApplication::exit(0);
}

// Why the window cannot be shown here, or nothing. The window is an X11 client: a Wayland session
// without XWayland has nowhere to show it, and nothing there could be captured either.
std::optional<std::string> missingDisplay()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        return std::nullopt;
    }
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!wayland.isEmpty()) {
        // Qt aborts when its Wayland connection fails: check the compositor's socket first.
        const QString socket =
            wayland.startsWith('/') ? wayland : qEnvironmentVariable("XDG_RUNTIME_DIR") + '/' + wayland;
        if (QFileInfo(socket).exists()) {
            return std::nullopt;
        }
        return "the Wayland display " + wayland.toStdString() + " cannot be reached (no socket at " +
               socket.toStdString() + ") and DISPLAY is not set; tarn-display --headless runs without one";
    }
    return std::string("there is no display to show the window on (neither WAYLAND_DISPLAY nor DISPLAY is set); "
                       "tarn-display --headless runs without one");
}

// In a Wayland session the window is a native Wayland client (Qt's Wayland plugin); elsewhere it is
// drawn on the X display that is captured. A platform the user chose stays chosen.
void chooseQtPlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return;
    }
    const bool wayland = isWaylandSession(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
    qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb" : "xcb");
}

} // namespace

int runApplication(const DisplayOptions& options, int& argc, char** argv)
{
    // Before any thread exists, so that no thread takes the stop stopSignals.
    auto stopSignals = tools::SignalWatcher::make();
    if (!stopSignals) {
        std::fprintf(stderr, "tarn-display: %s\n", stopSignals.error().c_str());
        return 1;
    }
    if (auto why = missingDisplay()) {
        std::fprintf(stderr, "tarn-display: %s\n", why->c_str());
        return 1;
    }
    ignoreBrokenPipeSignal();
    chooseQtPlatform();
    QApplication application(argc, argv);
    prepareQt();

    MainWindow* window = nullptr;
    SingleInstance instance;
    if (instance.claim([&window] {
            if (window) {
                window->showWindow();
            }
        }) == SingleInstance::Role::other) {
        std::printf("Tarn Display is already running; its window was brought to the front.\n");
        return 0;
    }

    auto mainQueue = std::make_shared<QtMainQueue>("main");
    Log::configure({.mainQueue = mainQueue, .desktop = makeXdgDesktopServices()});
    Log::write(fmt::format("Tarn Display {} started (pid {})", programVersion, getpid()));

    auto preferences = std::make_shared<FilePreferencesStore>();
    L10n::configure(preferences, [] { return QLocale::system().uiLanguages(); });
    auto discovery = makeDiscovery("application");
    auto environment = makeSenderEnvironment("application", mainQueue, discovery);
    if (!environment) {
        Log::write("application: the sessions' environment cannot be made");
        Log::drain();
        std::fprintf(stderr, "tarn-display: the sessions' environment cannot be made (see the log)\n");
        return 1;
    }
    auto controller = makeController(mainQueue, *environment, discovery, preferences);
    auto desktopSettings = makeLinuxDesktopSettings();
    auto loginLaunch = std::make_shared<LoginLaunchController>(
        makeXdgAutostartLoginItems({.settings = desktopSettings}), preferences);
    auto checks = makeLinuxPermissionChecks();
    auto checkQueue = makeSerialQueue("permissions");
    ShellModel model({.controller = controller,
                      .loginLaunch = loginLaunch,
                      .language = &LanguageSettings::shared(),
                      .desktopSettings = desktopSettings,
                      .makePermissionMonitor =
                          [mainQueue, checkQueue, checks, desktopSettings] {
                              return PermissionMonitor::make(mainQueue, checkQueue, checks, desktopSettings);
                          },
                      .revealLog = [](std::function<void(bool)> done) { Log::revealLogFile(std::move(done)); },
                      .quit = quitProgram});

    // The launch steps.
    loginLaunch->prepareAtLaunch();
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    MainWindow mainWindow(model, trayAvailable);
    window = &mainWindow;
    mainWindow.showWindow();
    QObject::connect(&model.language(), &LanguageSettings::interfaceLanguageDidChange, &mainWindow,
                     [&mainWindow] { QTimer::singleShot(0, &mainWindow, [&mainWindow] { mainWindow.updateTitle(); }); });
    std::optional<TrayItem> tray;
    if (trayAvailable) {
        tray.emplace(model, [&mainWindow] { mainWindow.showWindow(); });
    } else {
        Log::write("application: this desktop has no tray; the window stays in the taskbar");
    }

    (*stopSignals)->forwardTo(*mainQueue, [](int signal) {
        Log::write(fmt::format("application: signal {} received; stopping every session", signal));
        quitProgram();
    });
    // The desktop session ends: quit like the quit button does.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, quitProgram);
    if (options.quitAfter) {
        QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(*options.quitAfter * 1000)),
                           quitProgram);
    }

    const int status = application.exec();
    if (options.screenshot) {
        saveWindowPicture(mainWindow, *options.screenshot);
    }
    Log::write("application: quitting; stopping every session");
    stopSessions(*controller);
    // The watcher's thread posts to the main queue: end it first.
    stopSignals->reset();
    tray.reset();
    window = nullptr;
    Log::write("application: stopped");
    Log::drain();
    return status;
}

} // namespace tarn::app
