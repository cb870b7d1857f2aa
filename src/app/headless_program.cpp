// tarn-display --headless: the controller on the main queue of this thread, with the real
// backends: preferences file, usbmuxd, Avahi, the secret store and the Linux senders.
#include "app/headless_program.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "app/headless_report.h"
#include "app/l10n/l10n.h"
#include "app/shell/display_status.h"
#include "app/program_backends.h"
#include "common/signal_watcher.h"
#include "controller/sender_controller.h"
#include "diagnostics/log.h"
#include "platform/linux/preferences.h"
#include "platform/linux/process_signals.h"
#include "platform/linux/xdg_desktop_services.h"
#include "runtime/main_thread_queue.h"
#include "transport/wireless_security.h"

namespace tarn::app {

namespace {

// How long quitting waits for one session's teardown: long enough for a held button and a
// virtual display to be released, short enough that a hung X server cannot keep us.
constexpr std::chrono::seconds teardownBound{3};

void printLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Pairs the receiver announced as `service` with `code` as soon as the browser has found it.
class PairingRequest {
public:
    PairingRequest(std::string service, std::string code) : service(std::move(service)), code(std::move(code))
    {
        Log::write("headless: waiting for " + this->service + " to be announced, to pair it");
    }

    // Nothing until the receiver is found; then pairs once. False when pairing failed.
    bool tryPairing(SenderController& controller)
    {
        if (done) {
            return true;
        }
        for (const auto& result : controller.discovered()) {
            if (serviceName(result) == service) {
                done = true;
                controller.openPairing(ConnectionTarget::wifi(result));
                controller.setPairingCode(code);
                controller.confirmPairing();
                if (auto error = controller.pairingError()) {
                    Log::write("headless: pairing " + service + " failed: " + *error);
                    return false;
                }
                Log::write("headless: paired " + service + "; connecting it");
                return true;
            }
        }
        return true;
    }

private:
    std::string service;
    std::string code;
    bool done = false;
};

// The code of --code or --code-file, checked; nothing without either.
tl::expected<std::optional<std::string>, std::string> pairingCode(const DisplayOptions& options)
{
    if (!options.codeFile) {
        return options.code;
    }
    auto read = readCodeFile(*options.codeFile);
    if (!read) {
        return tl::make_unexpected(read.error());
    }
    if (!WirelessSecurity::normalize(*read)) {
        return tl::make_unexpected(std::string("the pairing code must be 20 characters of 2-9 and A-Z without I and O"));
    }
    return std::optional<std::string>(*read);
}

struct Headless {
    std::shared_ptr<MainThreadQueue> mainQueue;
    std::shared_ptr<SenderController> controller;
    std::optional<PairingRequest> pairing;
    bool quitting = false;
    int status = 0;

    // Prints every change, and pairs once the receiver to pair is found.
    void follow(HeadlessReport& report)
    {
        controller->onChange = [this, &report] {
            report.update(*controller);
            if (pairing) {
                // As a turn of its own: the change may come from inside one of the controller's steps.
                mainQueue->async([this] {
                    if (!quitting && !pairing->tryPairing(*controller)) {
                        quit(1);
                    }
                });
            }
        };
        report.update(*controller);
    }

    void quit(int exitStatus)
    {
        if (std::exchange(quitting, true)) {
            return;
        }
        status = exitStatus;
        controller->shutdown(teardownBound, [this](int late) {
            if (late > 0) {
                Log::write(fmt::format("headless: {} session(s) did not finish their teardown in time", late));
            }
            mainQueue->stop();
        });
    }
};

} // namespace

int runHeadless(const DisplayOptions& options)
{
    // Before any thread exists, so that no thread takes the stop signals.
    auto stopSignals = tools::SignalWatcher::make();
    if (!stopSignals) {
        std::fprintf(stderr, "tarn-display: %s\n", stopSignals.error().c_str());
        return 1;
    }
    auto code = pairingCode(options);
    if (!code) {
        std::fprintf(stderr, "tarn-display: %s\n", code.error().c_str());
        return 64;
    }

    ignoreBrokenPipeSignal();
    Headless program;
    program.mainQueue = std::make_shared<MainThreadQueue>("main");
    Log::configure({.mainQueue = program.mainQueue, .desktop = makeXdgDesktopServices()});
    Log::write(fmt::format("Tarn Display runs headless (pid {})", getpid()));

    auto discovery = makeDiscovery("headless");
    // One store for the whole program: the controller's settings and the test pattern's switch.
    auto preferences = std::make_shared<FilePreferencesStore>();
    auto environment = makeSenderEnvironment("headless", program.mainQueue, discovery);
    if (!environment) {
        Log::write("headless: the sessions' environment cannot be made");
        Log::drain();
        return 1;
    }
    program.controller = makeController(program.mainQueue, *environment, discovery, preferences, options.browser);
    if (options.pairService) {
        program.pairing.emplace(*options.pairService, **code);
    }
    // The status texts in the interface language: the stored choice, else the locale's languages
    // (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), as the window reads them.
    L10n::configure(preferences, nullptr);
    HeadlessReport report(printLine, [](std::string_view text) { return DisplayStatus::text(text).toStdString(); });
    program.follow(report);
    (*stopSignals)->forwardTo(*program.mainQueue, [&program](int signal) {
        Log::write(fmt::format("headless: signal {} received; stopping every session", signal));
        program.quit(0);
    });

    program.mainQueue->run();
    // The watcher's thread posts to the main queue: end it first.
    stopSignals->reset();
    program.controller->onChange = nullptr;
    program.controller.reset();
    Log::write("headless: stopped");
    Log::drain();
    return program.status;
}

} // namespace tarn::app
