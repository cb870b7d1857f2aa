// tarn-send: streams one session to one receiver, for diagnostics, benchmarks and scripts.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/qt_test_pattern.h"
#include "common/memory_policy.h"
#include "common/program_info.h"
#include "common/signal_watcher.h"
#include "diagnostics/log.h"
#include "platform/linux/process_signals.h"
#include "platform/linux/sender/linux_sender_environment.h"
#include "platform/linux/x11/randr_virtual_displays.h"
#include "runtime/main_thread_queue.h"
#include "runtime/task.h"
#include "tarn-send/given_key.h"
#include "tarn-send/options.h"
#include "transport/wireless_security.h"

namespace tarn::send {
namespace {

constexpr int exitUsage = 64;
constexpr int exitSessionEnded = 2;
constexpr int exitFailure = 1; // no key, no secret store, no signal watch

void printLine(std::string_view line)
{
    std::string text = std::string(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

enum class Ending { running, signal, duration, session };

Task<void> startSession(std::shared_ptr<Sender> sender, std::function<void()> failed)
{
    auto starting = sender->start();
    sender.reset();
    auto started = co_await std::move(starting);
    if (!started) {
        printLine("start failed: " + started.error().message());
        failed();
    }
}

// The keys of the session: the key of --psk or --code (or of their files), else codes kept in the
// user's secret store (Wi-Fi sessions load theirs from it, cable sessions store the code of the
// receiver's hello). Nothing for plain TCP.
LinuxSenderSettings settingsFor(const Options& options, std::shared_ptr<Queue> mainQueue)
{
    LinuxSenderSettings settings{.mainQueue = std::move(mainQueue), .programName = "tarn-send"};
    if (options.testPattern) {
        // A Qt application on a thread of its own draws the pattern; without a display, nothing.
        settings.testPattern = makeQtTestPattern([](std::uint32_t id) { return monitorNameOf(id); },
                                                 SystemClock::shared());
        settings.showTestPattern = true;
    } else {
        // The preference "testPattern" may turn the pattern on for a display built later.
        settings.makeTestPattern = [] {
            return makeQtTestPattern([](std::uint32_t id) { return monitorNameOf(id); }, SystemClock::shared());
        };
    }
    const auto* wifi = std::get_if<WifiTransport>(&options.transport);
    if (wifi && options.psk) {
        settings.wirelessKeys = std::make_shared<GivenKey>(*options.psk, wifi->identity);
    } else if (wifi && !wifi->code.empty()) { // --code or --code-file, normalised already
        settings.wirelessKeys = std::make_shared<GivenKey>(WirelessSecurity::preSharedKey(wifi->code), wifi->identity);
    } else {
        settings.secretStore = wifi || std::holds_alternative<UsbTransport>(options.transport);
    }
    return settings;
}

// A --wifi session given no code and no key takes the code kept for its install ID. On
// failure, the line that explains why no session can start.
tl::expected<void, std::string> loadPairingCode(Options& options, const LinuxSenderEnvironment& environment)
{
    auto* wifi = std::get_if<WifiTransport>(&options.transport);
    if (!wifi || options.psk || !wifi->code.empty()) {
        return {};
    }
    auto code = WirelessSecurity::load(*environment.secretStore(), wifi->identity);
    if (!code) {
        return tl::make_unexpected("no pairing code is stored for " + wifi->identity + " — give --code");
    }
    wifi->code = std::move(*code);
    return {};
}

// Status and statistics become printed lines; the end of the session ends the run.
void wireCallbacks(Sender& sender, const std::function<void(Ending)>& end)
{
    sender.onStatus = [](std::string status) { printLine("status: " + status); };
    sender.onStats = [](std::int64_t frames, double mbps) {
        printLine(fmt::format("stats: frames={} mbps={:.1f}", frames, mbps));
    };
    sender.onDisconnected = [end] { end(Ending::session); };
    sender.onPeerClosed = [end] { end(Ending::session); };
    sender.onPeerSleeping = [end] { end(Ending::session); };
    sender.onPairingFailure = [end] { end(Ending::session); };
}

int fail(const std::string& why)
{
    printLine("tarn-send: " + why);
    Log::drain();
    return exitFailure;
}

int run(Options options)
{
    // The main queue runs on this thread and starts none; the signal watch must come before any
    // thread starts, and go before the queue it posts to.
    auto mainQueue = std::make_shared<MainThreadQueue>();
    auto signals = tools::SignalWatcher::make();
    if (!signals) {
        return fail(signals.error());
    }
    ignoreBrokenPipeSignal();
    Log::configure({.mainQueue = mainQueue});

    auto environment = makeLinuxSenderEnvironment(settingsFor(options, mainQueue));
    if (!environment) {
        return fail(environment.error());
    }
    if (auto loaded = loadPairingCode(options, *environment); !loaded) {
        return fail(loaded.error());
    }
    auto session = environment->makeSender(options.transport, options.endpointName, options.mode, options.quality, 1,
                                           false);

    Ending ending = Ending::running; // main thread only
    const auto end = [&ending, &mainQueue](Ending why) {
        if (ending == Ending::running) {
            ending = why;
        }
        mainQueue->stop();
    };
    wireCallbacks(*session.sender, end);
    (*signals)->forwardTo(*mainQueue, [end](int) { end(Ending::signal); });
    spawn(*mainQueue, startSession(session.sender, [end] { end(Ending::session); }));

    if (options.duration) {
        mainQueue->runFor(*options.duration);
    } else {
        mainQueue->run();
    }
    if (ending == Ending::running) {
        ending = Ending::duration;
    }

    // The teardown runs on the session's queue; wait for it before the process goes.
    session.stopAndWait();
    session = {};
    Log::drain();
    return ending == Ending::session ? exitSessionEnded : 0;
}

} // namespace
} // namespace tarn::send

int main(int argc, char** argv)
{
    tarn::tools::applyMemoryPolicy();
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    switch (tarn::tools::infoRequest(arguments)) {
    case tarn::tools::InfoRequest::help:
        std::printf("%s", tarn::send::helpText().c_str());
        return 0;
    case tarn::tools::InfoRequest::version:
        std::printf("%s\n", tarn::tools::versionLine("tarn-send").c_str());
        return 0;
    case tarn::tools::InfoRequest::none: break;
    }
    auto options = tarn::send::parseOptions(arguments);
    if (!options) {
        std::fprintf(stderr, "tarn-send: %s\n%s\n", options.error().c_str(), tarn::send::usage.data());
        return tarn::send::exitUsage;
    }
    return tarn::send::run(std::move(*options));
}
