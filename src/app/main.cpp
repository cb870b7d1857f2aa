// tarn-display: the program. Its window (and tray item), or the controller alone with --headless.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>


#include "app/application_program.h"
#include "app/display_options.h"
#include "app/headless_program.h"
#include "app/version.h"
#include "common/memory_policy.h"
#include "common/program_info.h"
#include "diagnostics/log.h"
#include "platform/linux/xdg_desktop_services.h"
#include "platform/linux/process_signals.h"
#include "runtime/main_thread_queue.h"

namespace {

// Shows the log files in the file browser and returns once the request has been handed over:
// 0 when the desktop took it, 1 when nothing could show them (then it says what to install).
int revealLogFiles()
{
    tarn::ignoreBrokenPipeSignal();
    auto mainQueue = std::make_shared<tarn::MainThreadQueue>("main");
    tarn::Log::configure({.mainQueue = mainQueue, .desktop = tarn::makeXdgDesktopServices()});
    bool shown = false;
    // The log queue hands the request to the main queue, which answers and stops.
    tarn::Log::revealLogFile([&](bool answer) {
        shown = answer;
        mainQueue->stop();
    });
    mainQueue->run();
    std::printf("log file: %s\n", (tarn::Log::directory() / "korvane.log").c_str());
    if (!shown) {
        std::fprintf(stderr, "tarn-display: no file manager or opener could show the log; install xdg-utils\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    tarn::tools::applyMemoryPolicy();
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    // Answered before anything else is read, as every program of the package does.
    switch (tarn::tools::infoRequest(arguments)) {
    case tarn::tools::InfoRequest::help:
        std::printf("%s", tarn::app::usageText().c_str());
        return 0;
    case tarn::tools::InfoRequest::version:
        std::printf("Tarn Display %s\n", tarn::app::programVersion);
        return 0;
    case tarn::tools::InfoRequest::none: break;
    }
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
        std::printf("Tarn Display %s\n", tarn::app::programVersion);
        return 0;
    }
    if (options->headless) {
        return tarn::app::runHeadless(*options);
    }
    if (options->revealLog) {
        return revealLogFiles();
    }
    return tarn::app::runApplication(*options, argc, argv);
}
