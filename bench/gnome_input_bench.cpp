// Remote input on a headless Mutter: how long a touch takes from the injector until Mutter has
// taken the pointer motion through the capture's remote desktop session.
// Run a release build: build/<dir>/bench/tarn_gnome_input_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "input/input_injector.h"
#include "platform/linux/gnome/display_config.h"
#include "platform/linux/gnome/keyboard_layout.h"
#include "platform/linux/gnome/mutter_session.h"
#include "platform/linux/gnome/remote_desktop_dbus_calls.h"
#include "platform/linux/gnome/remote_desktop_input_events.h"
#include "platform/linux/gnome/remote_desktop_session_input.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "support/headless_mutter.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// The session's calls, telling `taken` when Mutter has taken each motion.
class TimedCalls final : public gnome::RemoteDesktopCalls {
public:
    explicit TimedCalls(std::shared_ptr<gnome::RemoteDesktopCalls> calls) : calls(std::move(calls)) {}
    void listen(Listener listener) override { calls->listen(std::move(listener)); }
    // Passes the motion on with a completion of its own wrapped around the caller's. The
    // completion captures the bare `this`, so this object has to outlive every motion still under
    // way.
    void pointerMotionAbsolute(const std::string& stream, double x, double y, std::function<void()> handled) override
    {
        calls->pointerMotionAbsolute(stream, x, y, [this, handled = std::move(handled)] {
            // The caller's completion runs before the lock is taken, so whatever it sets off may
            // call back into this object without a deadlock.
            handled();
            std::lock_guard lock(mutex);
            // Only the first motion completed after `expect()` counts. Dropping the promise makes
            // later completions pass by; a second `set_value()` on it would throw.
            if (taken) {
                taken->set_value();
                taken.reset();
            }
        });
    }
    // Buttons, scrolling, keys and the clipboard go straight through, untimed.
    void pointerButton(int code, bool pressed) override { calls->pointerButton(code, pressed); }
    void pointerAxisDiscrete(gnome::ScrollAxis axis, int steps) override { calls->pointerAxisDiscrete(axis, steps); }
    void pointerAxis(double dx, double dy, bool finish) override { calls->pointerAxis(dx, dy, finish); }
    void keyboardKeysym(std::uint32_t keysym, bool pressed, std::function<void()> handled) override
    {
        calls->keyboardKeysym(keysym, pressed, std::move(handled));
    }
    void keyboardKeycode(std::uint32_t code, bool pressed, std::function<void()> handled) override
    {
        calls->keyboardKeycode(code, pressed, std::move(handled));
    }
    void enableClipboard() override { calls->enableClipboard(); }
    void setSelection(std::vector<std::string> types, std::function<void(bool)> done) override
    {
        calls->setSelection(std::move(types), std::move(done));
    }
    void readSelection(std::string type, std::size_t limit, std::function<void(std::optional<std::string>)> done) override
    {
        calls->readSelection(std::move(type), limit, std::move(done));
    }
    void writeSelection(std::uint32_t serial, std::optional<std::string> content, std::function<void()> done) override
    {
        calls->writeSelection(serial, std::move(content), std::move(done));
    }

    // Arms the wait for the next completed motion. Call it before sending that motion: a
    // completion that finds no promise leaves no trace, and a wait begun afterwards would last
    // until some later motion.
    std::future<void> expect()
    {
        std::lock_guard lock(mutex);
        taken.emplace();
        return taken->get_future();
    }

private:
    const std::shared_ptr<gnome::RemoteDesktopCalls> calls;
    // Guards `taken`, which the benchmark's thread fills and the completion empties.
    std::mutex mutex;
    std::optional<std::promise<void>> taken;
};

// Sorts its own copy, so the caller's samples keep their order. The index is rounded down: of 1000
// samples, 0.5 picks index 499 (from 499.5) and 0.99 picks 989 (from 989.01).
double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[static_cast<std::size_t>(fraction * double(samples.size() - 1))];
}

void touchToMutter(benchmark::State& state)
{
    test::HeadlessMutter desktop;
    if (!desktop.ready()) {
        state.SkipWithError("no headless Mutter");
        return;
    }
    desktop.exportEnvironment();
    // Settings from memory: dconf would hold GIO's shared bus connection, whose end with the private
    // bus ends the process.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // Each step runs only if the one before gave a value and otherwise hands its error on, so
    // testing `session` below covers all four, and `display` may be dereferenced once that test
    // has passed.
    auto thread = gnome::DBusThread::make();
    auto config = thread ? gnome::DisplayConfig::make(*thread) : tl::make_unexpected(thread.error());
    auto display = config ? (*config)->currentState() : tl::make_unexpected(config.error());
    auto session = display ? gnome::MutterSession::make(*thread, [](std::string) {}) : tl::make_unexpected(display.error());
    if (!session || !(*session)->recordMonitor(display->primary()->connector, gnome::mutter::CursorMode::metadata) ||
        !(*session)->start()) {
        state.SkipWithError("no Mutter session");
        return;
    }
    const auto* monitor = display->primary();
    // Held here as well as by `events`, so that the loop can arm the very object the motions pass
    // through.
    auto calls = std::make_shared<TimedCalls>(
        gnome::makeRemoteDesktopDbusCalls((*session)->dbus(), (*session)->remoteDesktopSessionPath()));
    auto events = gnome::makeRemoteDesktopInputEvents(
        calls, *gnome::makeGnomeKeyboardLayouts(), makeSerialQueue("input.gnome"), SystemClock::shared(),
        gnome::streamOfMonitor(*display, *monitor, (*session)->streamPath()), SystemClock::shared().uptime());
    InputInjector injector(events, monitor->displayID);
    // Left unawaited, its completion could fulfil the first iteration's promise and cut that
    // sample short.
    calls->expect().wait(); // the session's first motion, to the centre
    std::vector<double> millis;
    int step = 0;
    for (auto _ : state) {
        auto taken = calls->expect();
        // Started after arming, so that the lock and the promise's allocation stay out of the
        // sample.
        const auto start = std::chrono::steady_clock::now();
        // x runs from 0.2 to 0.699 in steps of 0.001 and starts over at the 500th step, so no
        // touch repeats the position of the one before it.
        injector.touch("moved", 0.2 + 0.001 * (step++ % 500), 0.5);
        // One motion is under way at a time, so a sample holds no queueing behind earlier touches.
        taken.wait();
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_ms"] = percentile(millis, 0.5);
    state.counters["p99_ms"] = percentile(millis, 0.99);
    (*session)->stop();
    desktop.stop();
}
// Real time, because this thread mostly sleeps in `wait()` and its CPU time would miss the delay.
// The fixed 1000 iterations leave ten samples above the p99.
BENCHMARK(touchToMutter)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tarn
