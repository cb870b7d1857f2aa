/*
 * Polls the desktop's permissions without blocking the main queue. Each check starts on the main
 * queue, does its work on the check queue and posts its answer back, where publish stores it and
 * runs onChange if it is new. The counter of checks in flight is touched only on the main queue,
 * so it needs no lock, and it keeps ticks from piling up checks behind a slow one.
 */
#include "controller/permission_monitor.h"

#include <utility>

#include "diagnostics/log.h"

namespace tarn {

std::shared_ptr<PermissionMonitor> PermissionMonitor::make(std::shared_ptr<Queue> mainQueue,
                                                           std::shared_ptr<Queue> checkQueue,
                                                           std::shared_ptr<PermissionChecks> checks,
                                                           std::shared_ptr<DesktopSettings> settings)
{
    // The constructor is private, so std::make_shared cannot reach it. The shared_ptr must exist
    // before the next two calls, since both use weak_from_this.
    std::shared_ptr<PermissionMonitor> monitor(new PermissionMonitor(
        Ports{std::move(mainQueue), std::move(checkQueue), std::move(checks), std::move(settings)}));
    monitor->refresh();
    monitor->scheduleTick();
    return monitor;
}

PermissionMonitor::PermissionMonitor(Ports ports) : ports(std::move(ports)) {}

void PermissionMonitor::refresh()
{
    checkAfter(nullptr);
}

void PermissionMonitor::requestScreenRecording()
{
    refresh();
}

void PermissionMonitor::requestAccessibility()
{
    checkAfter([](PermissionChecks& checks) { checks.requestAccessibility(); });
}

bool PermissionMonitor::openSettings(std::string_view section)
{
    if (!ports.settings) {
        return false;
    }
    if (section == screenCaptureSection) {
        return ports.settings->open(SettingsPanel::screenCapture);
    }
    if (section == accessibilitySection) {
        return ports.settings->open(SettingsPanel::accessibility);
    }
    return false;
}

// Each timer fires once and arms the next from its own callback. The weak pointer keeps this chain
// from holding the monitor alive.
void PermissionMonitor::scheduleTick()
{
    tick = ports.mainQueue->asyncAfter(pollInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // A check still on its way answers for this tick too.
            if (self->checksInFlight == 0) {
                self->refresh();
            }
            self->scheduleTick();
        }
    });
}

void PermissionMonitor::checkAfter(std::function<void(PermissionChecks&)> before)
{
    ++checksInFlight;
    // Must be read before `before` is moved into the task below.
    const bool prompt = before != nullptr;
    ports.checkQueue->async([weak = weak_from_this(), checks = ports.checks, mainQueue = ports.mainQueue,
                             before = std::move(before), prompt] {
        // Nobody is left to show the answer: skip the work too.
        if (weak.expired()) {
            // The counter is not lowered on this path, which does not matter: it went away with
            // the monitor.
            return;
        }
        if (before) {
            // Runs ahead of the check in the same task, so the answer already reflects what the
            // request changed at once.
            before(*checks);
        }
        PermissionState answer = checks->check();
        // Either half missing stops the receiver's keyboard: the pointer events or the focused
        // field's reader.
        if (prompt && !(answer.input && answer.focusDetection)) {
            Log::write("Accessibility permission missing — prompt requested");
        }
        mainQueue->async([weak, answer] {
            if (auto self = weak.lock()) {
                self->publish(answer);
            }
        });
    });
}

void PermissionMonitor::publish(PermissionState answer)
{
    // Lowered before the early return: an unchanged answer must count as arrived too, or the ticks
    // would stop checking for good.
    --checksInFlight;
    // hasAnswer lets the first answer through even when it equals the starting state, so that
    // answered() turns true and onChange runs.
    if (answer == current && hasAnswer) {
        return;
    }
    current = answer;
    hasAnswer = true;
    if (onChange) {
        onChange();
    }
}

} // namespace tarn
