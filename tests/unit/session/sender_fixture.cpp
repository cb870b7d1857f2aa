/*
 * Builds a session from fakes, drives it on virtual time and records what it reports. A test sets
 * its options first, since make() copies them into the sender's environment; start() then runs the
 * start coroutine, and connect() does both and brings the first connection up. The coroutines and
 * callbacks write into members of the fixture, so the destructor stops the session and drains the
 * queues while those members still exist.
 */
#include "unit/session/sender_fixture.h"

#include <algorithm>

namespace tarn::testing {

namespace {

// Drops its reference to the sender before it waits, so that a pending start does not itself keep
// the session alive. `out` stays empty until the start has finished.
Task<void> startInto(std::shared_ptr<Sender> sender, std::optional<tl::expected<void, std::error_code>>& out)
{
    auto starting = sender->start();
    sender.reset();
    out = co_await std::move(starting);
}

// Works like startInto: `out` is empty while the wait is pending, and then holds the hello or an
// error.
Task<void> helloInto(std::shared_ptr<Sender> sender, std::optional<tl::expected<PhoneInfo, std::error_code>>& out)
{
    auto waiting = sender->waitForHello();
    sender.reset();
    out = co_await std::move(waiting);
}

} // namespace

SenderFixture::~SenderFixture()
{
    if (sender) {
        sender->stop();
        run();
        sender.reset();
    }
    // Usbmux calls that a test left open are given up after the session is gone, and run() deals
    // with what that sets off.
    usbmux->abandonUnanswered();
    run();
}

void SenderFixture::make(SenderTransport transport, CaptureMode mode, bool awaitingWake)
{
    SenderEnvironment environment{
        .mainQueue = mainQueue,
        .clock = &time.clock(),
        .makeQueue = [this](std::string label) {
            // Kept so that tests can post work on the session's queue, where captured frames are
            // delivered.
            sessionQueue = time.makeQueue(std::move(label));
            return sessionQueue;
        },
        .connections = connections,
        .usbmux = withUsbmux ? usbmux : nullptr,
        .wirelessKeys = keys,
        .focusedInput = focus,
        .probeQueue = probeQueue,
        .screenAccess = screen,
        .localCursorPreference = localCursorPreference,
        .cursorSource = cursorSource,
    };
    // A factory set by the test wins over `withMedia`. With neither, the environment has no
    // factory and the session runs without video.
    if (makeMedia) {
        environment.makeMedia = makeMedia;
    } else if (withMedia) {
        environment.makeMedia = [media = media](auto&&...) { return media; };
    }
    sender = Sender::make(std::move(transport), std::string(endpoint), mode, quality, 1, awaitingWake,
                             std::move(environment));
    // Each callback runs this first; one call off the main queue turns the flag false for the rest
    // of the test.
    const auto onMain = [this] { callbacksOnMainQueue = callbacksOnMainQueue && mainQueue->isCurrent(); };
    sender->onStatus = [this, onMain](std::string status) {
        onMain();
        statuses.push_back(std::move(status));
    };
    sender->onStats = [this, onMain](std::int64_t frames, double mbps) {
        onMain();
        stats.emplace_back(frames, mbps);
    };
    sender->onDisconnected = [this, onMain] {
        onMain();
        ++disconnects;
    };
    sender->onPeerSleeping = [this, onMain] {
        onMain();
        ++sleeps;
    };
    sender->onPeerClosed = [this, onMain] {
        onMain();
        ++closes;
    };
    sender->onHello = [this, onMain](PhoneInfo hello) {
        onMain();
        hellos.push_back(std::move(hello));
    };
    sender->onPairingFailure = [this, onMain] {
        onMain();
        ++pairingFailures;
    };
    sender->onModeRequest = [this, onMain](CaptureMode requested) {
        onMain();
        modeRequests.push_back(requested);
    };
}

void SenderFixture::start()
{
    spawn(*mainQueue, startInto(sender, startResult));
    run();
}

void SenderFixture::waitForHello()
{
    // Clears an earlier result, which could otherwise pass for the answer to this wait.
    helloResult.reset();
    spawn(*mainQueue, helloInto(sender, helloResult));
    run();
}

void SenderFixture::connect(SenderTransport transport, CaptureMode mode)
{
    make(std::move(transport), mode);
    start();
    ready();
    connection().clearSent();
    clearRecords();
}

// Does nothing if `at` has already passed.
void SenderFixture::advanceTo(std::chrono::nanoseconds at)
{
    if (at > time.elapsed()) {
        time.advance(at - time.elapsed());
    }
}

std::vector<std::string> SenderFixture::logLines() const
{
    return log.lines();
}

int SenderFixture::logCount(std::string_view line) const
{
    return log.count(line);
}

int SenderFixture::statusCount(std::string_view status) const
{
    return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
}

// Clears log lines and statuses only; hellos, mode requests and the counters keep their values.
void SenderFixture::clearRecords()
{
    log.clear();
    statuses.clear();
}

} // namespace tarn::testing
