// tarn-receiver: the reference receiver, the peer of tests, demos and benchmarks.
// The composition root: options, the TCP/TLS listener (and the cable's beside it), the DNS-SD
// announcement, one queue, the decoder and what looks
// at its pictures, the window on the main thread, and the stop signals.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/argument_values.h"
#include "common/program_info.h"
#include "common/signal_watcher.h"
#include "platform/linux/avahi/avahi_announcement.h"
#include "platform/linux/net/asio_listener.h"
#include "platform/linux/process_signals.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "tarn-receiver/h264_decoder.h"
#include "tarn-receiver/picture_mailbox.h"
#include "tarn-receiver/png_frame_saver.h"
#include "tarn-receiver/receiver.h"
#include "tarn-receiver/receiver_options.h"
#include "tarn-receiver/receiver_window.h"

namespace {

using namespace tarn;
using namespace tarn::receiver;

constexpr int exitUsage = 64;
constexpr int exitFailure = 1;

// Tests read these lines through a pipe, so each goes out whole and at once.
void printLine(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void complain(const std::string& message) { std::fprintf(stderr, "tarn-receiver: %s\n", message.c_str()); }

// Written beside the target and renamed over it, so a reader never sees half a summary.
bool writeSummary(const std::string& path, const std::string& summary)
{
    const std::string partial = path + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << summary << '\n';
        if (!file.flush()) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    return !error;
}

ReceiverSettings settingsFrom(const ReceiverOptions& options, std::vector<ScriptStep> script)
{
    ReceiverSettings settings;
    settings.hello = options.hello;
    settings.sendHello = options.sendHello;
    settings.ping = options.ping;
    settings.script = std::move(script);
    settings.repeatScript = options.repeatScript;
    if (options.durationSeconds) {
        settings.duration = fromSeconds(*options.durationSeconds);
    }
    settings.once = options.once;
    settings.transport = options.tls ? "wifi" : "tcp";
    return settings;
}

// The decoder and the observers of its pictures. Made on the main thread, used on the
// receiver's queue, destroyed after that queue has stopped.
struct Pictures {
    std::unique_ptr<H264DecoderSink> decoder;
    std::unique_ptr<PngFrameSaver> saver;
    PictureMailbox mailbox;
    std::unique_ptr<WindowFeed> feed;
};

// The directory for --save-frames, made when missing; the error is one sentence.
std::optional<std::string> prepareDirectory(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path, error)) {
        return "cannot use " + path + " for --save-frames: " + (error ? error.message() : "not a directory");
    }
    return std::nullopt;
}

// The decoder and what looks at its pictures, as the options ask. On failure, why.
std::optional<std::string> preparePictures(const ReceiverOptions& options, Pictures& pictures)
{
    if (!options.decode) {
        return std::nullopt;
    }
    auto decoder = H264DecoderSink::make();
    if (!decoder) {
        return decoder.error();
    }
    pictures.decoder = std::move(*decoder);
    if (options.saveFramesPath) {
        pictures.saver = std::make_unique<PngFrameSaver>(*options.saveFramesPath, options.saveEvery, printLine);
        pictures.decoder->addObserver(*pictures.saver);
    }
    return std::nullopt;
}

// The window, fed by the decoder; its gestures hop to the receiver's queue, where the receiver
// lives (or is gone already). Qt's threads start here, after the stop signals were blocked, so
// they never take them.
std::unique_ptr<ReceiverWindow> makeWindow(int argc, char** argv, const ReceiverOptions& options, Pictures& pictures,
                                           std::shared_ptr<Queue>& queue, std::unique_ptr<Receiver>& receiver)
{
    auto touch = [&queue, &receiver](std::string_view phase, double x, double y) {
        queue->async([&receiver, phase = std::string(phase), x, y] {
            if (receiver) receiver->sendTouch(phase, x, y);
        });
    };
    auto scroll = [&queue, &receiver](double dx, double dy) {
        queue->async([&receiver, dx, dy] {
            if (receiver) receiver->sendScroll(dx, dy);
        });
    };
    auto window = std::make_unique<ReceiverWindow>(argc, argv, pictures.mailbox, touch, scroll,
                                                   "tarn-receiver " + tools::formatHostPort(options.listen),
                                                   options.fullscreen);
    window->setKeyboard([&queue, &receiver](bool named, std::string value) {
        queue->async([&receiver, named, value = std::move(value)] {
            if (receiver) named ? receiver->sendKey(value) : receiver->sendText(value);
        });
    });
    ReceiverWindow* shown = window.get();
    pictures.feed = std::make_unique<WindowFeed>(pictures.mailbox, [shown] { shown->pictureReady(); });
    pictures.decoder->addObserver(*pictures.feed);
    return window;
}

// The listeners: --listen (TLS with a key) and, with --cable-listen, a plain one beside it. On
// failure, why.
tl::expected<std::vector<std::unique_ptr<Listener>>, std::string> listen(Queue& queue, const ReceiverOptions& options)
{
    AsioListenerFactory listeners;
    std::vector<std::unique_ptr<Listener>> made;
    std::vector<std::pair<HostPort, std::optional<TlsPskParameters>>> wanted{{options.listen, options.tls}};
    if (options.cableListen) {
        wanted.emplace_back(*options.cableListen, std::nullopt);
    }
    for (auto& [address, tls] : wanted) {
        auto listener = listeners.listen(queue, address, tls);
        if (!listener) {
            return tl::make_unexpected("cannot listen on " + tools::formatHostPort(address) + ": " +
                                       listener.error().description);
        }
        made.push_back(std::move(*listener));
    }
    return made;
}

// With --announce, the DNS-SD announcement of the TLS listener, TXT id=<install ID>; it prints
// "announced: NAME" from the receiver's queue once the daemon holds it.
tl::expected<std::unique_ptr<AvahiAnnouncement>, std::string> announce(const ReceiverOptions& options,
                                                                       std::uint16_t port,
                                                                       std::shared_ptr<Queue> queue)
{
    if (!options.announceName) {
        return nullptr;
    }
    TxtRecord txt;
    txt["id"] = options.hello.id.value_or(options.tls->identity);
    auto announcement = AvahiAnnouncement::make({*options.announceName, "_tarndisplay._tcp", port, std::move(txt),
                                                 [queue](const std::string& name) {
                                                     queue->async([name] { printLine("announced: " + name); });
                                                 }});
    if (!announcement) {
        return tl::make_unexpected("cannot announce " + *options.announceName + ": " + announcement.error());
    }
    return std::move(*announcement);
}

// Until a stop signal, the end of the run, or (with a window) the window's closing.
void waitForStop(tools::SignalWatcher& stop, ReceiverWindow* window)
{
    if (!window) {
        stop.wait();
        return;
    }
    // The event loop needs the main thread, so a helper waits for the stop signals and ends the
    // loop; closing the window ends it too, and then the helper is woken to go.
    std::thread waiting([&] {
        stop.wait();
        window->quit();
    });
    window->exec();
    stop.wake();
    waiting.join();
}

// A signal finishes the run here; --duration and --once have finished it already, and then this
// only collects the summary. The receiver goes on its own queue, where its handlers run.
std::string finish(Queue& queue, std::unique_ptr<Receiver>& receiver)
{
    std::promise<std::string> ended;
    queue.async([&] {
        receiver->finish();
        ended.set_value(receiver->summary());
        receiver.reset();
    });
    return ended.get_future().get();
}

int run(int argc, char** argv, const ReceiverOptions& options, std::vector<ScriptStep> script)
{
    ignoreBrokenPipeSignal();
    auto watcher = tools::SignalWatcher::make(); // before any thread exists
    if (!watcher) {
        complain(watcher.error());
        return exitFailure;
    }
    tools::SignalWatcher& stop = **watcher;

    Pictures pictures;
    if (auto error = preparePictures(options, pictures)) {
        complain(*error);
        return exitFailure;
    }
    std::shared_ptr<Queue> queue = makeSerialQueue("receiver");
    std::unique_ptr<Receiver> receiver;
    std::unique_ptr<ReceiverWindow> window =
        options.window ? makeWindow(argc, argv, options, pictures, queue, receiver) : nullptr;
    auto listeners = listen(*queue, options);
    if (!listeners) {
        complain(listeners.error());
        return exitFailure;
    }
    auto announcement = announce(options, listeners->front()->localAddress().port, queue);
    if (!announcement) {
        complain(announcement.error());
        return exitFailure;
    }

    ReceiverSettings settings = settingsFrom(options, std::move(script));
    const auto monitor = window ? window->monitor() : std::nullopt;
    if (monitor) {
        // The sender makes its screen the size of the monitor this window fills.
        settings.hello.pixelsWide = monitor->width;
        settings.hello.pixelsHigh = monitor->height;
    }
    queue->async([&] {
        receiver = std::make_unique<Receiver>(*queue, SystemClock::shared(), std::move(listeners->front()),
                                              std::move(settings), printLine, pictures.decoder.get());
        if (listeners->size() > 1) {
            receiver->addListener(std::move(listeners->back()), "cable");
        }
        receiver->onFinished = [&stop] { stop.wake(); };
        if (ReceiverWindow* shown = window.get()) {
            receiver->onControl = [shown](const std::string& type, const std::string& text) {
                shown->senderSaid(type, text);
            };
        }
        receiver->start();
        if (monitor) {
            // After "listening: …", which readers take as the first line.
            printLine("window: full screen " + std::to_string(monitor->width) + "x" + std::to_string(monitor->height));
        }
    });
    waitForStop(stop, window.get());
    announcement->reset(); // withdrawn before the listener closes
    const std::string summary = finish(*queue, receiver);
    queue.reset();
    window.reset(); // no picture can arrive any more

    if (options.summaryJsonPath && !writeSummary(*options.summaryJsonPath, summary)) {
        complain("cannot write the summary to " + *options.summaryJsonPath);
        return exitFailure;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    switch (tools::infoRequest(arguments)) {
    case tools::InfoRequest::help:
        std::fwrite(helpText().data(), 1, helpText().size(), stdout);
        return 0;
    case tools::InfoRequest::version:
        std::printf("%s\n", tools::versionLine("tarn-receiver").c_str());
        return 0;
    case tools::InfoRequest::none: break;
    }
    const auto options = parseReceiverOptions(arguments);
    if (!options) {
        complain(options.error());
        std::fputs(usageLine().data(), stderr);
        return exitUsage;
    }
    if (options->help) {
        std::fwrite(helpText().data(), 1, helpText().size(), stdout);
        return 0;
    }
    auto script = options->scriptPath ? loadScript(*options->scriptPath) : parseSteps(options->sendSteps);
    if (!script) {
        complain(script.error().message);
        return exitUsage;
    }
    if (options->window && !displayAvailable()) {
        complain("--window needs a display, and DISPLAY is not set");
        return exitUsage;
    }
    if (options->saveFramesPath) {
        if (auto error = prepareDirectory(*options->saveFramesPath)) {
            complain(*error);
            return exitFailure;
        }
    }
    return run(argc, argv, *options, std::move(*script));
}
