/*
 * Runs Xvfb as a child process and takes the display number from the child's own output, so no
 * number is guessed. A server that fails to start leaves the display name empty instead of
 * throwing. The test environment owns one such server and publishes its name in DISPLAY and in a
 * file-wide string that the static accessor reads.
 */
#include "support/xvfb.h"

#include <signal.h>

#include <cstdlib>
#include <stdexcept>

namespace tarn::test {
namespace {

std::string current;

} // namespace

Xvfb::Xvfb(const std::string& screen, const std::vector<std::string>& extraArguments)
{
    try {
        // Xvfb writes the display number it chose to the -displayfd descriptor once it accepts clients.
        std::vector<std::string> arguments{"-displayfd", "1", "-screen", "0", screen, "-noreset", "-nolisten", "tcp"};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        server = std::make_unique<ChildProcess>(
            "Xvfb", std::move(arguments), ChildProcess::Options{.errors = ChildProcess::Errors::discard, .noInput = true});
    } catch (const std::runtime_error&) {
        return;
    }
    const auto number = server->waitForLine([](const std::string& line) { return !line.empty(); });
    if (!number) {
        stop();
        return;
    }
    // A line "99", with or without trailing spaces, becomes ":99".
    std::string digits = *number;
    while (!digits.empty() && digits.back() == ' ') {
        digits.pop_back();
    }
    name = ":" + digits;
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop()
{
    if (server) {
        server->stop(SIGTERM);
        // Dropping the process makes a second call, such as the destructor's after an explicit
        // stop(), do nothing.
        server.reset();
    }
}

XvfbEnvironment::XvfbEnvironment(std::string screen) : screen(std::move(screen)) {}

void XvfbEnvironment::SetUp()
{
    server = std::make_unique<Xvfb>(screen);
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    current = server->display();
    ::setenv("DISPLAY", current.c_str(), 1);
}

void XvfbEnvironment::TearDown()
{
    ::unsetenv("DISPLAY");
    current.clear();
    server.reset();
}

const std::string& XvfbEnvironment::display() { return current; }

} // namespace tarn::test
