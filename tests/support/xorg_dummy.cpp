/*
 * Runs an Xorg server on the dummy video driver and sets its screen size through xrandr. The
 * constructor writes a configuration into its own folder, starts the server and waits for the
 * display number; when that fails it leaves a message in `failure` and does not throw. setMainMode
 * needs only a display name, so it works apart from the server object.
 */
#include "support/xorg_dummy.h"

#include <signal.h>

#include <sstream>
#include <stdexcept>

namespace tarn::test {

namespace {

// VideoRam lets the root window grow far beyond the first screen; without it the server stops
// near 1024 × 768. The wide sync ranges accept any mode the tests make.
constexpr const char* configuration = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
)";

// True only when xrandr exits with 0 within ten seconds; a program that cannot be started counts
// as a failed command.
bool run(const std::string& display, const std::vector<std::string>& arguments)
{
    try {
        ChildProcess xrandr("xrandr", arguments,
                            {.errors = ChildProcess::Errors::discard, .noInput = true, .environment = {"DISPLAY=" + display}});
        return xrandr.waitForExit(std::chrono::seconds(10)) == 0;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

XorgDummy::XorgDummy()
{
    writeFile(folder / "xorg.conf", configuration);
    std::filesystem::create_directory(folder / "conf.d");
    try {
        // -displayfd: the server writes the display number it chose once it accepts clients.
        server = std::make_unique<ChildProcess>(
            "Xorg",
            std::vector<std::string>{"-displayfd", "1", "-config", (folder / "xorg.conf").string(), "-configdir",
                                     (folder / "conf.d").string(), "-noreset", "-nolisten", "tcp", "-logfile",
                                     (folder / "x.log").string()},
            ChildProcess::Options{.errors = ChildProcess::Errors::discard, .noInput = true});
    } catch (const std::runtime_error& error) {
        failure = error.what();
        return;
    }
    // The first line that is not empty carries the display number and also shows that clients can
    // connect.
    const auto number = server->waitForLine([](const std::string& line) { return !line.empty(); });
    if (!number) {
        failure = "Xorg did not start: " + readFile(folder / "x.log");
        stop();
        return;
    }
    std::string digits = *number;
    // Trailing spaces would end up in the display name: "7 " has to become ":7".
    while (!digits.empty() && digits.back() == ' ') {
        digits.pop_back();
    }
    name = ":" + digits;
}

XorgDummy::~XorgDummy() { stop(); }

// May be called again, as the destructor does after a failed start: the reset pointer makes later
// calls do nothing.
void XorgDummy::stop()
{
    if (server) {
        server->stop(SIGTERM);
        server.reset();
    }
}

bool setMainMode(const std::string& display, int width, int height)
{
    std::ostringstream mode;
    mode << width << "x" << height;
    // Pixel clock in MHz for 60 frames a second, blanking included: 1920 × 1080 gives 2080 * 1120
    // * 60 / 1e6 = 139.776. The cast makes the whole product floating point, so it cannot overflow
    // an int.
    const std::string name = "main-" + mode.str();
    // The timings do not matter to servers without a screen; they must only be consistent.
    const std::string clock = std::to_string(static_cast<double>(width + 160) * (height + 40) * 60 / 1e6);
    // The result is ignored because the mode may exist from an earlier call with the same size;
    // the last command decides whether the change worked.
    run(display, {"--newmode", name, clock, std::to_string(width), std::to_string(width + 48),
                  std::to_string(width + 80), std::to_string(width + 160), std::to_string(height),
                  std::to_string(height + 3), std::to_string(height + 8), std::to_string(height + 40)});
    std::string output;
    try {
        ChildProcess query("xrandr", {"--current"},
                           {.errors = ChildProcess::Errors::discard, .noInput = true, .environment = {"DISPLAY=" + display}});
        // The leading space keeps "disconnected" from matching. From "DUMMY0 connected 1024x768"
        // the output name is the part before the first space, "DUMMY0".
        const auto line = query.waitForLine([](const std::string& text) { return text.find(" connected") != std::string::npos; });
        query.waitForExit();
        if (!line) {
            return false;
        }
        output = line->substr(0, line->find(' '));
    } catch (const std::runtime_error&) {
        return false;
    }
    run(display, {"--addmode", output, name});
    // --fb gives the root window the same size as the mode, so the output covers all of it from
    // 0x0.
    return run(display, {"--output", output, "--mode", name, "--pos", "0x0", "--fb", mode.str()});
}

} // namespace tarn::test
