#pragma once

#include <string>

#include "platform/usbmux_dialer.h"
#include "transport/usbmux.h"

namespace tarn {

// The session's cable dial through the usbmuxd daemon: the device with the given UDID (or the first
// one listed), then a tunnel to the port. The daemon's refusal and a missing device keep their own
// kinds; every other failure is `other` with its description. `factory` must outlive the dialer.
class UsbmuxdDialer final : public UsbmuxDialer {
public:
    // `socketPath`: normally Usbmux::socketPath(), which honours USBMUXD_SOCKET_ADDRESS.
    UsbmuxdDialer(ConnectionFactory& factory, std::string socketPath);

    Task<Result> connect(std::optional<std::string> udid, std::uint16_t port, Queue& queue) override;

private:
    UsbmuxClient client;
};

} // namespace tarn
