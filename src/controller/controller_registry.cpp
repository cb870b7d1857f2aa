// The two registries (cables from the USB watcher, receivers from DNS-SD browsing) and the one
// device list merged from them.
#include <algorithm>

#include <fmt/format.h>

#include "controller/sender_controller.h"
#include "diagnostics/log.h"

namespace tarn {

// The new list must be stored first, because the vanished check and autoConnect both read it.
void SenderController::handleBrowseResults(std::vector<BrowseResult> results)
{
    discoveredResults = std::move(results);
    Log::write(fmt::format("wireless discovery: {} receiver(s)", discoveredResults.size()));
    changed();
    checkVanishedServices();
    autoConnect();
}

void SenderController::handleBrowserState(BrowserState state)
{
    // On Linux a browser that lost its daemon reports waiting, and ready again once it is back,
    // so the text heals with it.
    switch (state) {
    case BrowserState::failed:
    case BrowserState::waiting: wirelessStatusText = localNetworkStatus; break;
    case BrowserState::ready: wirelessStatusText = discoveryReadyStatus; break;
    case BrowserState::setup:
    // These states leave the text as it was, so no change is announced.
    case BrowserState::cancelled: return;
    }
    changed();
}

// With A and B attached before and B and C now, A is the removed one: its session fails over to
// Wi-Fi, and autoConnect then handles C.
void SenderController::handleUSBDevices(std::vector<UsbmuxDevice> devices)
{
    // Compared before the new list replaces the old one, which is the only record of what was
    // attached.
    std::set<std::string> removed;
    for (const auto& old : attachedDevices) {
        if (std::none_of(devices.begin(), devices.end(), [&](const UsbmuxDevice& d) { return d.udid == old.udid; })) {
            removed.insert(old.udid);
        }
    }
    attachedDevices = std::move(devices);
    changed();
    failOverToWiFi(removed);
    autoConnect();
}

// Keeps the order of discovery and lists a name once, even when several results carry it.
std::vector<std::string> SenderController::discoveredNames() const
{
    std::vector<std::string> names;
    for (const auto& result : discoveredResults) {
        if (std::find(names.begin(), names.end(), serviceName(result)) == names.end()) {
            names.push_back(serviceName(result));
        }
    }
    return names;
}

// Returns a copy of the first result with that name, or none.
std::optional<BrowseResult> SenderController::discoveredService(std::string_view name) const
{
    auto found = std::find_if(discoveredResults.begin(), discoveredResults.end(),
                              [&](const BrowseResult& result) { return serviceName(result) == name; });
    return found == discoveredResults.end() ? std::nullopt : std::optional(*found);
}

// Builds the rows in a fixed order: cables, the manual target, Wi-Fi, browser pages, then leftover
// sessions. `usedNames` stops a cabled phone's service from getting a second row, and `covered`
// gathers the session ids that already have a row.
std::vector<DeviceEntry> SenderController::devices() const
{
    std::vector<DeviceEntry> rows;
    std::set<std::string> usedNames;
    std::set<std::string> covered;
    addCabledRows(rows, usedNames, covered);
    if (hostStored()) {
        auto manual = ConnectionTarget::usb();
        covered.insert(manual.key());
        rows.push_back({manual.key(), displayName(manual), manual, std::nullopt});
    }
    addWifiRows(rows, usedNames, covered);
    for (const auto& page : seenPages) {
        auto target = ConnectionTarget::browser(page.id);
        covered.insert(target.key());
        // Braced initialisers run left to right, so the key is read before the target is moved.
        rows.push_back({target.key(), browserPageName(page.id), std::nullopt, std::nullopt, std::move(target)});
    }
    // A session whose device is no longer listed still gets a row. It has no targets, only the
    // session's id, by which sessionForEntry finds it.
    for (const auto& session : sessionList) {
        if (!covered.contains(session->id)) {
            rows.push_back({session->id, session->name, std::nullopt, std::nullopt});
        }
    }
    return rows;
}

// Makes one row per attached device and folds its Wi-Fi service into it, so the row can carry both
// targets.
void SenderController::addCabledRows(std::vector<DeviceEntry>& rows, std::set<std::string>& usedNames,
                                     std::set<std::string>& covered) const
{
    for (const auto& device : attachedDevices) {
        auto wifiSide = std::find_if(discoveredResults.begin(), discoveredResults.end(),
                                     [&](const BrowseResult& r) { return serviceMatchesUSBDevice(r, device); });
        const BrowseResult* result = wifiSide == discoveredResults.end() ? nullptr : &*wifiSide;
        DeviceEntry row{"device:" + device.udid, {}, ConnectionTarget::usb(device.udid), std::nullopt};
        covered.insert(row.usbTarget->key());
        if (result) {
            usedNames.insert(serviceName(*result));
            row.wifiTarget = ConnectionTarget::wifi(*result);
            covered.insert(row.wifiTarget->key());
        }
        // The device's session may have begun over Wi-Fi and carry a "wifi:" id, so its own id is
        // covered as well as the cable key.
        if (auto session = sessionForUSBDevice(device)) {
            covered.insert(session->id);
        }
        auto cableSession = sessionWithID("usb:" + device.udid);
        // The name falls back from the device's own to the service's, then to the kind reported in
        // the cable session's hello, and last to a fixed text.
        if (device.name) {
            row.name = *device.name;
        } else if (result) {
            row.name = serviceName(*result);
        } else if (cableSession && cableSession->deviceKind) {
            row.name = *cableSession->deviceKind;
        } else {
            row.name = unnamedDevice;
        }
        rows.push_back(std::move(row));
    }
}

// Must run after addCabledRows, which has put the names of cabled phones into `usedNames`.
void SenderController::addWifiRows(std::vector<DeviceEntry>& rows, std::set<std::string>& usedNames,
                                   std::set<std::string>& covered) const
{
    for (const auto& result : discoveredResults) {
        const auto& name = serviceName(result);
        // A receiver is browsed once per interface and address family: one row for its name.
        if (!usedNames.insert(name).second) {
            continue;
        }
        auto target = ConnectionTarget::wifi(result);
        covered.insert(target.key());
        // A session that serves this receiver under another id is covered too, or devices() would
        // list it again at the end.
        if (auto session = sessionForService(result)) {
            covered.insert(session->id);
        }
        rows.push_back({"service:" + name, name, std::nullopt, std::move(target)});
    }
}

// Looks by cable, then Wi-Fi, then browser page, and takes the first session found. For each cable
// or Wi-Fi target the exact key is tried before the wider device match, which also finds sessions
// that changed transport.
std::shared_ptr<DeviceSession> SenderController::sessionForEntry(const DeviceEntry& entry) const
{
    if (entry.usbTarget) {
        if (auto session = sessionWithID(entry.usbTarget->key())) {
            return session;
        }
        const auto& udid = entry.usbTarget->asUsb()->udid;
        // The manual target has no UDID, so it can match only by its key.
        if (const auto* device = udid ? attachedDevice(*udid) : nullptr) {
            if (auto session = sessionForUSBDevice(*device)) {
                return session;
            }
        }
    }
    if (entry.wifiTarget) {
        if (auto session = sessionWithID(entry.wifiTarget->key())) {
            return session;
        }
        if (auto session = sessionForService(entry.wifiTarget->asWifi()->result)) {
            return session;
        }
    }
    if (entry.browserTarget) {
        if (auto session = sessionWithID(entry.browserTarget->key())) {
            return session;
        }
    }
    // Reaches the leftover sessions' rows, whose id is the session's own; "device:" and "service:"
    // ids are row ids, not target keys.
    return sessionWithID(entry.id);
}

} // namespace tarn
