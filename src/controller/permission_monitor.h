#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/desktop_settings.h"
#include "platform/permission_checks.h"
#include "runtime/queue.h"

namespace tarn {

// What the permissions panel of the window shows: whether the program may capture the screen
// and drive the desktop's input, learnt by asking the desktop again every three seconds.
// Lives on the main queue: every call and onChange happen there. The checks themselves run on
// the check queue, so a slow display or bus never holds the main queue; their answer comes back
// to the main queue. Work still queued when the monitor goes away does nothing.
class PermissionMonitor : public std::enable_shared_from_this<PermissionMonitor> {
public:
    static constexpr std::chrono::seconds pollInterval{3};
    // The sections of the privacy settings the window asks for.
    static constexpr std::string_view screenCaptureSection = "Privacy_ScreenCapture";
    static constexpr std::string_view accessibilitySection = "Privacy_Accessibility";

    // Starts with nothing allowed, checks at once and then every pollInterval. `settings` may be
    // null: openSettings then opens nothing.
    static std::shared_ptr<PermissionMonitor> make(std::shared_ptr<Queue> mainQueue, std::shared_ptr<Queue> checkQueue,
                                                   std::shared_ptr<PermissionChecks> checks,
                                                   std::shared_ptr<DesktopSettings> settings = nullptr);

    // Runs on the main queue when a check's answer differs from the one shown before.
    std::function<void()> onChange;

    // False until the first check has answered: until then nothing is known to be missing.
    bool answered() const { return hasAnswer; }
    bool screenRecording() const { return current.screenCapture; }
    bool accessibility() const { return current.input && current.focusDetection; }
    // The detail, so the window can say what is missing and how to turn it on.
    const PermissionState& state() const { return current; }

    // Checks again; the answer arrives later through onChange.
    void refresh();
    // Nothing to ask for where a program that opens the display may read it: only checks again.
    void requestScreenRecording();
    // Asks the desktop to turn on what focus detection needs, then checks again.
    void requestAccessibility();
    // Opens the settings panel of `section` (screenCaptureSection or accessibilitySection).
    // False for another section, or when the desktop has no such panel.
    bool openSettings(std::string_view section);

    PermissionMonitor(const PermissionMonitor&) = delete;
    PermissionMonitor& operator=(const PermissionMonitor&) = delete;

private:
    struct Ports {
        std::shared_ptr<Queue> mainQueue;
        std::shared_ptr<Queue> checkQueue;
        std::shared_ptr<PermissionChecks> checks;
        std::shared_ptr<DesktopSettings> settings;
    };
    explicit PermissionMonitor(Ports ports);

    void scheduleTick();
    // Runs `before` and a check on the check queue, then shows the answer.
    void checkAfter(std::function<void(PermissionChecks&)> before);
    void publish(PermissionState answer);

    Ports ports;
    PermissionState current;
    bool hasAnswer = false;
    Timer tick;
    // Checks asked for and not answered yet: a tick adds none while one is on its way.
    int checksInFlight = 0;
};

} // namespace tarn
