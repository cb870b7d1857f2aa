#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/connection.h"
#include "support/usbmuxd_double.h"

namespace tarn::test {

// The usbmuxd double (see UsbmuxdDouble for what it answers) inside the test, reached through the
// connections this factory makes: for the virtual-time harness, where every event of a connection
// is work of the queue it was made for. The real client code runs against it.
//
// - Connecting while the daemon is stopped fails with ENOENT, as a missing socket does.
// - Nothing is relayed: a "Connect" to any port but lockdown's answers 3.
// - stop() ends every connection as a daemon that exits would: pending reads end short.
// Test thread only (the harness runs every queue there).
class VirtualUsbmuxd final : public ConnectionFactory {
public:
    using Device = UsbmuxdDouble::Device;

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

    // Connections made so far (started or not), and those still listening.
    std::size_t connectionCount() const;
    std::size_t listenerCount() const;
    std::vector<std::string> requestTypes() const;

    struct Core;

private:
    std::shared_ptr<Core> core;
};

} // namespace tarn::test
