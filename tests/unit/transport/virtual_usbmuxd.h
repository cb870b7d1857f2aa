#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <plist/plist.h>

#include "platform/connection.h"
#include "transport/plist_value.h"

namespace tarn::testing {

// A usbmuxd daemon inside the test, reached through the connections this factory makes: for the
// virtual-time harness, where every event of a connection is work of the queue it was made for.
// It speaks the daemon's framing, so the real client code runs against it.
//
// - Connecting while the daemon is stopped fails with ENOENT, as a missing socket does.
// - "ListDevices" lists the devices; "Listen" answers Result 0, then announces every attached
//   device, then every later attach and detach.
// - "Connect" to port 62078 of a known device becomes its lockdown service, which answers
//   GetValue(DeviceName) with the device's name, or hangs up when it has none; any other port
//   answers 3, an unknown device 2.
// - stop() ends every connection as a daemon that exits would: pending reads end short.
// Test thread only (the harness runs every queue there).
class VirtualUsbmuxd final : public ConnectionFactory {
public:
    struct Device {
        std::int64_t deviceID = 0;
        std::string udid;
        std::optional<std::string> name; // none: lockdown hangs up instead of answering
        std::string connectionType = "USB";
    };

    VirtualUsbmuxd();
    ~VirtualUsbmuxd() override;

    std::shared_ptr<Connection> makeConnection(Queue& queue, ConnectionEndpoint endpoint,
                                               std::optional<TlsPskParameters> tls) override;

    void start();
    void stop();
    void attach(Device device);
    void detach(std::int64_t deviceID);
    // Sends `event` as it stands to every listener.
    void sendToListeners(const Plist& event);
    // Sends raw bytes to every listener (a broken header, say).
    void sendRawToListeners(const std::vector<std::byte>& bytes);

    // While held, lockdown keeps its answers until release.
    void holdNames(bool hold);
    void releaseNames();

    // Connections made so far, and those still listening.
    std::size_t connectionCount() const;
    std::size_t listenerCount() const;
    std::vector<std::string> requestTypes() const;

    struct Core;

private:
    std::shared_ptr<Core> core;
};

} // namespace tarn::testing
