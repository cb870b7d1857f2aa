#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/sender_controller.h"

namespace tarn::app {

// `device: device:UDID "Name" USB · WiFi`
std::string deviceLine(const DeviceEntry& entry);
// `session usb:UDID: <status>`
std::string sessionLine(const std::string& id, const std::string& status);
// `pairing wifi:NAME: <error>`
std::string pairingLine(const ConnectionTarget& target, const std::string& error);

// What a person without a window follows: the Wi-Fi discovery status ("wireless: …"), the
// addresses browsers open ("browser: https://…/#t=TOKEN", the .local form first, then one per IP
// address) or why they cannot ("browser: could not start: …"), and the
// whole device list whenever they change, a line for
// each session whose status changed, that appeared or that ended, and each new pairing error (the
// dialog that would show it does not exist here). Main queue only.
//
// The discovery status and the pairing errors go through `translate`, so they read in the
// interface language as the window shows them; without it they are printed as the controller
// holds them. A session's status is printed in the sender's own words ("Mirroring to Pad
// (2048×1536)"), which scripts follow and which carry more than the window's short form.
class HeadlessReport {
public:
    using Translate = std::function<std::string(std::string_view text)>;

    explicit HeadlessReport(std::function<void(const std::string&)> print, Translate translate = nullptr)
        : print(std::move(print)), translate(std::move(translate))
    {
    }

    // Prints what changed since the last call.
    void update(const SenderController& controller);

private:
    void updateDevices(const SenderController& controller);
    void updateSessions(const SenderController& controller);
    void updateBrowser(const SenderController& controller);
    std::string shown(std::string_view text) const { return translate ? translate(text) : std::string(text); }

    std::function<void(const std::string&)> print;
    Translate translate;
    std::string wirelessStatus;
    std::vector<std::string> deviceLines;
    bool devicesPrinted = false;
    std::map<std::string, std::string> statuses; // session id → status last printed
    std::optional<std::string> pairingPrinted;     // the last pairing line
    std::vector<std::string> browserLines;         // the browser receivers' lines last printed
};

} // namespace tarn::app
