#include "controller/sender_controller.h"

#include <algorithm>

#include "transport/wireless_security.h"

namespace tarn {

namespace {

constexpr std::chrono::seconds launchDelay{2};
// Counted from construction, not from the launch task. Created at uptime 100 s, the controller
// arms automatic Wi-Fi at about 102 s and has its deadline at 112 s.
constexpr std::chrono::seconds wifiWindow{12};

} // namespace

std::shared_ptr<SenderController> SenderController::make(ControllerEnvironment environment)
{
    auto controller = std::make_shared<SenderController>(Passkey{}, std::move(environment));
    // Kept out of the constructor because the handlers need weak_from_this, which yields an empty
    // pointer until a shared_ptr owns the object.
    controller->create();
    return controller;
}

SenderController::SenderController(Passkey, ControllerEnvironment environment)
    : environment(std::move(environment)), settings(ControllerSettings::read(*this->environment.preferences))
{
    wifiAutoConnectDeadline = this->environment.clock->uptime() + wifiWindow;
    if (this->environment.browserReceiversForRun) {
        settings.browserReceivers = true;
    }
}

void SenderController::create()
{
    startBrowsing();
    startUsbWatcher();
    armLaunchTask();
    startBrowserReceivers();
}

void SenderController::startBrowsing()
{
    if (!environment.discovery) {
        return;
    }
    browser = environment.discovery->makeBrowser(std::string(receiverServiceType));
    std::weak_ptr<SenderController> weak = weak_from_this();
    // The handlers keep the queue itself, so they can post a report without first locking the
    // controller.
    auto queue = environment.mainQueue;
    // Each report becomes a main-queue turn of its own.
    browser->start(
        queue,
        [weak, queue](std::vector<BrowseResult> results) {
            queue->async([weak, results = std::move(results)]() mutable {
                if (auto self = weak.lock()) {
                    self->handleBrowseResults(std::move(results));
                }
            });
        },
        [weak, queue](BrowserState state, const std::string&) {
            // The controller is locked only when the turn runs, so a report still queued when the
            // controller goes away is dropped.
            queue->async([weak, state] {
                if (auto self = weak.lock()) {
                    self->handleBrowserState(state);
                }
            });
        });
}

void SenderController::startUsbWatcher()
{
    if (!environment.makeUsbWatcher) {
        return;
    }
    std::weak_ptr<SenderController> weak = weak_from_this();
    // Unlike the browser's handlers, this one calls straight into the controller without posting,
    // so the watcher has to invoke it on the main queue.
    usbWatcher = environment.makeUsbWatcher([weak](std::vector<UsbmuxDevice> devices) {
        if (auto self = weak.lock()) {
            self->handleUSBDevices(std::move(devices));
        }
    });
}

void SenderController::armLaunchTask()
{
    std::weak_ptr<SenderController> weak = weak_from_this();
    launchTask = environment.mainQueue->asyncAfter(launchDelay, [weak] {
        if (auto self = weak.lock()) {
            // Armed before the pass, so that autoConnect already sees the flag set.
            self->wifiAutoConnectArmed = true;
            self->autoConnect();
        }
    });
}

void SenderController::setMode(CaptureMode mode)
{
    if (mode == settings.mode) {
        return;
    }
    settings.mode = mode;
    saveMode(*environment.preferences, mode);
    // The new mode is in `settings` and saved by now, so onChange handlers read it and the
    // restarted sessions are built with it.
    changed();
    restartAllSessions();
}

void SenderController::setQuality(StreamQuality quality)
{
    settings.quality = quality;
    saveQuality(*environment.preferences, quality);
    changed();
}

// Tells a host that was stored from one that `settings` merely holds, by asking for the key and
// not the value.
bool SenderController::hostStored() const
{
    return environment.preferences->contains(PreferenceKeys::host);
}

void SenderController::changed() const
{
    if (onChange) {
        onChange();
    }
}

void SenderController::saveUsbDisabled()
{
    saveKeySet(*environment.preferences, PreferenceKeys::usbDisabled, settings.usbDisabled);
}

void SenderController::saveWifiRemembered()
{
    saveKeySet(*environment.preferences, PreferenceKeys::wifiRemembered, settings.wifiRemembered);
}

const UsbmuxDevice* SenderController::attachedDevice(const std::string& udid) const
{
    auto found = std::find_if(attachedDevices.begin(), attachedDevices.end(),
                              [&](const UsbmuxDevice& device) { return device.udid == udid; });
    // Points into attachedDevices, so it is good only until that list changes; use it at once and
    // do not keep it. Null means no attached device has this UDID.
    return found == attachedDevices.end() ? nullptr : &*found;
}

std::shared_ptr<DeviceSession> SenderController::sessionWithID(std::string_view key) const
{
    auto found = std::find_if(sessionList.begin(), sessionList.end(),
                              [&](const auto& session) { return session->id == key; });
    return found == sessionList.end() ? nullptr : *found;
}

std::shared_ptr<DeviceSession> SenderController::sessionForUSBDevice(const UsbmuxDevice& device) const
{
    // The session started for this very cable wins. Only without one is a Wi-Fi session to the
    // same phone looked for, and the first match in list order is taken.
    if (auto session = sessionWithID("usb:" + device.udid)) {
        return session;
    }
    for (const auto& session : sessionList) {
        if (wifiSessionMatchesUSBDevice(*session, device)) {
            return session;
        }
    }
    return nullptr;
}

std::shared_ptr<DeviceSession> SenderController::sessionForService(const BrowseResult& result) const
{
    // The mirror of sessionForUSBDevice: the key built from the service name first, then a cable
    // session that belongs to the same receiver.
    if (auto session = sessionWithID("wifi:" + serviceName(result))) {
        return session;
    }
    for (const auto& session : sessionList) {
        if (usbSessionMatchesService(*session, result)) {
            return session;
        }
    }
    return nullptr;
}

std::optional<BrowseResult> SenderController::matchingResult(const DeviceSession& session) const
{
    // One receiver may be listed several times; the first match in discovery order is returned, as
    // a copy that outlives changes to the list.
    for (const auto& result : discoveredResults) {
        if (serviceMatchesSession(result, session)) {
            return result;
        }
    }
    return std::nullopt;
}

std::optional<SenderTransport> SenderController::wifiTransport(const BrowseResult& result) const
{
    auto installID = txtID(result);
    // The code is stored under the install ID, so a receiver that announces none cannot be looked
    // up, whatever its name.
    if (!installID || !environment.secretStore) {
        return std::nullopt;
    }
    auto code = WirelessSecurity::load(*environment.secretStore, *installID);
    if (!code) {
        return std::nullopt;
    }
    // The endpoint comes from the result passed in, so a fresh result gives the receiver's present
    // address along with the stored code.
    return WifiTransport{.endpoint = serviceEndpoint(result), .code = *code, .identity = *installID};
}

std::string SenderController::displayName(const ConnectionTarget& target) const
{
    if (const auto* wifi = target.asWifi()) {
        return serviceName(wifi->result);
    }
    if (const auto* browser = target.asBrowser()) {
        return browserPageName(browser->pageId);
    }
    const auto& udid = target.asUsb()->udid;
    if (!udid) {
        return "Manual (" + settings.host + ":" + settings.port + ")";
    }
    const auto* device = attachedDevice(*udid);
    return device && device->name ? *device->name : std::string(unnamedDevice);
}

ConnectionTarget SenderController::currentTarget(const DeviceSession& session) const
{
    // Goes by where the session runs now, not by the target it was started with, since the two can
    // differ after a handover.
    if (session.onUSB) {
        return ConnectionTarget::usb(session.usbUDID);
    }
    // Prefers what discovery reports at this moment over the result stored in the session, which
    // may be out of date.
    if (auto result = matchingResult(session)) {
        return ConnectionTarget::wifi(std::move(*result));
    }
    // Nothing discovered matches, so the session's own target is the best one known.
    return session.target;
}

} // namespace tarn
