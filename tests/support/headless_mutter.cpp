/*
 * Starts a headless desktop in a temporary folder, in dependency order: session bus, optional
 * accessibility launcher, PipeWire, then WirePlumber and Mutter, and last a wait for the bus names
 * tests rely on. The first step that fails stores its reason and returns, leaving what already
 * runs for stop() to end. Children get their variables from environment(), which reads the runtime
 * folder and the bus address, so both must be set before the first launch. Their error output goes
 * to log files in the folder, from which the failure text is built.
 */
#include "support/headless_mutter.h"

#include <signal.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace tarn::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* setprivPath = "/usr/bin/setpriv";
constexpr const char* mutterNames[] = {"org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.RemoteDesktop",
                                        "org.gnome.Mutter.DisplayConfig"};

// Waits until `path` exists, woken by inotify on its folder rather than by looking again and again.
bool waitForPath(const std::filesystem::path& path, std::chrono::milliseconds limit)
{
    // Non-blocking, so that the draining read below returns once the queue is empty instead of
    // hanging.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) {
        return false;
    }
    // The watch is set before the first look: a file created between the two still raises an
    // event. If the folder cannot be watched, that single look decides the result.
    const bool watching = inotify_add_watch(watch, path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    const auto deadline = Clock::now() + limit;
    bool found = std::filesystem::exists(path);
    while (watching && !found && Clock::now() < deadline) {
        pollfd fd{watch, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        // Events are read only to empty the queue, otherwise the next poll would return at once.
        // Other files in the folder wake the loop too, so the path itself is checked again.
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
        found = std::filesystem::exists(path);
    }
    ::close(watch);
    return found;
}

std::string tail(const std::filesystem::path& path, std::size_t size = 4000)
{
    // Keeps the last `size` bytes: of a 10000-byte log, bytes 6000 to 9999 follow the ellipsis. A
    // missing log gives an empty string.
    const std::string text = readFile(path);
    return text.size() > size ? "…" + text.substr(text.size() - size) : text;
}

} // namespace

HeadlessMutter::HeadlessMutter() : HeadlessMutter(Options{}) {}

HeadlessMutter::HeadlessMutter(Options options) { start(options); }

HeadlessMutter::~HeadlessMutter() { stop(); }

void HeadlessMutter::start(const Options& options)
{
    runtime = folder / "runtime";
    std::filesystem::create_directories(runtime);
    // Owner-only access is what the XDG rules demand of a runtime directory.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::create_directories(folder / "config");
    bus = std::make_unique<PrivateBus>(folder.path());
    if (bus->address().empty()) {
        failureText = "the session bus did not start";
        return;
    }
    if (options.accessibility) {
        accessibilityLauncher = launch("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately", "--a11y=1"},
                                       "accessibility.log");
        if (!accessibilityLauncher) {
            failureText = "at-spi-bus-launcher could not be started";
            return;
        }
    }
    pipewire = launch("pipewire", {}, "pipewire.log");
    // WirePlumber and Mutter are PipeWire clients, so its socket must exist before they start.
    if (!pipewire || !waitForPath(runtime / "pipewire-0", options.startLimit)) {
        failureText = "PipeWire did not open its socket";
        return;
    }
    wireplumber = launch("wireplumber", {}, "wireplumber.log");
    mutter = launch("mutter",
                    {"--headless", "--no-x11", "--wayland-display=" + displayName,
                     "--virtual-monitor", options.virtualMonitor},
                    "mutter.log");
    if (!wireplumber || !mutter) {
        failureText = "WirePlumber or Mutter could not be started";
        return;
    }
    // gdbus ends as soon as the name has an owner, or fails when the time runs out. Mutter takes
    // its names one after the other: a test may use any of them once the desktop is ready.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.startLimit).count();
    // Names are awaited in turn, each with the full limit, so a slow start can take longer in
    // total than startLimit.
    std::vector<const char*> names(std::begin(mutterNames), std::end(mutterNames));
    if (options.accessibility) {
        names.push_back("org.a11y.Bus");
    }
    for (const char* name : names) {
        try {
            ChildProcess wait("gdbus", {"wait", "--address", bus->address(), "--timeout", std::to_string(seconds), name},
                              ChildProcess::Options{.errors = ChildProcess::Errors::toOutput, .noInput = true});
            // gdbus gets 10 s more than its own timeout (70 s for the default 60 s), so it
            // normally reports the timeout itself. An empty status, from a signal or an overrun,
            // also differs from 0 and counts as failure.
            const auto status = wait.waitForExit(options.startLimit + 10s);
            if (status != 0) {
                failureText = std::string(name) + " did not appear on the bus: " + wait.transcript();
                return;
            }
        } catch (const std::runtime_error& error) {
            failureText = std::string("gdbus could not be started: ") + error.what();
            return;
        }
    }
    if (!mutter->running()) {
        failureText = "Mutter ended";
        return;
    }
    // ready() tests for an empty text, and this is the one place that empties it, after every step
    // has passed.
    failureText.clear();
}

std::unique_ptr<ChildProcess> HeadlessMutter::launch(const std::string& program, std::vector<std::string> arguments,
                                                     const std::string& logName)
{
    ChildProcess::Options options{
        .errors = ChildProcess::Errors::toFile,
        .errorFile = folder / logName,
        .noInput = true,
        .environment = environment(),
        .unset = unsetForChildren(),
    };
    // Settings stay in memory and in the private folder: the user's own are never touched.
    options.environment.push_back("GSETTINGS_BACKEND=memory");
    options.environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    options.environment.push_back("XDG_STATE_HOME=" + (folder / "config").string());
    // With setpriv, {"--headless"} for mutter becomes "--pdeathsig TERM -- mutter --headless";
    // without it the program name is taken off again. setpriv replaces itself with the program, so
    // the child's PID is the program's own.
    arguments.insert(arguments.begin(), program);
    std::string start = program;
    // setpriv makes each program end with this process even when a failed run skips the destructor.
    if (std::filesystem::exists(setprivPath)) {
        arguments.insert(arguments.begin(), {"--pdeathsig", "TERM", "--"});
        start = setprivPath;
    } else {
        arguments.erase(arguments.begin());
    }
    try {
        return std::make_unique<ChildProcess>(start, arguments, options);
    } catch (const std::runtime_error&) {
        // The caller sees a null pointer and sets the failure text.
        return nullptr;
    }
}

std::string HeadlessMutter::failure() const { return failureText + "\n" + transcript(); }

std::vector<std::string> HeadlessMutter::environment() const
{
    return {
        "DBUS_SESSION_BUS_ADDRESS=" + (bus ? bus->address() : std::string()),
        "WAYLAND_DISPLAY=" + displayName,
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "XDG_SESSION_TYPE=wayland",
    };
}

std::vector<std::string> HeadlessMutter::unsetForChildren() { return {"DISPLAY", "WAYLAND_SOCKET"}; }

ChildProcess::Options HeadlessMutter::childOptions(ChildProcess::Options options) const
{
    for (auto& entry : environment()) {
        options.environment.push_back(std::move(entry));
    }
    for (auto& name : unsetForChildren()) {
        options.unset.push_back(std::move(name));
    }
    return options;
}

void HeadlessMutter::exportEnvironment()
{
    for (const auto& entry : environment()) {
        // Splits at the first equals sign only, since a bus address holds more:
        // "DBUS_SESSION_BUS_ADDRESS=unix:path=/x" gives the value "unix:path=/x".
        const auto equals = entry.find('=');
        exported.push_back(std::make_unique<ScopedEnvironment>(entry.substr(0, equals), entry.substr(equals + 1)));
    }
    for (const auto& name : unsetForChildren()) {
        exported.push_back(std::make_unique<ScopedEnvironment>(name, std::nullopt));
    }
}

void HeadlessMutter::killMutter()
{
    if (mutter) {
        // The object is kept, so mutterProcessId() still returns the old PID afterwards.
        mutter->stop(SIGKILL);
    }
}

void HeadlessMutter::killPipeWire()
{
    if (pipewire) {
        pipewire->stop(SIGKILL);
    }
}

bool HeadlessMutter::stop()
{
    while (!exported.empty()) {
        exported.pop_back(); // in reverse, so each puts back what was there before it
    }
    bool clean = true;
    // Mutter first: it spins while its screen casts run without PipeWire.
    for (auto* program : {&mutter, &wireplumber, &pipewire, &accessibilityLauncher}) {
        if (*program) {
            // The stop call stands left of &&, so it runs even after an earlier program missed its
            // grace time. Programs that never started are null and skipped.
            clean = (*program)->stop(SIGTERM, 10s) && clean;
            program->reset();
        }
    }
    if (bus) {
        // The bus goes last because the programs above are connected to it.
        clean = bus->stop() && clean;
    }
    return clean;
}

std::string HeadlessMutter::transcript() const
{
    std::string text;
    for (const char* name : {"mutter.log", "pipewire.log", "wireplumber.log", "accessibility.log"}) {
        text += std::string("--- ") + name + "\n" + tail(folder / name) + "\n";
    }
    return text;
}

} // namespace tarn::test
