// How long one focused-field probe takes on a desktop of 20 windows: a private X server, session
// bus and accessibility bus, 20 small Qt programs with a text field each, the last one active with
// its field focused. Prints p50 and p99 of a probe that finds the field, on a warm detector (the
// active window known from the probe before) and a cold one (every probe a fresh detector).
//   build/release/bench/tarn_focus_probe_figures [probes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <csignal>

#include "platform/linux/atspi/atspi_focused_input.h"
#include "runtime/clock.h"
#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

namespace {

using namespace tarn;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int windowCount = 20;

struct Figures {
    double p50 = 0;
    double p99 = 0;
    int found = 0;
};

template <typename Probe>
Figures measure(int probes, Probe probe)
{
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < probes; ++i) {
        const auto start = std::chrono::steady_clock::now();
        figures.found += probe() ? 1 : 0;
        times.push_back(Millis(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    figures.p50 = times[times.size() / 2];
    figures.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    const int probes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    test::Xvfb xvfb("1280x800x24");
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    test::TempFolder folder{"tarn-focus-bench"};
    test::PrivateBus bus(folder.path());
    if (bus.address().empty()) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    bus.exportAddress();
    test::ChildProcess launcher("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately", "--a11y=1"},
                                {.errors = test::ChildProcess::Errors::discard, .noInput = true});
    std::vector<std::unique_ptr<test::ChildProcess>> windows;
    for (int i = 0; i < windowCount; ++i) {
        windows.push_back(std::make_unique<test::ChildProcess>(
            TEXT_FIELD_WINDOW_PATH, std::vector<std::string>{},
            test::ChildProcess::Options{.errors = test::ChildProcess::Errors::discard,
                                        .noInput = true,
                                        .environment = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}}));
        if (!windows.back()->waitForPrefix("ready")) {
            std::fprintf(stderr, "window %d did not start\n", i);
            return 1;
        }
    }
    const GlobalPoint field{200, 40};
    auto warm = makeAtspiFocusedInput();
    // The toolkits register their trees in their own time: wait until the field is found.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!warm->isEditableFocused(field)) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "the focused field was never found\n");
            return 1;
        }
    }
    const Figures warmFigures = measure(probes, [&] { return warm->isEditableFocused(field); });
    const Figures coldFigures = measure(probes, [&] { return makeAtspiFocusedInput()->isEditableFocused(field); });
    std::printf("focus probe, %d windows of %d programs, %d probes each\n", windowCount, windowCount, probes);
    std::printf("  warm (active window known): p50 %.2f ms  p99 %.2f ms  found %d/%d\n", warmFigures.p50,
                warmFigures.p99, warmFigures.found, probes);
    std::printf("  cold (every window asked):  p50 %.2f ms  p99 %.2f ms  found %d/%d\n", coldFigures.p50,
                coldFigures.p99, coldFigures.found, probes);
    for (auto& window : windows) {
        window->stop(SIGTERM);
    }
    launcher.stop(SIGTERM);
    bus.stop();
    return 0;
}
