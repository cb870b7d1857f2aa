// Remote input and the cursor overlay on a private Xvfb: how long a touch takes to reach an X
// client, how long 1,000 characters of mixed scripts take to type, and what the overlay costs
// with a still and with a moving pointer. Run a release build: build/<dir>/bench/tarn_input_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "input/input_injector.h"
#include "integration/input/main_display.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"
#include "platform/linux/x11/xfixes_cursor_source.h"
#include "platform/linux/x11/xtest_input_events.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "session/cursor_overlay.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// The private X server, named in $DISPLAY for everything below.
bool startServer()
{
    static test::Xvfb server("1280x800x24");
    if (server.display().empty()) {
        return false;
    }
    ::setenv("DISPLAY", server.display().c_str(), 1);
    return true;
}

// A window over the whole screen that takes button and key events.
struct Client {
    Client() : connection(x11::connectTo(nullptr, &screen))
    {
        window = xcb_generate_id(connection.get());
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                               XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(connection.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection.get(), window);
        xcb_flush(connection.get());
        waitFor(XCB_MAP_NOTIFY);
    }
    // Blocks until an event of `type` arrives.
    void waitFor(int type)
    {
        while (x11::XcbReply<xcb_generic_event_t> event{xcb_wait_for_event(connection.get())}) {
            if ((event->response_type & 0x7f) == type) {
                return;
            }
        }
    }
    xcb_screen_t* screen = nullptr;
    x11::XcbConnection connection;
    xcb_window_t window = 0;
};

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

void touchToClient(benchmark::State& state)
{
    if (!startServer()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    Client client;
    auto events = makeXTestInputEvents({}, makeSerialQueue("input.x11"), SystemClock::shared());
    InputInjector injector(*events, test::mainDisplayID());
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        injector.touch("began", 0.5, 0.5);
        client.waitFor(XCB_BUTTON_PRESS);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        injector.touch("ended", 0.5, 0.5);
        client.waitFor(XCB_BUTTON_RELEASE);
    }
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(touchToClient)->Iterations(2000)->UseRealTime();

// 1,000 characters: Latin with accents, Greek, CJK, emoji and combining marks, typed into the
// client; done when its thousandth key press arrives.
void typeMixedText(benchmark::State& state)
{
    if (!startServer()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    Client client;
    auto events = makeXTestInputEvents({}, makeSerialQueue("input.x11"), SystemClock::shared());
    InputInjector injector(*events, test::mainDisplayID());
    injector.touch("moved", 0.5, 0.5); // the pointer over the client: it has the keyboard
    const std::string piece = "Grüße café Ωμέγα 你好世界 👍 e\u0301 "; // 25 characters
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += piece;
    }
    for (auto _ : state) {
        for (std::size_t at = 0; at < text.size(); at += 4000) {
            injector.typeText(text.substr(at, 4000));
        }
        for (int i = 0; i < 1000; ++i) {
            client.waitFor(XCB_KEY_PRESS);
        }
    }
}
BENCHMARK(typeMixedText)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The overlay's share of a core over one second, the pointer still (range 0) or moving (1).
void cursorOverlayCpu(benchmark::State& state)
{
    if (!startServer()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    auto source = makeXFixesCursorSource();
    auto queue = makeSerialQueue("sender.video");
    int messages = 0;
    auto overlay = std::make_shared<CursorOverlay>(CursorOverlay::Ports{
        .source = *source,
        .queue = queue,
        .connectionReady = [] { return true; },
        .send = [&messages](std::string) { ++messages; },
    });
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(nullptr, &screen);
    const auto monitors = x11::listMonitors(connection.get(), *screen);
    const std::uint32_t display = x11::mainMonitor(*monitors)->id;
    auto events = *makeXTestInputEvents({}, makeSerialQueue("input.x11"), SystemClock::shared());
    queue->async([overlay, display] { overlay->start(display); });
    const bool moving = state.range(0) == 1;
    double share = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        const auto end = std::chrono::steady_clock::now() + 1s;
        int step = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (moving) {
                events->movePointer(100 + (step++ % 1000), 400);
            }
            std::this_thread::sleep_for(4ms);
        }
        share = cpuSeconds() - before;
    }
    std::promise<void> stopped;
    queue->async([&] {
        overlay->stop();
        stopped.set_value();
    });
    stopped.get_future().wait();
    state.counters["cpu_share"] = share;
    state.counters["messages"] = messages;
}
BENCHMARK(cursorOverlayCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tarn
