// tarn-display: the program. This build runs headless; the window and tray arrive with the Qt shell.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

#include <fmt/format.h>

#include "app/display_options.h"
#include "app/headless_program.h"
#include "diagnostics/log.h"
#include "platform/linux/xdg_desktop_services.h"
#include "platform/linux/process_signals.h"
#include "runtime/main_thread_queue.h"

namespace {

constexpr const char* version = "0.1.0";


} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto options = tarn::app::parseDisplayOptions(arguments);
    if (!options) {
        std::fprintf(stderr, "tarn-display: %s\n%s", options.error().c_str(), tarn::app::usageText().c_str());
        return 64;
    }
    if (options->help) {
        std::printf("%s", tarn::app::usageText().c_str());
        return 0;
    }
    if (options->version) {
        std::printf("Tarn Display %s\n", version);
        return 0;
    }
    if (options->headless) {
        return tarn::app::runHeadless(*options);
    }
    const bool revealLog = options->revealLog;

    tarn::ignoreBrokenPipeSignal();
    auto mainQueue = std::make_shared<tarn::MainThreadQueue>("main");
    // The one place where the log learns its main queue and the desktop's file browser.
    tarn::Log::configure({.mainQueue = mainQueue, .desktop = tarn::makeXdgDesktopServices()});

    tarn::Log::write(fmt::format("Tarn Display {} started (pid {})", version, getpid()));
    tarn::Log::write("this build mirrors the X display to a receiver from the command line (tarn-send) over TCP, "
                     "Wi-Fi with a pairing code or the USB cable; extend mode, input, Wi-Fi discovery and the "
                     "window are not built yet");
    tarn::Log::drain();
    std::printf("log file: %s\n", (tarn::Log::directory() / "korvane.log").c_str());

    if (revealLog) {
        tarn::Log::revealLogFile();
        // The log queue hands the request to the main queue; run that until it has been served.
        tarn::Log::drain();
        mainQueue->async([&mainQueue] { mainQueue->stop(); });
        mainQueue->run();
    }
    return 0;
}
