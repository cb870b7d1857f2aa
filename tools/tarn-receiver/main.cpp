// tarn-receiver: the reference receiver, the peer of tests, demos and benchmarks.
// The composition root: options, the TCP/TLS listener, one queue, and the stop signals.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/net/asio_listener.h"
#include "platform/linux/process_signals.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "tarn-receiver/receiver.h"
#include "tarn-receiver/receiver_options.h"
#include "tarn-receiver/stop_waiter.h"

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
    return settings;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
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

    ignoreBrokenPipeSignal();
    auto waiter = StopWaiter::make(); // before any thread exists
    if (!waiter) {
        complain(waiter.error());
        return exitFailure;
    }
    StopWaiter& stop = **waiter;
    std::shared_ptr<Queue> queue = makeSerialQueue("receiver");
    AsioListenerFactory listeners;
    auto listener = listeners.listen(*queue, options->listen, options->tls);
    if (!listener) {
        complain("cannot listen on " + formatHostPort(options->listen) + ": " + listener.error().description);
        return exitFailure;
    }

    std::unique_ptr<Receiver> receiver;
    queue->async([&] {
        receiver = std::make_unique<Receiver>(*queue, SystemClock::shared(), std::move(*listener),
                                              settingsFrom(*options, std::move(*script)), printLine);
        receiver->onFinished = [&stop] { stop.wake(); };
        receiver->start();
    });
    stop.wait();

    // A signal finishes here; --duration and --once have finished already, and then this only
    // collects the summary. The receiver goes on its own queue, where its handlers run.
    std::promise<std::string> ended;
    queue->async([&] {
        receiver->finish();
        ended.set_value(receiver->summary());
        receiver.reset();
    });
    const std::string summary = ended.get_future().get();
    queue.reset();

    if (options->summaryJsonPath && !writeSummary(*options->summaryJsonPath, summary)) {
        complain("cannot write the summary to " + *options->summaryJsonPath);
        return exitFailure;
    }
    return 0;
}
