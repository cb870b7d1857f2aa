#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "support/child_process.h"

namespace tarn::test {

// A private D-Bus session bus: dbus-daemon started by PID with a configuration of its own in
// `folder`, listening on a socket there. It has no service files, so nothing is ever started by
// activation; anyone may own any name, send anything and eavesdrop. It ends with its owner
// (stopped by its PID), and with this process even when a crash skips the destructor.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder, const std::string& daemon = "dbus-daemon");
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The bus address, empty when the daemon did not start.
    const std::string& address() const { return busAddress; }
    pid_t processId() const { return daemon ? daemon->processId() : -1; }

    // Makes it the session bus ($DBUS_SESSION_BUS_ADDRESS) of this process and the programs it
    // starts, until stop().
    void exportAddress();
    // Stops the daemon with SIGTERM and puts the environment back; true when it ended in time.
    bool stop();

private:
    std::unique_ptr<ChildProcess> daemon;
    std::string busAddress;
    bool exported = false;
    std::optional<std::string> savedAddress;
};

} // namespace tarn::test
