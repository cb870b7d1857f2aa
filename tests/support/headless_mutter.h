#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace tarn::test {

// A private GNOME on Wayland desktop without a screen: a session bus of its own, PipeWire,
// WirePlumber and `mutter --headless --no-x11` with one virtual monitor, all in a private
// $XDG_RUNTIME_DIR, each started and stopped by its PID. Ready once Mutter's ScreenCast service
// is on the bus. Mutter needs ≈ 0.5 GB and a core while it runs: start it only in the tests that
// need it. Test thread only.
//
// Stop the programs that hold sessions on it (tarn-send, test clients) before stopping it:
// Mutter spins when PipeWire goes while its screen casts still run.
class HeadlessMutter {
public:
    struct Options {
        // The virtual monitor Mutter starts with, "WIDTHxHEIGHT".
        std::string virtualMonitor = "1920x1080";
        // Whether the session has an accessibility bus (at-spi-bus-launcher, accessibility on), for
        // applications to publish their trees on.
        bool accessibility = false;
        // How long the start may take on a loaded machine.
        std::chrono::milliseconds startLimit = std::chrono::seconds(60);
    };

    HeadlessMutter();
    explicit HeadlessMutter(Options options);
    ~HeadlessMutter();
    HeadlessMutter(const HeadlessMutter&) = delete;
    HeadlessMutter& operator=(const HeadlessMutter&) = delete;

    // True once every program runs and Mutter's ScreenCast service is on the bus.
    bool ready() const { return failureText.empty(); }
    // Why it is not ready, with the programs' output, for an assertion's message.
    std::string failure() const;

    const std::string& busAddress() const { return bus->address(); }
    // The Wayland display's name, a socket in runtimeDirectory().
    const std::string& waylandDisplay() const { return displayName; }
    const std::filesystem::path& runtimeDirectory() const { return runtime; }
    pid_t mutterProcessId() const { return mutter ? mutter->processId() : -1; }

    // What a program on this desktop finds in its environment: "NAME=value" entries for the
    // session bus, the Wayland display, the runtime folder and the session type...
    std::vector<std::string> environment() const;
    // ...and the variables it must not find (no X display).
    static std::vector<std::string> unsetForChildren();
    // `options` with both of the above added, for a ChildProcess on this desktop.
    ChildProcess::Options childOptions(ChildProcess::Options options = {}) const;
    // Gives this process the same environment, until stop().
    void exportEnvironment();

    // Kills Mutter at once (SIGKILL), as a crash would; PipeWire and the bus go on.
    void killMutter();
    // Kills PipeWire at once (SIGKILL); Mutter and the bus go on.
    void killPipeWire();
    // Stops Mutter, then WirePlumber and PipeWire, then the accessibility bus, then the bus, each
    // by its PID, and puts this process's environment back. True when each ended within its grace
    // time.
    bool stop();
    // The end of each program's log, for failure messages.
    std::string transcript() const;

private:
    void start(const Options& options);
    std::unique_ptr<ChildProcess> launch(const std::string& program, std::vector<std::string> arguments,
                                         const std::string& logName);

    TempFolder folder{"tarn-mutter"};
    std::filesystem::path runtime;
    std::string displayName = "wayland-tarn";
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<ChildProcess> pipewire;
    std::unique_ptr<ChildProcess> wireplumber;
    std::unique_ptr<ChildProcess> mutter;
    std::unique_ptr<ChildProcess> accessibilityLauncher;
    std::vector<std::unique_ptr<ScopedEnvironment>> exported;
    std::string failureText = "not started";
};

} // namespace tarn::test
