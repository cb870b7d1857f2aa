#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controller/sender_controller.h"

namespace tarn::app {

// `device: device:UDID "Name" USB · WiFi`
std::string deviceLine(const DeviceEntry& entry);
// `session usb:UDID: <status>`
std::string sessionLine(const std::string& id, const std::string& status);

// What a person without a window follows: the whole device list whenever it changes, and a line
// for each session whose status changed, that appeared or that ended. Main queue only.
class HeadlessReport {
public:
    explicit HeadlessReport(std::function<void(const std::string&)> print) : print(std::move(print)) {}

    // Prints what changed since the last call.
    void update(const SenderController& controller);

private:
    std::function<void(const std::string&)> print;
    std::vector<std::string> deviceLines;
    bool devicesPrinted = false;
    std::map<std::string, std::string> statuses; // session id → status last printed
};

} // namespace tarn::app
