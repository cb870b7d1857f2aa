#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "controller/login_launch_controller.h"
#include "controller/permission_monitor.h"
#include "controller/sender_controller.h"
#include "platform/desktop_settings.h"

namespace tarn::app {

class LanguageSettings;

// What the window's content works with, filled once by the program (or a test).
struct ShellServices {
    std::shared_ptr<SenderController> controller;
    std::shared_ptr<LoginLaunchController> loginLaunch;
    LanguageSettings* language = nullptr;
    // Opens the desktop's settings panels (displays, accessibility, autostart).
    std::shared_ptr<DesktopSettings> desktopSettings;
    // One monitor per window content.
    std::function<std::shared_ptr<PermissionMonitor>()> makePermissionMonitor;
    // Shows the diagnostic log in the file manager; then, on the main queue, says whether anything
    // could show it.
    std::function<void(std::function<void(bool shown)>)> revealLog;
    // Quits the program (its sessions are stopped first).
    std::function<void()> quit;
};

// The program's shared models for every window that shows them, and one signal for any change
// of their published state. Lives in the GUI thread; the models' changes arrive on the main queue,
// which is the same thread.
class ShellModel : public QObject {
    Q_OBJECT

public:
    explicit ShellModel(ShellServices services, QObject* parent = nullptr);
    ~ShellModel() override;

    SenderController& controller() const { return *services.controller; }
    LoginLaunchController& loginLaunch() const { return *services.loginLaunch; }
    LanguageSettings& language() const { return *services.language; }
    DesktopSettings& desktopSettings() const { return *services.desktopSettings; }
    std::shared_ptr<PermissionMonitor> makePermissionMonitor() const { return services.makePermissionMonitor(); }
    void revealLog(std::function<void(bool shown)> done) const { services.revealLog(std::move(done)); }
    void quit() const { services.quit(); }

signals:
    // The controller's or the login state changed: the windows render again.
    void changed();

private:
    ShellServices services;
};

} // namespace tarn::app
