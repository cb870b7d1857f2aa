#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/temp_folder.h"

namespace tarn::test {

// A private avahi-daemon for one test binary, out of everyone else's way: its own D-Bus bus
// (made this process's system bus, $DBUS_SYSTEM_BUS_ADDRESS, which Avahi's clients read once per
// process, so the bus lives as long as the binary) and, through unshare, its own network
// namespace with only a loopback interface and its own /run for the pid file. It browses and
// announces on that loopback only, IPv4, wide-area off; whatever it resolves is 127.0.0.1, which
// in this process's namespace is the same loopback address. The daemon can be stopped and started
// again (a restart); it is stopped by its PID, and ends with this process even after a crash.
// Needs root (namespaces); unavailable() says why it cannot run. Test thread only.
class AvahiDaemon {
public:
    // The binary's one daemon, made (not started) on first use.
    static AvahiDaemon& shared();

    // Why no daemon can be run here (not root, no avahi-daemon, no unshare); nothing when one can.
    static std::optional<std::string> unavailable();

    // Starts the daemon and waits until it serves; true when it does.
    bool start();
    // Stops it with SIGTERM; true when it ended in time.
    bool stop();
    bool running() const { return daemon && daemon->running(); }

    // Announces a service through the daemon with avahi-publish for as long as the process lives;
    // `txt` holds "key=value" strings. It re-announces when the daemon comes back. The process has
    // printed that the service is established when this returns; null when it did not.
    std::unique_ptr<ChildProcess> publish(const std::string& name, const std::string& type, std::uint16_t port,
                                          const std::vector<std::string>& txt);

private:
    AvahiDaemon();

    TempFolder folder{"tarn-avahi"};
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<ChildProcess> daemon;
};

// Skips the test when no private daemon can run here, and makes sure the shared one serves.
#define TARN_REQUIRE_AVAHI_DAEMON()                                                    \
    do {                                                                               \
        if (auto reason = ::tarn::test::AvahiDaemon::unavailable()) {                  \
            GTEST_SKIP() << *reason;                                                   \
        }                                                                              \
        auto& daemon = ::tarn::test::AvahiDaemon::shared();                            \
        ASSERT_TRUE(daemon.running() || daemon.start()) << "avahi-daemon did not start"; \
    } while (false)

} // namespace tarn::test
