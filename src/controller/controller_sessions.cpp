// One session per receiver: starting one behind its gates, the callbacks that turn what a session
// reports into listed state, and ending, stopping and restarting.
#include <fmt/format.h>

#include "controller/sender_controller.h"
#include "diagnostics/log.h"
#include "runtime/awaitables.h"
#include "runtime/one_shot.h"

namespace tarn {

namespace {

// An error as the log describes it: its domain, its code and its message.
std::string errorDescription(const std::error_code& error)
{
    // An error with code 5 in the generic category begins `Error Domain=generic Code=5`, followed
    // by its message in quotes.
    return fmt::format("Error Domain={} Code={} \"{}\"", error.category().name(), error.value(), error.message());
}

// Awaits the sender's start; a failure other than a cancellation stays listed as the status.
Task<void> awaitStart(std::weak_ptr<SenderController> weak, std::shared_ptr<DeviceSession> session,
                      std::shared_ptr<Queue> mainQueue)
{
    // The coroutine owns the session while it waits, so the sender outlives its own start even if
    // the session is ended meanwhile.
    auto started = co_await session->sender->start();
    // The record belongs to the main queue, so the coroutine returns there before it touches the
    // status.
    co_await resumeOn(*mainQueue);
    if (started || started.error() == cancellationError()) {
        co_return;
    }
    Log::write("sender failed to start: " + errorDescription(started.error()));
    session->status = "Failed: " + started.error().message();
    if (auto self = weak.lock()) {
        if (self->onChange) {
            self->onChange();
        }
    }
}

} // namespace

void SenderController::startSession(const ConnectionTarget& target, bool userInitiated, bool awaitingWake)
{
    if (quitting) {
        return;
    }
    if (const auto* wifi = target.asWifi(); wifi && !wifiTransport(wifi->result)) {
        if (userInitiated) {
            openPairing(target);
        }
        return;
    }
    const std::string key = target.key();
    if (sessionWithID(key) || !takeOverGate(target, key, userInitiated)) {
        return;
    }
    rememberChoice(target, key);
    if (const auto* browser = target.asBrowser(); browser && userInitiated) {
        stoppedPages.erase(browser->pageId);
    }
    auto transport = buildTransport(target);
    if (!transport) {
        return;
    }
    auto session = std::make_shared<DeviceSession>(DeviceSession{.id = key, .target = target, .name = displayName(target)});
    session->sender = environment.sessions->makeSession({.transport = std::move(*transport),
                                                         .endpointName = session->name,
                                                         .mode = settings.mode,
                                                         .quality = settings.quality,
                                                         .displaySerial = displaySerial(key),
                                                         .awaitingWake = awaitingWake});
    if (const auto* usb = target.asUsb()) {
        session->onUSB = true;
        session->usbUDID = usb->udid;
    } else if (const auto* wifi = target.asWifi()) {
        session->wifiServiceName = serviceName(wifi->result);
    }
    installCallbacks(session);
    sessionList.push_back(session);
    changed();
    spawn(*environment.mainQueue, awaitStart(weak_from_this(), session, environment.mainQueue));
}

bool SenderController::takeOverGate(const ConnectionTarget& target, const std::string& key, bool userInitiated)
{
    std::shared_ptr<DeviceSession> other;
    if (const auto* wifi = target.asWifi()) {
        other = sessionForService(wifi->result);
    } else if (const auto* usb = target.asUsb(); usb && usb->udid) {
        if (const auto* device = attachedDevice(*usb->udid)) {
            other = sessionForUSBDevice(*device);
        }
    }
    if (!other) {
        return true;
    }
    if (!userInitiated) {
        return false;
    }
    Log::write("user chose " + key + " \u2014 taking over from " + other->id);
    endSession(other);
    return true;
}

void SenderController::rememberChoice(const ConnectionTarget& target, const std::string& key)
{
    if (target.asBrowser()) {
        // A page comes back by itself: nothing to remember.
        return;
    }
    if (target.asWifi()) {
        settings.wifiRemembered.insert(key);
        saveWifiRemembered();
    } else {
        settings.usbDisabled.erase(key);
        saveUsbDisabled();
    }
}

std::optional<SenderTransport> SenderController::buildTransport(const ConnectionTarget& target) const
{
    if (const auto* wifi = target.asWifi()) {
        return wifiTransport(wifi->result);
    }
    if (const auto* browser = target.asBrowser()) {
        return BrowserTransport{browser->pageId};
    }
    const auto& udid = target.asUsb()->udid;
    auto port = parsePort(settings.port);
    if (!port) {
        return std::nullopt;
    }
    if (hostStored() && !udid) {
        // The manual target reaches a receiver on this machine only.
        if (settings.host != "127.0.0.1" && settings.host != "::1") {
            return std::nullopt;
        }
        return TcpTransport{HostPortEndpoint{settings.host, *port}};
    }
    return UsbTransport{udid, *port};
}

// Leaves the stored choices alone, so autoConnect may start the device again; stopSession is the
// one that prevents this. The sender is stopped without waiting for its teardown.
void SenderController::endSession(const std::shared_ptr<DeviceSession>& session)
{
    session->sender->stop([] {});
    // This very session: another one may carry the same id by now.
    if (std::erase(sessionList, session) > 0) {
        changed();
    }
}

void SenderController::stopSession(const std::shared_ptr<DeviceSession>& session)
{
    if (const auto* browser = session->target.asBrowser()) {
        // The page stays open on the device and keeps coming back: it waits for the user.
        stoppedPages.insert(browser->pageId);
    } else if (session->target.asWifi()) {
        settings.wifiRemembered.erase(session->id);
        saveWifiRemembered();
    } else {
        settings.usbDisabled.insert(session->id);
        saveUsbDisabled();
    }
    if (session->onUSB && session->usbUDID) {
        settings.usbDisabled.insert("usb:" + *session->usbUDID);
        saveUsbDisabled();
    }
    if (session->wifiServiceName) {
        settings.wifiRemembered.erase("wifi:" + *session->wifiServiceName);
        saveWifiRemembered();
    }
    endSession(session);
}

void SenderController::stopAllSessions()
{
    // stopSession shortens sessionList, hence the copy.
    for (auto snapshot = sessionList; const auto& session : snapshot) {
        stopSession(session);
    }
}

void SenderController::restartAllSessions()
{
    if (sessionList.empty()) {
        return;
    }
    // Targets are taken from the transport in use now, and before the list is emptied.
    std::vector<ConnectionTarget> targets;
    for (const auto& session : sessionList) {
        targets.push_back(currentTarget(*session));
    }
    // The list must be empty before the starts below, or startSession would find the old sessions
    // and refuse. The new ones are made with the current mode and quality.
    for (auto stopped = std::exchange(sessionList, {}); const auto& session : stopped) {
        session->sender->stop([] {});
    }
    changed();
    for (const auto& target : targets) {
        startSession(target, false, false);
    }
    autoConnect();
}

// Teardowns run one after another, each with its own bound: three sessions with a bound of 2
// seconds can take about 6. `done` receives how many missed theirs, and with no sessions it is
// called before this returns.
void SenderController::shutdown(std::chrono::nanoseconds bound, std::function<void(int lateTeardowns)> done)
{
    quitting = true;
    auto sessions = std::exchange(sessionList, {});
    changed();
    stopInTurn(environment.mainQueue, std::move(sessions), bound, 0, std::move(done));
}

// Stops the first session, waits for its teardown or the bound, then goes on with the rest.
// Holds neither the controller nor the stopped session: a teardown that never ends keeps only
// the rest of the list.
void SenderController::stopInTurn(std::shared_ptr<Queue> mainQueue, std::vector<std::shared_ptr<DeviceSession>> queue,
                                  std::chrono::nanoseconds bound, int late, std::function<void(int)> done)
{
    if (queue.empty()) {
        done(late);
        return;
    }
    auto session = queue.front();
    queue.erase(queue.begin());
    // Shared by the timer and the teardown callback, so that whichever comes first ends the turn
    // and the other finds `over` set.
    struct Turn {
        bool over = false;
        Timer deadline;
    };
    auto turn = std::make_shared<Turn>();
    auto next = [mainQueue, queue, bound, late, done, turn](bool inTime) mutable {
        if (std::exchange(turn->over, true)) {
            return;
        }
        turn->deadline.cancel();
        // Only a missed bound raises the count. If the second of three sessions is late, it goes
        // 0, 0, 1, 1 and `done` gets 1.
        stopInTurn(std::move(mainQueue), std::move(queue), bound, inTime ? late : late + 1, std::move(done));
    };
    turn->deadline = mainQueue->asyncAfter(bound, [next]() mutable { next(false); });
    // The teardown report is passed on to the main queue, where the timer runs too, so `over`
    // needs no lock.
    session->sender->stop([mainQueue, next]() mutable { mainQueue->async([next]() mutable { next(true); }); });
}

} // namespace tarn
