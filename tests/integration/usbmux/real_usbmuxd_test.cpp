// The client and the watcher against the system's own usbmuxd daemon, run without any device.
// The fixture starts the daemon as a process of its own and stops it by its PID. The daemon's
// socket path is fixed ("/var/run/usbmuxd", no option chooses another), so when a daemon already
// answers there the tests use that one and leave it running.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "runtime/serial_queue.h"
#include "support/child_process.h"
#include "support/delivered_task.h"
#include "support/waitable.h"
#include "transport/usbmux.h"
#include "transport/usbmux_codec.h"
#include "watcher_harness.h"

namespace tarn {
namespace {

using test::deliver;

using namespace std::chrono_literals;

constexpr const char* daemonProgram = "/usr/sbin/usbmuxd";
constexpr const char* pidFile = "/var/run/usbmuxd.pid";

bool socketAnswers(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// The daemon as a child process: in the foreground, not dropping privileges, with no exit on
// idle (no --enable-exit), its log (-v -v: each client's requests) read through a pipe.
class RealUsbmuxd {
public:
    enum class Outcome { started, alreadyRunning, unavailable, failed };

    ~RealUsbmuxd() { stop(); }

    // Why it is not usable, when it is not.
    std::string start()
    {
        if (::access(daemonProgram, X_OK) != 0) {
            outcome = Outcome::unavailable;
            return std::string(daemonProgram) + " is not installed (scripts/bootstrap installs the usbmuxd package)";
        }
        if (socketAnswers(Usbmux::defaultSocketPath)) {
            outcome = Outcome::alreadyRunning;
            return {};
        }
        // The daemon leaves its socket and pid file behind when it ends; whatever was not there
        // before is removed again after it.
        for (const char* file : {Usbmux::defaultSocketPath, pidFile}) {
            if (::access(file, F_OK) != 0) {
                leftBehind.emplace_back(file);
            }
        }
        process = std::make_unique<test::ChildProcess>(
            daemonProgram, std::vector<std::string>{"--foreground", "--verbose", "--verbose"},
            test::ChildProcess::Options{.errors = test::ChildProcess::Errors::toOutput, .noInput = true});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (socketAnswers(Usbmux::defaultSocketPath)) {
                outcome = Outcome::started;
                return {};
            }
            // A short wait for the socket, which also sees the daemon end.
            process->waitForExit(20ms);
            if (!process->running()) {
                // Another instance's files stay; ours, if any, go.
                if (log().find("Another instance is already running") != std::string::npos) {
                    leftBehind.clear();
                }
                removeLeftovers();
                return ended(log());
            }
        }
        outcome = Outcome::failed;
        return "usbmuxd did not answer on " + std::string(Usbmux::defaultSocketPath) + " within 10 s:\n" + log();
    }

    void stop()
    {
        if (process && process->running()) {
            process->stop(SIGTERM);
            removeLeftovers();
        }
    }

    void removeLeftovers()
    {
        for (const auto& file : std::exchange(leftBehind, {})) {
            ::unlink(file.c_str());
        }
    }

    // True once the daemon logged a line containing `text`; false at once for a daemon not ours.
    bool waitForLog(const std::string& text)
    {
        return process && process->waitForLine([&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    Outcome outcome = Outcome::failed;
    std::string log() const { return process ? process->transcript() : std::string(); }

private:
    // The daemon ended before its socket answered.
    std::string ended(const std::string& log)
    {
        if (log.find("Another instance is already running") != std::string::npos) {
            // Started by someone else meanwhile: use theirs once it answers.
            for (int i = 0; i < 250; ++i) {
                if (socketAnswers(Usbmux::defaultSocketPath)) {
                    outcome = Outcome::alreadyRunning;
                    return {};
                }
                std::this_thread::sleep_for(20ms);
            }
        }
        // Without a USB subsystem libusb cannot start, and the daemon cannot run at all.
        if (log.find("libusb_init failed") != std::string::npos || log.find("usb_discover failed") != std::string::npos) {
            outcome = Outcome::unavailable;
            return "usbmuxd cannot run here, its USB layer failed to start:\n" + log;
        }
        // Its lock file and socket have fixed places under /var/run, which only root may create.
        if (::geteuid() != 0 && (log.find("Could not open lockfile") != std::string::npos ||
                                 log.find("bind() failed") != std::string::npos)) {
            outcome = Outcome::unavailable;
            return "usbmuxd needs root here to create its lock file and socket in /var/run:\n" + log;
        }
        outcome = Outcome::failed;
        return "usbmuxd exited at once:\n" + log;
    }

    std::unique_ptr<test::ChildProcess> process;
    std::vector<std::string> leftBehind;
};

class RealUsbmuxdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        daemon = std::make_unique<RealUsbmuxd>();
        problem = daemon->start();
    }
    static void TearDownTestSuite() { daemon.reset(); }

    void SetUp() override
    {
        if (daemon->outcome == RealUsbmuxd::Outcome::unavailable) {
            GTEST_SKIP() << problem;
        }
        ASSERT_TRUE(problem.empty()) << problem;
        // The environment must not point the client elsewhere.
        ASSERT_EQ(Usbmux::socketPath(), Usbmux::defaultSocketPath);
    }

    static inline std::unique_ptr<RealUsbmuxd> daemon;
    static inline std::string problem;
};

TEST_F(RealUsbmuxdTest, ListsNoDevices)
{
    AsioConnectionFactory factory;
    auto queue = makeSerialQueue("usbmux");
    UsbmuxClient client(factory, Usbmux::socketPath());
    auto result = std::make_shared<test::Waitable<UsbmuxClient::Result<std::vector<UsbmuxDevice>>>>();
    spawn(*queue, deliver(client.listDevices(*queue), result));
    auto devices = result->wait();
    ASSERT_TRUE(devices.has_value()) << "no answer";
    ASSERT_TRUE(devices->has_value()) << devices->error().description() << "\n" << daemon->log();
    EXPECT_TRUE((*devices)->empty());

    // No device, so a tunnel to the first one finds none.
    auto tunnel = std::make_shared<test::Waitable<UsbmuxClient::Result<UsbmuxClient::ConnectionPtr>>>();
    spawn(*queue, deliver(client.connect(std::optional<std::string>(), 5000, *queue), tunnel));
    auto dialled = tunnel->wait();
    ASSERT_TRUE(dialled.has_value());
    ASSERT_FALSE(dialled->has_value());
    EXPECT_EQ(dialled->error().description(), "no USB device attached");
}

TEST_F(RealUsbmuxdTest, WatcherListensQuietly)
{
    test::WatcherHarness harness;
    harness.startWatcher(Usbmux::socketPath());
    // Its "Listen" was taken: at -v -v the daemon logs each client that starts listening, and
    // answers it with a Result at once. A daemon that is not ours gives no such sign.
    if (daemon->outcome == RealUsbmuxd::Outcome::started) {
        EXPECT_TRUE(daemon->waitForLog("now LISTENING")) << daemon->log();
    }
    harness.stopWatcher();
    // The Result and then nothing: no report, no failure.
    EXPECT_TRUE(harness.reports().empty());
    EXPECT_TRUE(harness.logged("usbmux watcher: ").empty()) << harness.transcript() << daemon->log();
}

} // namespace
} // namespace tarn
