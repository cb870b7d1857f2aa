#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controller/sender_controller.h"

namespace tarn::app {

// `device: device:UDID "Name" USB · WiFi`
std::string deviceLine(const DeviceEntry& entry);
// `session usb:UDID: <status>`
std::string sessionLine(const std::string& id, const std::string& status);
// `pairing wifi:NAME: <error>`
std::string pairingLine(const ConnectionTarget& target, const std::string& error);

// What a person without a window follows: the Wi-Fi discovery status ("wireless: …") and the
// whole device list whenever they change, a line for
// each session whose status changed, that appeared or that ended, and each new pairing error (the
// dialog that would show it does not exist here). Main queue only.
class HeadlessReport {
public:
    explicit HeadlessReport(std::function<void(const std::string&)> print) : print(std::move(print)) {}

    // Prints what changed since the last call.
    void update(const SenderController& controller);

private:
    void updateDevices(const SenderController& controller);
    void updateSessions(const SenderController& controller);

    std::function<void(const std::string&)> print;
    std::string wirelessStatus;
    std::vector<std::string> deviceLines;
    bool devicesPrinted = false;
    std::map<std::string, std::string> statuses; // session id → status last printed
    std::optional<std::string> pairingPrinted;     // the last pairing line
};

} // namespace tarn::app
