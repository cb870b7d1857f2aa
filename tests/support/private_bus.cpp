/*
 * Writes a configuration into the given folder, runs a bus daemon on it and takes the address from
 * the daemon's first line of output. A start that fails does not throw; it leaves the address
 * empty for the caller to check. exportAddress() points this process at the bus, and stop(), which
 * the destructor also calls, undoes that before it ends the daemon.
 */
#include "support/private_bus.h"

#include <signal.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/temp_folder.h"

namespace tarn::test {
namespace {

constexpr const char* setprivPath = "/usr/bin/setpriv";

// One socket in the test's folder, and a policy that lets any client own any name and send to or
// overhear any other.
std::string configuration(const std::filesystem::path& socket)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path=" +
           socket.string() +
           "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
}

} // namespace

PrivateBus::PrivateBus(const std::filesystem::path& folder, const std::string& program)
{
    const auto config = folder / "bus.conf";
    writeFile(config, configuration(folder / "bus"));
    // The address goes to descriptor 1, standard output, where the constructor waits for it.
    // --nofork keeps the daemon the very process that was started, so stop() signals the right
    // one.
    std::vector<std::string> arguments{program, "--config-file=" + config.string(), "--nofork", "--print-address=1"};
    // setpriv makes the daemon end with this process even when a failed run skips the destructor.
    std::string start = program;
    if (std::filesystem::exists(setprivPath)) {
        arguments.insert(arguments.begin(), {"--pdeathsig", "TERM", "--"});
        start = setprivPath;
    } else {
        // ChildProcess takes the program separately, so its name must not be the first argument as
        // well.
        arguments.erase(arguments.begin());
    }
    try {
        // It complains on standard error that it may not raise its descriptor limit, which no
        // test cares about.
        daemon = std::make_unique<ChildProcess>(
            start, arguments, ChildProcess::Options{.errors = ChildProcess::Errors::discard, .noInput = true});
    } catch (const std::runtime_error&) {
        return;
    }
    // The daemon prints the address once it is set up to listen, so having it means clients can
    // connect. No line within 20 seconds gives an empty address.
    busAddress = daemon->waitForLine([](const std::string& line) { return !line.empty(); }, std::chrono::seconds(20))
                     .value_or("");
}

PrivateBus::~PrivateBus() { stop(); }

void PrivateBus::exportAddress()
{
    // Only the first call saves the old value; a second would otherwise save this bus's own
    // address and stop() would restore that.
    if (!exported) {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            savedAddress = old;
        }
        exported = true;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
}

bool PrivateBus::stop()
{
    if (exported) {
        // With nothing saved the variable did not exist before, so it is removed rather than set
        // to empty.
        savedAddress ? ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress->c_str(), 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        exported = false;
    }
    if (!daemon) {
        return true;
    }
    const bool ended = daemon->stop(SIGTERM, std::chrono::seconds(10));
    // Dropping the daemon makes a further stop(), such as the destructor's, return true at once.
    daemon.reset();
    return ended;
}

} // namespace tarn::test
