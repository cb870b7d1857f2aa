/*
 * Runs a private avahi-daemon and avahi-publish processes for tests. The constructor writes the
 * configuration, creates the bus and points this process's environment at it, so it has to run
 * before an Avahi client here looks up the system bus. start() then launches the daemon inside new
 * namespaces and waits for its startup line, and stop() ends it while leaving the bus and
 * configuration in place for another start().
 */
#include "support/avahi_daemon.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tarn::test {
namespace {

constexpr const char* daemonPath = "/usr/sbin/avahi-daemon";
constexpr const char* unsharePath = "/usr/bin/unshare";
constexpr const char* setprivPath = "/usr/bin/setpriv";

std::string configuration()
{
    return "[server]\n"
           "allow-interfaces=lo\n"
           "use-ipv4=yes\n"
           "use-ipv6=no\n"
           "enable-dbus=yes\n"
           "[wide-area]\n"
           "enable-wide-area=no\n"
           "[publish]\n"
           "publish-workstation=no\n"
           "publish-hinfo=no\n";
}

} // namespace

AvahiDaemon& AvahiDaemon::shared()
{
    // Lives until exit: the system bus address is read once per process.
    static auto* instance = new AvahiDaemon();
    return *instance;
}

// Checks the cheapest condition first and names the first obstacle found. setpriv is not required,
// because start() can launch without it.
std::optional<std::string> AvahiDaemon::unavailable()
{
    if (::geteuid() != 0) {
        return "a private avahi-daemon needs root for its own network namespace";
    }
    for (const char* program : {daemonPath, unsharePath, "/usr/bin/avahi-publish"}) {
        if (!std::filesystem::exists(program)) {
            return std::string(program) + " is not installed";
        }
    }
    return std::nullopt;
}

AvahiDaemon::AvahiDaemon()
{
    // The configuration file is written once and read again at each start(), so a restarted daemon
    // comes up with the same settings.
    writeFile(folder / "avahi-daemon.conf", configuration());
    std::filesystem::create_directories(folder / "bus");
    bus = std::make_unique<PrivateBus>(folder / "bus");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
}

bool AvahiDaemon::start()
{
    // Without a bus address the daemon and its clients would have no common bus, so nothing is
    // launched.
    if (bus->address().empty()) {
        return false;
    }
    // A loopback that is up and takes multicast, and a /run of its own for the pid file, so that
    // this daemon neither meets nor blocks any other.
    const std::string script = "ip link set lo up multicast on && mount -t tmpfs tmpfs /run && "
                               "mkdir -p /run/avahi-daemon && exec " +
                               std::string(daemonPath) + " -f " + (folder / "avahi-daemon.conf").string() +
                               " --no-drop-root --no-chroot";
    // unshare (given no --fork) and the script's exec both replace the running program in place.
    // The PID that ChildProcess holds therefore becomes the daemon's own, and the SIGTERM from
    // stop() reaches it directly.
    std::vector<std::string> arguments{"--net", "--mount", "--", "/bin/sh", "-c", script};
    std::string program = unsharePath;
    if (std::filesystem::exists(setprivPath)) {
        // The shared instance is never destroyed, so no destructor kills the daemon at exit; the
        // parent-death signal does it instead. The command becomes setpriv --pdeathsig TERM --
        // /usr/bin/unshare --net and so on.
        arguments.insert(arguments.begin(), {"--pdeathsig", "TERM", "--", unsharePath});
        program = setprivPath;
    }
    try {
        daemon = std::make_unique<ChildProcess>(
            program, arguments,
            ChildProcess::Options{.errors = ChildProcess::Errors::toOutput,
                                  .noInput = true,
                                  .environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus->address()}});
    } catch (const std::runtime_error&) {
        return false;
    }
    // If the daemon dies early, its pipe closes and the wait ends before the 20 seconds are up.
    const auto ready = daemon->waitForLine(
        [](const std::string& line) { return line.find("Server startup complete") != std::string::npos; },
        std::chrono::seconds(20));
    return ready.has_value();
}

bool AvahiDaemon::stop()
{
    if (!daemon) {
        return true;
    }
    const bool ended = daemon->stop(SIGTERM, std::chrono::seconds(10));
    // Dropping the ended process makes running() false and lets the next start() wait on fresh
    // output, not on the old startup line.
    daemon.reset();
    return ended;
}

std::unique_ptr<ChildProcess> AvahiDaemon::publish(const std::string& name, const std::string& type,
                                                   std::uint16_t port, const std::vector<std::string>& txt)
{
    // --no-fail keeps avahi-publish alive while the daemon is away. A port of 7000 and txt {"a=1"}
    // end the command line with: 7000 a=1.
    std::vector<std::string> arguments{"--no-fail", "-s", name, type, std::to_string(port)};
    arguments.insert(arguments.end(), txt.begin(), txt.end());
    // No environment is passed, since the child inherits the bus address that the constructor set
    // in this process.
    auto publisher = std::make_unique<ChildProcess>(
        "/usr/bin/avahi-publish", arguments,
        ChildProcess::Options{.errors = ChildProcess::Errors::toOutput, .noInput = true});
    if (!publisher->waitForPrefix("Established under name", std::chrono::seconds(20))) {
        // Returning here destroys the publisher, which kills and reaps the process.
        return nullptr;
    }
    return publisher;
}

} // namespace tarn::test
