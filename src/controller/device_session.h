#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "controller/connection_target.h"
#include "controller/session_sender.h"

namespace tarn {

// "Starting…": the status of a session until its sender reports one.
inline constexpr std::string_view startingStatus = "Starting\u2026";

// One session with one receiver, as the controller lists it. Lives on the main queue; the
// controller's list is its only long-lived owner (a start under way holds it too).
struct DeviceSession {
    std::string id;          // the key of `target`; never changes
    ConnectionTarget target; // what it was made for; kept through failover and migration
    std::string name;
    std::shared_ptr<SessionSender> sender;
    std::string status{startingStatus};
    std::int64_t framesSent = 0;
    double mbps = 0;
    std::optional<std::string> deviceID;   // the install ID from the receiver's hello
    std::optional<std::string> deviceKind; // the device description from the hello
    bool onUSB = false;
    std::optional<std::string> usbUDID;         // the cable it uses or last used
    std::optional<std::string> wifiServiceName; // the DNS-SD service it uses or last used

    std::string transportLabel() const { return onUSB ? "USB" : target.asBrowser() ? "Browser" : "WiFi"; }
};

// One row of the device list. `id` is unique within one list.
struct DeviceEntry {
    std::string id;
    std::string name;
    std::optional<ConnectionTarget> usbTarget;
    std::optional<ConnectionTarget> wifiTarget;
    std::optional<ConnectionTarget> browserTarget; // a browser page: never beside the other two

    // The cable when there is one.
    std::optional<ConnectionTarget> preferredTarget() const
    {
        return usbTarget ? usbTarget : wifiTarget ? wifiTarget : browserTarget;
    }
    // "USB · WiFi", "USB", "WiFi", "Browser" or "".
    std::string transportSummary() const
    {
        if (usbTarget && wifiTarget) {
            return "USB \u00B7 WiFi";
        }
        return usbTarget ? "USB" : wifiTarget ? "WiFi" : browserTarget ? "Browser" : "";
    }

    bool operator==(const DeviceEntry&) const = default;
};

} // namespace tarn
