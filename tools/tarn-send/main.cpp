// tarn-send: streams one session to one receiver, for diagnostics, benchmarks and scripts.

#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "media/capture_pipeline.h"
#include "platform/linux/net/asio_connection.h"
#include "platform/linux/process_signals.h"
#include "platform/linux/secret/linux_secret_store.h"
#include "platform/linux/preferences.h"
#include "platform/linux/x11/x11_capture.h"
#include "platform/linux/x11/x11_screen_access.h"
#include "platform/linux/x264/x264_encoder.h"
#include "runtime/clock.h"
#include "runtime/main_thread_queue.h"
#include "runtime/serial_queue.h"
#include "runtime/task.h"
#include "session/sender.h"
#include "transport/stored_wireless_keys.h"
#include "transport/usbmux_codec.h"
#include "transport/usbmuxd_dialer.h"
#include "transport/wireless_security.h"
#include "tarn-send/options.h"
#include "tarn-send/signal_watch.h"

namespace tarn::send {
namespace {

constexpr int exitUsage = 64;
constexpr int exitSessionEnded = 2;
constexpr int exitNoKey = 1;

void printLine(std::string_view line)
{
    std::string text = std::string(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// A --wifi session whose key is given on the command line (--psk, or made from --code): every code
// maps to it. Only cable sessions store codes, so this one never does.
class GivenKey final : public WirelessKeys {
public:
    GivenKey(std::array<std::uint8_t, 32> key, std::string identity) : key(key), identity(std::move(identity)) {}

    std::optional<TlsPskParameters> tlsParameters(std::string_view, std::string_view) override
    {
        TlsPskParameters parameters;
        parameters.key = key;
        parameters.identity = identity;
        return parameters;
    }
    bool storeCode(std::string_view, std::string_view) override { return false; }

private:
    std::array<std::uint8_t, 32> key;
    std::string identity;
};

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

// The keys of the session: the key of --psk or --code, else codes kept in the user's secret store
// (Wi-Fi sessions load theirs from it, cable sessions store the code of the receiver's hello).
// Nothing for plain TCP. On failure, the line that explains why no session can start.
tl::expected<std::shared_ptr<WirelessKeys>, std::string> wirelessKeysFor(Options& options)
{
    auto* wifi = std::get_if<WifiTransport>(&options.transport);
    if (wifi && options.psk) {
        return std::make_shared<GivenKey>(*options.psk, wifi->identity);
    }
    if (wifi && !wifi->code.empty()) { // --code, normalised already
        return std::make_shared<GivenKey>(WirelessSecurity::preSharedKey(wifi->code), wifi->identity);
    }
    if (!wifi && !std::holds_alternative<UsbTransport>(options.transport)) {
        return nullptr;
    }
    auto store = makeLinuxSecretStore();
    if (!store) {
        return tl::make_unexpected("no secret store: " + store.error());
    }
    std::shared_ptr<SecretStore> shared = std::move(*store);
    if (wifi && wifi->code.empty()) {
        auto code = WirelessSecurity::load(*shared, wifi->identity);
        if (!code) {
            return tl::make_unexpected("no pairing code is stored for " + wifi->identity + " — give --code");
        }
        wifi->code = std::move(*code);
    }
    return std::make_shared<StoredWirelessKeys>(std::move(shared));
}

int run(Options options)
{
    // The main queue runs on this thread and starts none; the signal watch must come before any
    // thread starts, and go before the queue it posts to.
    auto mainQueue = std::make_shared<MainThreadQueue>();
    SignalWatch signals{SIGINT, SIGTERM};
    ignoreBrokenPipeSignal();
    Log::configure({.mainQueue = mainQueue});

    std::shared_ptr<Queue> sessionQueue;
    auto connections = std::make_shared<AsioConnectionFactory>();
    SenderEnvironment environment{
        .mainQueue = mainQueue,
        .clock = &SystemClock::shared(),
        .makeQueue = [&sessionQueue](std::string label) {
            sessionQueue = makeSerialQueue(std::move(label));
            return sessionQueue;
        },
        .connections = connections,
        // Cable dials through the usbmuxd daemon ($USBMUXD_SOCKET_ADDRESS=UNIX:/path overrides its socket).
        .usbmux = std::make_shared<UsbmuxdDialer>(*connections, Usbmux::socketPath()),
        // The X display named by $DISPLAY; without one there is no screen to capture.
        .screenAccess = makeX11ScreenAccess(),
    };
    auto keys = wirelessKeysFor(options);
    if (!keys) {
        printLine("tarn-send: " + keys.error());
        Log::drain();
        return exitNoKey;
    }
    environment.wirelessKeys = std::move(*keys);
    // Capture and encoding: the X display named by $DISPLAY through X11, x264 for H.264. The
    // diagnostic user defaults "pixfmt", "lowlatency" and "localCursor" apply as in the app.
    const Preferences defaults = Preferences::load();
    environment.localCursorPreference = defaults.boolean("localCursor");
    if (auto capture = makeX11CaptureService()) {
        environment.makeMedia = [capture = *capture, screenAccess = environment.screenAccess,
                                 pixfmt = defaults.text("pixfmt"),
                                 lowLatency = defaults.boolean("lowlatency")](std::weak_ptr<MediaPipelineOwner> owner,
                                                                              std::shared_ptr<Queue> queue,
                                                                              CaptureMode mode, StreamQuality quality,
                                                                              bool localCursor) {
            CapturePipelineEnvironment media{
                .capture = capture,
                .makeEncoder = [](const EncoderSettings& settings, EncodeOutputHandler output) {
                    return makeX264Encoder(settings, {.output = std::move(output)});
                },
                .screenAccess = screenAccess,
                .pixelFormatPreference = [pixfmt] { return pixfmt; },
                .lowLatencyPreference = lowLatency,
            };
            return std::shared_ptr<MediaPipeline>(CapturePipeline::make(
                {std::move(owner), std::move(queue), mode, quality, localCursor}, std::move(media)));
        };
        Log::write("tarn-send: Asio connections, usbmuxd, X11 capture, x264 encoder");
    } else {
        // Without a display the session still runs; it waits for the screen-recording permission.
        Log::write("tarn-send: no X11 capture (" + capture.error() + "); the session runs without video");
    }

    auto sender = Sender::make(options.transport, options.endpointName, options.mode, options.quality, 1,
                                  false, std::move(environment));

    Ending ending = Ending::running; // main thread only
    const auto end = [&ending, &mainQueue](Ending why) {
        if (ending == Ending::running) {
            ending = why;
        }
        mainQueue->stop();
    };
    sender->onStatus = [](std::string status) { printLine("status: " + status); };
    sender->onStats = [](std::int64_t frames, double mbps) {
        printLine(fmt::format("stats: frames={} mbps={:.1f}", frames, mbps));
    };
    sender->onDisconnected = [end] { end(Ending::session); };
    sender->onPeerClosed = [end] { end(Ending::session); };
    sender->onPeerSleeping = [end] { end(Ending::session); };
    sender->onPairingFailure = [end] { end(Ending::session); };

    signals.forwardTo(*mainQueue, [end](int) { end(Ending::signal); });
    spawn(*mainQueue, startSession(sender, [end] { end(Ending::session); }));

    if (options.duration) {
        mainQueue->runFor(*options.duration);
    } else {
        mainQueue->run();
    }
    if (ending == Ending::running) {
        ending = Ending::duration;
    }

    sender->stop();
    // The teardown runs on the session's queue; wait for it before the process goes.
    std::promise<void> tornDown;
    sessionQueue->async([&tornDown] { tornDown.set_value(); });
    tornDown.get_future().wait();
    sender.reset();
    sessionQueue.reset();
    Log::drain();
    return ending == Ending::session ? exitSessionEnded : 0;
}

} // namespace
} // namespace tarn::send

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto options = tarn::send::parseOptions(arguments);
    if (!options) {
        std::fprintf(stderr, "tarn-send: %s\n%s\n", options.error().c_str(), tarn::send::usage.data());
        return tarn::send::exitUsage;
    }
    return tarn::send::run(std::move(*options));
}
