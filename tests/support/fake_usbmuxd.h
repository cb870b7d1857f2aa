#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::test {

// A usbmuxd daemon for tests, on a Unix socket path of the test's own, speaking the daemon's
// property-list framing. Each client connection is served on a thread of its own.
//
// - "ListDevices" lists the scripted devices; "Listen" answers Result 0, announces every device
//   already attached, and then sends "Attached" and "Detached" events as the test attaches and
//   detaches devices.
// - "Connect" answers 2 for an unknown device; for port 62078 it becomes the device's lockdown
//   service, which answers GetValue(DeviceName) with the device's name; for a port forwarded with
//   forwardPort it connects to that TCP port on 127.0.0.1 and from then on relays bytes both ways;
//   for any other port, or when the forward target does not accept, it answers 3.
// - stop() closes every connection and removes the socket; start() serves again on the same path.
class FakeUsbmuxd {
public:
    struct Device {
        std::int64_t deviceID = 0;
        std::string udid;
        std::string connectionType = "USB";
        std::string name; // what lockdown answers; empty answers an empty "Value"
    };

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

    // The "MessageType" of every request received, in order; and the last "PortNumber" of a "Connect".
    std::vector<std::string> requestTypes() const;
    std::optional<std::int64_t> lastPortNumber() const;
    // The "ProgName" of the last request.
    std::string lastProgName() const;

    const std::string& path() const { return socketPath; }

private:
    void acceptLoop();
    void serve(int client);
    void handleConnect(int client, std::int64_t deviceID, std::uint16_t port);
    void answerLockdown(int client, const std::string& name);
    void sendEventToListeners(const std::vector<std::byte>& message); // with `mutex` held

    std::string socketPath;
    int listener = -1;
    int stopPipe[2] = {-1, -1};
    std::thread acceptor;

    mutable std::mutex mutex;
    std::vector<Device> devices;
    std::map<std::pair<std::int64_t, std::uint16_t>, std::uint16_t> forwards;
    std::optional<std::int64_t> connectOverride;
    std::vector<int> clients;
    std::vector<int> listeners;
    std::vector<std::thread> workers;
    std::vector<std::string> requests;
    std::optional<std::int64_t> portNumber;
    std::string progName;
};

} // namespace tarn::test
