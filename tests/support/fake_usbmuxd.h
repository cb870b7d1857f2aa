#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/usbmuxd_double.h"

namespace tarn::test {

// The usbmuxd double (see UsbmuxdDouble for what it answers) on a Unix socket path of the test's
// own, for tests over real connections and for programs run as processes. Each client connection
// is read on a thread of its own; a "Connect" to a forwarded port relays bytes both ways there.
// stop() closes every connection and removes the socket; start() serves again on the same path.
// Any thread.
class FakeUsbmuxd {
public:
    using Device = UsbmuxdDouble::Device;

    explicit FakeUsbmuxd(std::string socketPath);
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    void start();
    void stop();

    // Adds the device and tells every listener.
    void attach(Device device);
    void detach(std::int64_t deviceID);
    void forwardPort(std::int64_t deviceID, std::uint16_t devicePort, std::uint16_t localPort);
    // Every later "Connect" gets this result number instead of the scripted outcome.
    void overrideConnectResult(std::optional<std::int64_t> number);

    std::vector<std::string> requestTypes() const;
    std::optional<std::int64_t> lastPortNumber() const;
    std::string lastProgName() const;

    const std::string& path() const { return socketPath; }

    class SocketLink;

private:
    void acceptLoop();
    void serve(std::shared_ptr<SocketLink> link);

    std::string socketPath;
    int listener = -1;
    int stopPipe[2] = {-1, -1};
    std::thread acceptor;

    mutable std::mutex mutex; // guards the members below and every call into the protocol
    UsbmuxdDouble protocol;
    std::vector<std::thread> workers;
};

} // namespace tarn::test
