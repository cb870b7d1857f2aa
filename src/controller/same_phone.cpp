// Which views of the world are the same phone. The receiver's install ID is the identity both
// transports share (TXT "id", the hello's id, remembered per cable UDID); where it is not known
// yet, the DNS-SD service name is compared with the device's or the session's name.
#include "controller/sender_controller.h"

namespace tarn {

namespace {

bool nameMatchesSession(const std::string& name, const DeviceSession& session)
{
    return (session.wifiServiceName && name == *session.wifiServiceName) || name == session.name;
}

} // namespace

bool SenderController::serviceMatchesUSBDevice(const BrowseResult& result, const UsbmuxDevice& device) const
{
    auto id = txtID(result);
    auto known = settings.installIDByUDID.find(device.udid);
    if (id && known != settings.installIDByUDID.end() && *id == known->second) {
        return true;
    }
    return device.name && serviceName(result) == *device.name;
}

bool SenderController::wifiSessionMatchesUSBDevice(const DeviceSession& session, const UsbmuxDevice& device) const
{
    const auto* wifi = session.target.asWifi();
    if (!wifi) {
        return false;
    }
    auto known = settings.installIDByUDID.find(device.udid);
    if (known != settings.installIDByUDID.end()) {
        if (session.deviceID == known->second || txtID(wifi->result) == known->second) {
            return true;
        }
    }
    return device.name && serviceName(wifi->result) == *device.name;
}

bool SenderController::usbSessionMatchesService(const DeviceSession& session, const BrowseResult& result) const
{
    const auto* usb = session.target.asUsb();
    if (!usb) {
        return false;
    }
    auto id = txtID(result);
    if (id && session.deviceID && *id == *session.deviceID) {
        return true;
    }
    if (usb->udid) {
        if (const auto* device = attachedDevice(*usb->udid)) {
            return serviceMatchesUSBDevice(result, *device);
        }
    }
    return nameMatchesSession(serviceName(result), session);
}

bool SenderController::serviceMatchesSession(const BrowseResult& result, const DeviceSession& session) const
{
    auto id = txtID(result);
    if (id && session.deviceID) {
        return *id == *session.deviceID;
    }
    return nameMatchesSession(serviceName(result), session);
}

} // namespace tarn
