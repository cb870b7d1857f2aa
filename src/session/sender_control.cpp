// Sender: what is done with each control message from the receiver.

#include <utility>

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "runtime/awaitables.h"
#include "protocol/control_messages.h"
#include "session/input_latency.h"
#include "session/sender.h"
#include "protocol/wire_protocol.h"

namespace tarn {

namespace {

using namespace std::chrono_literals;
namespace M = ReceiverMessage;

// A burst of hellos while the receiver rotates leads to one rebuild, for the size that stayed.
constexpr auto reconfigurePause = 300ms;
// Two looks at the focus after a touch ends: a field may take a moment to take the focus.
constexpr std::array focusProbeDelays{std::chrono::nanoseconds(180ms), std::chrono::nanoseconds(450ms)};

// Merges the call operators of several lambdas into one overload set, from which std::visit picks
// by message type. There is no catch-all lambda, so a new message type without a handler does not
// compile.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Only pixels count: a new name or scale is no reason to rebuild. Width and height are compared
// separately, so turning 1170 by 2532 into 2532 by 1170 is a change.
bool sameSize(const PhoneInfo& a, const PhoneInfo& b)
{
    return a.pixelsWide == b.pixelsWide && a.pixelsHigh == b.pixelsHigh;
}

} // namespace

// Runs on the session's queue, called from receivePayload(). The handlers below act at once,
// except where they post to the main queue or back to this one.
void Sender::handleControl(std::span<const std::byte> payload)
{
    ticker->heard(); // whatever it says, the receiver is alive
    auto parsed = parseReceivedControl(payload);
    if (!parsed) {
        handleUnparseable(parsed.error().length);
        return;
    }
    std::visit(Overloaded{
                   [this](const M::TextInput& message) {
                       if (inputInjector) {
                           inputInjector->typeText(message.text);
                       }
                   },
                   [this](const M::KeyInput& message) {
                       if (inputInjector) {
                           inputInjector->pressKey(message.key);
                       }
                   },
                   [this](const M::DisplayMode& message) { handleDisplayMode(message.mode); },
                   [this](const M::Ping& message) {
                       // The pong returns the receiver's own time along with ours; a ping without
                       // a time gets no answer.
                       if (message.t) {
                           sendControl(ControlMessage::pong(*message.t, unixMillisExact(clock.now())));
                       }
                   },
                   [this](const M::Stats& message) { handleStats(message); },
                   [this](const M::Hello& message) { handleHello(message.info); },
                   [this](const M::Touch& message) { handleTouch(message); },
                   [this](const M::Scroll& message) {
                       if (inputInjector) {
                           inputInjector->scroll(message.dx, message.dy);
                       }
                   },
                   [this](const M::Keyframe&) {
                       Log::write("phone requested keyframe");
                       video->requestKeyframe();
                   },
                   [this](const M::Sleeping&) {
                       Log::write("receiver went to sleep — ending session, reconnect armed for wake");
                       // Despite the log line the session does not end itself here or on closing:
                       // the callback tells the owner, who calls stop().
                       postCallback(onPeerSleeping);
                   },
                   [this](const M::Closing&) {
                       Log::write("receiver app closed — ending session");
                       postCallback(onPeerClosed);
                   },
                   [this](const M::Unknown& message) {
                       // The policy decides from the type whether there is a line to write, so a
                       // repeated unknown type need not fill the log.
                       if (auto line = unknownControlTypeLine(unknownTypeLogPolicy.action(message.type))) {
                           Log::write(*line);
                       }
                   },
                   [](const M::Ignored&) {}, // bad values get neither a reply nor a log line
               },
               *parsed);
}

void Sender::handleDisplayMode(CaptureMode requested)
{
    // `mode` is constant for the life of a session, so a different mode is passed to the owner and
    // gets no reply from here. A request for the present mode is answered with the display state.
    if (requested != mode) {
        if (onModeRequest) {
            mainQueue->async([callback = onModeRequest, requested] { callback(requested); });
        }
        return;
    }
    onQueue([](Sender& self) {
        self.sendControl(ControlMessage::displayState(self.mode, self.media && self.media->streamExists()));
    });
}

void Sender::handleStats(const ReceiverMessage::Stats& stats)
{
    if (!stats.json) {
        return; // not writable as UTF-8 JSON: nothing logged, the window counters run on
    }
    const auto pending = video->pendingSendCount();
    // Taken only after the test above, so a report that cannot be logged does not use up the
    // window's counts.
    const auto drops = video->takeWindowDrops();
    Log::write(fmt::format("PHONE-STATS {} | mac enc↓={} net↓={} pending={}", *stats.json, drops.encoder,
                           drops.network, pending));
}

void Sender::handleHello(const PhoneInfo& hello)
{
    // Plugging the cable in pairs the receiver for later Wi-Fi use.
    if (std::holds_alternative<UsbTransport>(dialler->currentTransport()) && hello.id && hello.wifiCode) {
        const bool stored = wirelessKeys && wirelessKeys->storeCode(*hello.wifiCode, *hello.id);
        if (!stored) {
            Log::write(std::string(pairingNotSavedLine));
        }
    }
    // The old hello is kept for the size comparison below, and the new one must be in place before
    // reconfigureAfterPause() looks at it.
    std::optional<PhoneInfo> previous = std::exchange(lastHello, hello);
    if (onHello) {
        mainQueue->async([callback = onHello, hello] { callback(hello); });
    }
    // Read once, so the state told to the receiver and the decision to rebuild rest on the same
    // answer.
    const bool streaming = media && media->streamExists();
    sendControl(ControlMessage::welcome(mode));
    sendControl(ControlMessage::displayState(mode, streaming));
    const std::int64_t version = hello.protocolVersion();
    // An old receiver is asked to update but not cut off: the steps below still run. A version
    // equal to the minimum is accepted.
    if (version < WireProtocol::minimumReceiverVersion) {
        Log::write(fmt::format("receiver protocol {} below supported {} — requesting update", version,
                               WireProtocol::minimumReceiverVersion));
        sendControl(ControlMessage::updateRequired(hello.deviceName()));
    }
    // Someone is waiting for this hello and gets its size directly, so no rebuild is needed. The
    // slot is emptied before the resume; otherwise a waiter that asked again at once could have
    // its new wait wiped.
    if (helloContinuation) {
        auto waiter = std::move(*helloContinuation);
        helloContinuation.reset();
        waiter.resume(hello);
        return;
    }
    // A rebuild needs a running stream made for another size. The first hello has no predecessor
    // and never leads to one.
    if (mode == CaptureMode::extend && streaming && previous && !sameSize(*previous, hello)) {
        spawn(*queue, reconfigureAfterPause(weak_from_this(), queue, hello));
    }
}

// No pending rebuild is cancelled; each checks after the pause whether its size still holds. With
// hello A at 0 ms and a differently sized B at 100 ms, A's task wakes at 300 ms, finds B and gives
// up, and B's task rebuilds at 400 ms. Static, with a weak pointer, so the pause does not keep the
// session alive.
Task<void> Sender::reconfigureAfterPause(std::weak_ptr<Sender> weak, std::shared_ptr<Queue> queue,
                                            PhoneInfo hello)
{
    co_await sleepFor(*queue, reconfigurePause);
    auto self = weak.lock();
    if (!self || !self->lastHello || !sameSize(*self->lastHello, hello) || !self->media) {
        co_return;
    }
    self->media->reconfigure(receiverScreenOf(hello));
}

void Sender::handleTouch(const ReceiverMessage::Touch& touch)
{
    if (touch.phase == "began" || touch.phase == "cancelled") {
        ++focusProbeGeneration; // a new gesture voids the probes of the last one
    }
    // Must come before the probes start, since they take their position from the injector's last
    // point.
    if (inputInjector) {
        inputInjector->touch(touch.phase, touch.x, touch.y);
    }
    if (touch.phase == "ended") {
        startFocusProbes();
    }
    // Measured after the injection, so the time spent injecting is included. A touch without a
    // time, or one that yields no sample, adds nothing.
    if (touch.t) {
        if (auto latency = InputLatency::sample(unixMillisExact(clock.now()), *touch.t)) {
            InputLatency::append(inputLatencies, *latency);
        }
    }
}

// Both probes carry one generation, and the first to find an editable field answers. If the
// counter goes from 7 to 8, both carry 8; a hit at 180 ms raises it to 9, so the probe at 450 ms
// no longer matches and stays silent. If the first finds nothing, the second can still answer. A
// touch that begins in between voids both.
void Sender::startFocusProbes()
{
    if (!inputInjector || !focusedInput || !probeQueue) {
        return;
    }
    // Read here because the injector belongs to this queue; the probes get a copy of the point.
    const GlobalPoint point = inputInjector->lastPoint();
    const auto generation = ++focusProbeGeneration;
    // The timers are detached because a Timer cancels when it is destroyed, and nothing here keeps
    // them.
    for (const auto delay : focusProbeDelays) {
        // The probe may block; it runs on the background queue and comes back to ours to answer.
        probeQueue
            ->asyncAfter(delay,
                         [weak = weak_from_this(), detector = focusedInput, queue = queue, point, generation] {
                             // Only asks whether the session is gone and takes no strong pointer,
                             // so a blocking probe cannot prolong its life. The detector is held
                             // strongly, since it may still be in use when the session goes.
                             if (weak.expired() || !detector->isEditableFocused(point)) {
                                 return;
                             }
                             queue->async([weak, generation] {
                                 auto self = weak.lock();
                                 if (!self || self->stopped || self->focusProbeGeneration != generation) {
                                     return;
                                 }
                                 ++self->focusProbeGeneration; // the other probe stays silent
                                 self->sendControl(ControlMessage::inputFocus());
                             });
                         })
            .detach();
    }
}

// Logs the length and a count, not the content. The policy answers with a report to write now, a
// delay after which to write what has gathered, or neither, in which case nothing more is done
// here.
void Sender::handleUnparseable(std::size_t length)
{
    auto action = unparseableControlLogPolicy.record(static_cast<std::int64_t>(length), uptimeSeconds());
    using Policy = ThrottledLogPolicy<std::int64_t>;
    if (const auto* report = std::get_if<Policy::Report>(&action)) {
        Log::write(unparseableControlLine(report->detail, report->count));
    } else if (const auto* schedule = std::get_if<Policy::Schedule>(&action)) {
        unparseableFlushTimer = queue->asyncAfter(fromSeconds(schedule->delay), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // The time is read again because the flush runs after the delay. The policy may have
            // nothing left to report, and then no line is written.
            if (auto flushed = self->unparseableControlLogPolicy.flush(self->uptimeSeconds())) {
                Log::write(unparseableControlLine(flushed->detail, flushed->count));
            }
        });
    }
}

} // namespace tarn
