/*
 * Starts one headless desktop for the test binary and runs a GTK window, a receiver and a sender
 * against it as child processes. A test starts the receiver first, because the sender needs the
 * port it reports, and hands both to finish, which waits for them and reads the summary the
 * receiver was told to write. MonitorWatch reads monitor state over its own bus connection, and a
 * counter raised by change signals tells it when to read again.
 */
#include "integration/gnome/gnome_session_fixture.h"

#include "platform/linux/gnome/dbus_thread.h"
#include "support/saved_files.h"

namespace tarn::test {

using namespace std::chrono_literals;

namespace {

// One desktop for the whole binary: Mutter takes a second or two and half a gigabyte to start.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        desktop = std::make_unique<HeadlessMutter>();
        // A fatal failure in a global environment makes GoogleTest run no tests, so none of them
        // reaches a desktop that did not come up.
        ASSERT_TRUE(desktop->ready()) << desktop->failure();
        // The test's own bus clients (the pointer mover, the monitor watch) talk to the same desktop.
        desktop->exportEnvironment();
    }
    void TearDown() override { desktop.reset(); }

    static std::unique_ptr<HeadlessMutter> desktop;
};
std::unique_ptr<HeadlessMutter> DesktopEnvironment::desktop;

// Registration has to happen during static initialisation, before the tests run. GoogleTest takes
// ownership of the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

} // namespace

// Valid only between the environment's SetUp and TearDown; outside them the pointer is null.
HeadlessMutter& desktop() { return *DesktopEnvironment::desktop; }

std::unique_ptr<ChildProcess> GnomeSessionTest::showWindow(std::vector<std::string> arguments)
{
    auto options = desktop().childOptions({.errors = ChildProcess::Errors::toOutput, .noInput = true});
    options.environment.push_back("GDK_BACKEND=wayland");
    arguments.insert(arguments.begin(), GTK_COLOUR_WINDOW);
    auto window = std::make_unique<ChildProcess>("/usr/bin/python3", arguments, options);
    EXPECT_TRUE(window->waitForPrefix("shown", 30s)) << window->transcript();
    return window;
}

ChildProcess GnomeSessionTest::receiver(std::vector<std::string> arguments)
{
    // Port 0 lets the system pick a free port, which sender() then asks the receiver for. finish()
    // reads the same summary path.
    std::vector<std::string> all{"--listen", "127.0.0.1:0", "--summary-json", (folder / "summary.json").string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return ChildProcess(TARN_RECEIVER_PATH, all, ChildProcess::Options{.noInput = true});
}

std::unique_ptr<ChildProcess> GnomeSessionTest::sender(ChildProcess& peer, const std::string& seconds,
                                                       std::vector<std::string> more)
{
    const auto port = peer.listeningPort();
    // A missing port is a non-fatal failure, since ASSERT cannot be used in a function that
    // returns a value; the sender is then started with port 0.
    EXPECT_TRUE(port) << peer.transcript();
    // An X display in the test's own environment must not lure the sender away from Wayland.
    auto options = desktop().childOptions({.errors = ChildProcess::Errors::toOutput, .noInput = true});
    // Preferences and state stay in the test's folder; preferencesFile() points below this config
    // directory.
    options.environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    options.environment.push_back("XDG_STATE_HOME=" + (folder / "state").string());
    std::vector<std::string> arguments{"--tcp", "127.0.0.1:" + std::to_string(port.value_or(0)), "--duration", seconds};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(TARN_SEND_PATH, arguments, options);
}

nlohmann::json GnomeSessionTest::finish(ChildProcess& send, ChildProcess& peer)
{
    EXPECT_EQ(send.waitForExit(60s), 0) << send.transcript();
    EXPECT_EQ(peer.waitForExit(20s), 0) << peer.transcript();
    transcripts = "--- receiver\n" + peer.transcript() + "--- sender\n" + send.transcript();
    // Read only after the wait for the receiver, which writes this file.
    auto summary = readJsonFile(folder / "summary.json");
    EXPECT_TRUE(summary.is_object()) << transcripts;
    return summary;
}

MonitorWatch::MonitorWatch()
{
    auto dbus = gnome::DBusThread::make();
    EXPECT_TRUE(dbus) << dbus.error();
    if (dbus) {
        config = std::make_shared<gnome::DisplayConfig>(*dbus);
        // The callback only counts and wakes; await() reads the state itself, outside the lock.
        subscription = config->watch([this] {
            std::lock_guard lock(mutex);
            ++changes;
            changed.notify_all();
        });
    }
}

std::optional<gnome::MutterDisplayState>
MonitorWatch::await(const std::function<bool(const gnome::MutterDisplayState&)>& match, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (config) {
        // The count is taken before the state is read, so a change during the read is not lost:
        // with seen at 3 and a signal raising changes to 4 meanwhile, the wait below returns at
        // once and the state is read again.
        int seen = 0;
        {
            std::lock_guard lock(mutex);
            seen = changes;
        }
        if (auto state = config->currentState(); state && match(*state)) {
            return *state;
        }
        std::unique_lock lock(mutex);
        if (!changed.wait_until(lock, deadline, [&] { return changes != seen; })) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

const gnome::MutterMonitor* addedMonitor(const gnome::MutterDisplayState& state)
{
    // The result points into the caller's state, so it must not outlive it. With several added
    // monitors the first one listed is returned.
    for (const auto& monitor : state.monitors) {
        if (monitor.connector != "Meta-0") {
            return &monitor;
        }
    }
    return nullptr;
}

} // namespace tarn::test
