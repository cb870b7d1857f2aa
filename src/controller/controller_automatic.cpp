// What the controller does without being asked: cables at once, remembered Wi-Fi receivers in
// the launch window, one session per phone with the cable winning, failover to Wi-Fi when a
// cable is pulled and back when it returns, and services that stay gone.
#include <algorithm>

#include "controller/sender_controller.h"
#include "diagnostics/log.h"

namespace tarn {

namespace {

// How long a Wi-Fi service may be missing from the results before its session is told.
constexpr std::chrono::seconds vanishedDelay{3};

} // namespace

// Runs again after each change of cables or browse results and after each hello, so every step
// skips what already has a session. Cables come before Wi-Fi, so a phone reachable both ways gets
// its cable session first.
void SenderController::autoConnect()
{
    if (!settings.autoConnectEnabled) {
        return;
    }
    dropDuplicateSessions();
    if (hostStored() && !settings.usbDisabled.contains("usb:first") && !sessionWithID("usb:first")) {
        startSession(ConnectionTarget::usb(), false, false);
    }
    // Loops over a copy, so a change to the attached list during a call cannot invalidate the
    // iteration.
    for (auto devices = attachedDevices; const auto& device : devices) {
        const std::string key = "usb:" + device.udid;
        // A session started by cable keeps its "usb:" id after failing over to Wi-Fi, so it is
        // found here when the cable returns. migrateToUSB does nothing if it is still on the
        // cable.
        if (auto session = sessionWithID(key)) {
            migrateToUSB(session, device.udid);
            continue;
        }
        auto sameWifi = std::find_if(sessionList.begin(), sessionList.end(),
                                     [&](const auto& s) { return wifiSessionMatchesUSBDevice(*s, device); });
        // The running Wi-Fi session moves to the cable under its old id instead of gaining a twin.
        // The disabled set is consulted only before starting a new session, not before this move.
        if (sameWifi != sessionList.end()) {
            migrateToUSB(*sameWifi, device.udid);
        } else if (!settings.usbDisabled.contains(key)) {
            startSession(ConnectionTarget::usb(device.udid), false, false);
        }
    }
    // Past the deadline, or when not armed, remembered receivers are left alone; the cable steps
    // above have no such limit.
    if (!wifiAutoConnectArmed || environment.clock->uptime() >= wifiAutoConnectDeadline) {
        return;
    }
    for (auto results = discoveredResults; const auto& result : results) {
        auto target = ConnectionTarget::wifi(result);
        if (settings.wifiRemembered.contains(target.key()) && !sessionForService(result) &&
            !isCabledAndEnabled(result)) {
            startSession(target, false, false);
        }
    }
}

// Ends Wi-Fi sessions whose phone also has a cable session, matched by install ID or by device
// name.
void SenderController::dropDuplicateSessions()
{
    std::set<std::string> cableIDs;
    for (const auto& session : sessionList) {
        // Tests the target, not onUSB: a session started by cable counts even while it runs over
        // Wi-Fi.
        if (session->target.asUsb() && session->deviceID) {
            cableIDs.insert(*session->deviceID);
        }
    }
    // Names cover the time before a hello has supplied the cable session's install ID.
    std::set<std::string> cableNames;
    for (const auto& device : attachedDevices) {
        if (device.name && sessionWithID("usb:" + device.udid)) {
            cableNames.insert(*device.name);
        }
    }
    for (auto snapshot = sessionList; const auto& session : snapshot) {
        const auto* wifi = session->target.asWifi();
        if (!wifi) {
            continue;
        }
        auto id = txtID(wifi->result);
        // The ID may come from the session's hello or from the TXT record, so a duplicate can be
        // spotted before the Wi-Fi side has said hello.
        if ((session->deviceID && cableIDs.contains(*session->deviceID)) || (id && cableIDs.contains(*id)) ||
            cableNames.contains(serviceName(wifi->result))) {
            Log::write("two sessions for one device \u2014 keeping the cable, dropping " + session->id);
            endSession(session);
        }
    }
}

// Moves the sessions that ran over a removed cable to Wi-Fi without ending them; their ids stay
// the same.
void SenderController::failOverToWiFi(const std::set<std::string>& removedUDIDs)
{
    if (!settings.autoConnectEnabled || removedUDIDs.empty()) {
        return;
    }
    for (auto snapshot = sessionList; const auto& session : snapshot) {
        if (!session->onUSB || !session->usbUDID || !removedUDIDs.contains(*session->usbUDID)) {
            continue;
        }
        auto result = matchingResult(*session);
        auto transport = result ? wifiTransport(*result) : std::nullopt;
        // Nothing has been changed yet, so a session without a Wi-Fi route stays marked as on USB.
        if (!transport) {
            continue;
        }
        Log::write("cable detached for " + session->id + " \u2014 failing over to WiFi");
        session->onUSB = false;
        session->wifiServiceName = serviceName(*result);
        // autoConnect starts only remembered services, so this lets the receiver connect
        // wirelessly in a later launch window.
        settings.wifiRemembered.insert(ConnectionTarget::wifi(*result).key());
        saveWifiRemembered();
        session->sender->switchTransport(std::move(*transport));
        changed();
    }
}

void SenderController::migrateToUSB(const std::shared_ptr<DeviceSession>& session, const std::string& udid)
{
    if (session->onUSB) {
        return;
    }
    auto port = parsePort(settings.port);
    // An unusable port such as "abc" leaves the session on its present transport with its state
    // untouched.
    if (!port) {
        return;
    }
    Log::write("cable attached for " + session->id + " \u2014 migrating to USB");
    session->onUSB = true;
    session->usbUDID = udid;
    // Ties the UDID to the install ID for sessions that began over Wi-Fi; handleHello records the
    // pair only for targets that name a UDID.
    if (session->deviceID) {
        settings.installIDByUDID[udid] = *session->deviceID;
        saveInstallIDs(*environment.preferences, settings.installIDByUDID);
    }
    session->sender->switchTransport(UsbTransport{udid, *port});
    changed();
}

void SenderController::checkVanishedServices()
{
    for (const auto& session : sessionList) {
        // A browser page announces nothing; its session ends by the outage rule alone.
        if (!session->onUSB && !session->target.asBrowser() && !matchingResult(*session)) {
            scheduleVanishedCheck(session);
        }
    }
}

void SenderController::scheduleVanishedCheck(const std::shared_ptr<DeviceSession>& session)
{
    std::weak_ptr<SenderController> weakSelf = weak_from_this();
    std::weak_ptr<DeviceSession> weakSession = session;
    // Nothing cancels these checks: each result set schedules its own.
    environment.mainQueue
        ->asyncAfter(vanishedDelay,
                     [weakSelf, weakSession] {
                         auto self = weakSelf.lock();
                         auto record = weakSession.lock();
                         // Comparing the record itself, not just its id, keeps a late check from
                         // acting on a newer session with the same id. A service that is listed
                         // again by now also ends the check.
                         if (!self || !record || self->sessionWithID(record->id) != record ||
                             self->matchingResult(*record)) {
                             return;
                         }
                         record->sender->serviceWithdrawn();
                     })
        .detach();
}

// A phone whose cable is disabled does not count, so its Wi-Fi service may still connect
// automatically.
bool SenderController::isCabledAndEnabled(const BrowseResult& result) const
{
    return std::any_of(attachedDevices.begin(), attachedDevices.end(), [&](const UsbmuxDevice& device) {
        return serviceMatchesUSBDevice(result, device) && !settings.usbDisabled.contains("usb:" + device.udid);
    });
}

} // namespace tarn
