/*
 * Turns the controller's state into lines of text and prints only what differs from the last call.
 * Each part builds a fresh snapshot, compares it with the one kept in the object and then replaces
 * that one, so update can run after every controller change without repeating itself.
 */
#include "app/headless_report.h"

namespace tarn::app {

std::string deviceLine(const DeviceEntry& entry)
{
    std::string line = "device: " + entry.id + " \"" + entry.name + "\"";
    if (auto summary = entry.transportSummary(); !summary.empty()) {
        line += " " + summary;
    }
    return line;
}

std::string sessionLine(const std::string& id, const std::string& status)
{
    return "session " + id + ": " + status;
}

std::string pairingLine(const ConnectionTarget& target, const std::string& error)
{
    return "pairing " + target.key() + ": " + error;
}

void HeadlessReport::update(const SenderController& controller)
{
    // The untranslated text is compared and kept, so a change of language alone prints nothing.
    if (controller.wirelessStatus() != wirelessStatus) {
        wirelessStatus = controller.wirelessStatus();
        print("wireless: " + shown(wirelessStatus));
    }
    updateBrowser(controller);
    updateDevices(controller);
    updateSessions(controller);
    std::optional<std::string> pairing;
    if (controller.pairingTarget() && controller.pairingError()) {
        pairing = pairingLine(*controller.pairingTarget(), shown(*controller.pairingError()));
    }
    if (pairing && pairing != pairingPrinted) {
        print(*pairing);
    }
    // Stored even when there is no error, so the same error prints again if it returns after
    // having cleared.
    pairingPrinted = pairing;
}

void HeadlessReport::updateBrowser(const SenderController& controller)
{
    std::vector<std::string> lines;
    if (const auto& address = controller.browserAddress()) {
        for (const auto& url : address->pairingUrls) {
            lines.push_back("browser: " + url);
        }
    } else if (const auto& error = controller.browserError()) {
        lines.push_back("browser: could not start: " + *error);
    }
    // When address and error both go away, the empty list is stored silently, and the same address
    // prints again later.
    if (lines == browserLines) {
        return;
    }
    browserLines = lines;
    for (const auto& line : lines) {
        print(line);
    }
}

void HeadlessReport::updateDevices(const SenderController& controller)
{
    std::vector<std::string> lines;
    for (const auto& entry : controller.devices()) {
        lines.push_back(deviceLine(entry));
    }
    // The flag tells "never printed" from "printed as empty": without it, a first call with no
    // devices would match the initial empty list and never print "devices: none".
    if (lines == deviceLines && devicesPrinted) {
        return;
    }
    deviceLines = lines;
    devicesPrinted = true;
    if (lines.empty()) {
        print("devices: none");
    }
    for (const auto& line : lines) {
        print(line);
    }
}

void HeadlessReport::updateSessions(const SenderController& controller)
{
    std::map<std::string, std::string> now;
    for (const auto& session : controller.sessions()) {
        now[session->id] = session->status;
        auto last = statuses.find(session->id);
        if (last == statuses.end() || last->second != session->status) {
            print(sessionLine(session->id, session->status));
        }
    }
    // Sessions known last time but absent now have ended. With a and b stored and only a left, b
    // prints "ended"; being dropped from the map, it counts as new if it comes back.
    for (const auto& [id, status] : statuses) {
        if (!now.contains(id)) {
            print(sessionLine(id, "ended"));
        }
    }
    statuses = std::move(now);
}

} // namespace tarn::app
