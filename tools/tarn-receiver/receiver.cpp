/*
 * Accepts senders through one or more listeners, holds a scripted conversation with the current
 * one and tallies what arrives until the run ends. An accepted connection becomes `link`; once it
 * is ready, the hello, pings and script steps go out while a read loop takes a header, then its
 * payload, checks the message and starts the next read. Connection callbacks and link timers carry
 * the link's id and do nothing once that link is gone or the run has finished. No lock guards
 * `link` and `counts`: the code relies on running on the one queue. The tallies feed the periodic
 * summary and the JSON built in finish().
 */
#include "tarn-receiver/receiver.h"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/argument_values.h"
#include "protocol/framing.h"
#include "tarn-receiver/video_report.h"
#include "tarn-receiver/video_sink.h"

namespace tarn::receiver {

namespace {

// Joins several lambdas into one callable by inheriting their call operators, so that std::visit
// picks the lambda matching the type held. A variant type without a matching lambda fails to
// compile.
template <typename... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
// Deduces the bases from the lambdas in the braces, whose types have no names to write out.
template <typename... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

// Two lowercase digits a byte with no separators: the bytes 00 0a ff give "000aff".
std::string hexText(std::span<const std::byte> bytes)
{
    std::string text;
    for (std::byte b : bytes) {
        text += fmt::format("{:02x}", std::to_integer<unsigned>(b));
    }
    return text;
}

} // namespace

// One sender connection and what the script did to it.
struct Receiver::Link {
    // Callbacks capture this number instead of a pointer to the link, so one that arrives late is
    // recognised by isCurrent and dropped. Numbers count up from 1 and are not reused for a later
    // link.
    std::uint64_t id = 0;
    std::size_t listener = 0; // which one it came from
    std::shared_ptr<Connection> connection;
    HostPort peer;
    // Set by linkReady. It decides whether the end is reported as "disconnected" or counted as
    // "rejected", and whether user input may be sent.
    bool ready = false;
    bool pinging = true;
    bool silent = false;  // sends nothing more
    bool stalled = false; // reads nothing more
    // Lets handlePayload record the first video message of a connection just once.
    bool sawVideo = false;
    std::int64_t readyAt = 0; // wall milliseconds
    std::optional<std::int64_t> keyframeAskedAt; // wall milliseconds of an unanswered "kf"
    Timer pingTimer;
    std::vector<Timer> scriptTimers;
};

Receiver::Receiver(Queue& queue, const Clock& clock, std::unique_ptr<Listener> listener, ReceiverSettings settings,
                   Output output, VideoSink* sink)
    : queue(queue), clock(clock), settings(std::move(settings)), output(std::move(output)), sink(sink)
{
    // Reads the transport from the member, because the parameter of the same name has already been
    // moved from.
    listeners.push_back({std::move(listener), this->settings.transport});
}

void Receiver::addListener(std::unique_ptr<Listener> listener, std::string transport)
{
    listeners.push_back({std::move(listener), std::move(transport)});
}

// Defined here, where Link is a complete type; the unique_ptr<Link> member cannot be destroyed
// where only the forward declaration is known.
Receiver::~Receiver() = default;

void Receiver::start()
{
    startedAt = clock.uptime();
    // The first summary window opens with the run, so its rates are divided by the time since
    // start().
    windowStart = startedAt;
    // The constructor's listener is reported without a transport name; the added ones, from index
    // 1 on, carry theirs.
    output("listening: " + tools::formatHostPort(listeners.front().listener->localAddress()));
    for (std::size_t index = 1; index < listeners.size(); ++index) {
        output("listening " + listeners[index].transport + ": " +
               tools::formatHostPort(listeners[index].listener->localAddress()));
    }
    armSummary();
    if (settings.duration) {
        durationTimer = queue.asyncAfter(*settings.duration, [this] { finish(); });
    }
    // One accept is made per listener. From here on a listener gets its next accept only when its
    // connection ends or is replaced, or after a failed accept.
    for (std::size_t index = 0; index < listeners.size(); ++index) {
        acceptNext(index);
    }
}

void Receiver::finish()
{
    if (hasFinished) {
        return;
    }
    // Set before anything is torn down, so that callbacks set off by the steps below find the run
    // finished and return.
    hasFinished = true;
    summaryTimer.cancel();
    durationTimer.cancel();
    acceptRetry.cancel();
    // When endLink calls finish(), the link is already gone, so its end is not reported twice.
    if (link && link->ready) {
        output("disconnected: the receiver is ending");
    }
    link.reset();
    listeners.clear();
    // Built after the link and the listeners are gone, so the totals no longer change. The
    // decoder's counts, and with them the picture times, are added only when a sink exists and has
    // counts to give.
    summaryText = summaryJson(counts, secondsSinceStart(), [this](nlohmann::ordered_json& summary) {
        const auto decode = sink != nullptr ? sink->decodeCounts() : std::nullopt;
        addVideoSummary(summary, arrivalCap.run(), sndCap.run(), decode);
        if (decode) {
            addPictureTimes(summary, counts.connectionLog);
        }
    });
    output("summary-json: " + summaryText);
    // Comes last, so the callback already finds summary() filled and finished() true.
    if (onFinished) {
        onFinished();
    }
}

// Connections

void Receiver::acceptNext(std::size_t index)
{
    if (hasFinished) {
        return;
    }
    listeners.at(index).listener->accept([this, index](tl::expected<AcceptedConnection, ConnectionError> result) {
        accepted(index, std::move(result));
    });
}

void Receiver::accepted(std::size_t index, tl::expected<AcceptedConnection, ConnectionError> result)
{
    // An accept can still complete after finish(); its connection is dropped with `result`.
    if (hasFinished) {
        return;
    }
    if (!result) {
        output("error: accept: " + result.error().description);
        acceptRetry = queue.asyncAfter(acceptRetryDelay, [this, index] { acceptNext(index); });
        return;
    }
    if (link) {
        // The sender came back over the other transport: its old connection is stale.
        const std::size_t previous = link->listener;
        if (link->ready) {
            output("disconnected: replaced by a connection over " + listeners[index].transport);
        }
        link.reset();
        // The replaced link never reaches endLink, which would otherwise do this. Without the call
        // the previous transport would take no further sender.
        acceptNext(previous);
    }
    link = std::make_unique<Link>();
    link->id = ++nextLinkId;
    link->listener = index;
    link->connection = std::move(result->connection);
    link->peer = std::move(result->peer);
    // The handler is set before start(), so that no state change is missed. It captures the id by
    // value, as `link` may hold another connection by the time it runs.
    link->connection->setStateHandler(
        [this, id = link->id](ConnectionState state, const std::optional<ConnectionError>& error) {
            stateChanged(id, state, error);
        });
    link->connection->start();
}

bool Receiver::isCurrent(std::uint64_t id) const { return link && link->id == id && !hasFinished; }

// Follows the link from handshake to end. Only ready, failed and cancelled matter; other states
// are ignored. A failure after ready goes through endLink with a reason, one before it counts as
// rejected.
void Receiver::stateChanged(std::uint64_t id, ConnectionState state, const std::optional<ConnectionError>& error)
{
    if (!isCurrent(id)) {
        return;
    }
    const std::string why = error ? error->description : std::string(text(state));
    if (state == ConnectionState::ready) {
        linkReady();
    } else if (state == ConnectionState::failed || state == ConnectionState::cancelled) {
        if (link->ready) {
            endLink(why);
        } else {
            ++counts.rejected;
            output("rejected: " + tools::formatHostPort(link->peer) + ": " + why);
            // No reason is passed, as the "rejected" line has already told of the end. With `once`
            // set, this too finishes the run.
            endLink(std::nullopt);
        }
    }
}

// Opens the per-connection records and starts sending and reading. The two push_backs must come
// before readHeader, because handlePayload and passToSink write to the last entry of those lists.
void Receiver::linkReady()
{
    link->ready = true;
    link->readyAt = unixMillis(clock.now());
    ++counts.connections;
    counts.videoPerConnection.push_back(0);
    counts.connectionLog.push_back({listeners[link->listener].transport, tools::formatHostPort(link->peer)});
    output("connected: " + tools::formatHostPort(link->peer));
    if (sink != nullptr) {
        sink->streamStarted();
    }
    if (settings.sendHello) {
        sendControl(helloMessage(settings.hello), true);
    }
    if (settings.ping) {
        sendPing();
        armPing();
    }
    // scriptRuns counts ready connections, so a rejected one does not use up the script: the first
    // sender to get ready still runs it.
    if (scriptRuns == 0 || settings.repeatScript) {
        for (const ScriptStep& step : settings.script) {
            // The step is captured by reference into settings.script. That list must not change
            // after the timers are set, or the reference would dangle.
            link->scriptTimers.push_back(queue.asyncAfter(step.at, [this, id = link->id, &step] {
                if (isCurrent(id)) {
                    runStep(step);
                }
            }));
        }
    }
    ++scriptRuns;
    readHeader();
}

// Ends the current connection (its handle goes, which closes it) and waits for the next sender.
void Receiver::endLink(std::optional<std::string> reason)
{
    if (reason) {
        output("disconnected: " + *reason);
    }
    // Kept before the reset, because the link holds the number of the listener that has to accept
    // again.
    const std::size_t index = link->listener;
    link.reset();
    if (settings.once) {
        finish();
    } else {
        acceptNext(index);
    }
}

// Reading: a 4-byte length, then exactly that many bytes, for as long as the connection lasts.

void Receiver::readHeader()
{
    link->connection->receive(frameHeaderSize, [this, id = link->id](std::vector<std::byte> bytes,
                                                                     const std::optional<ConnectionError>& error) {
        if (isCurrent(id)) {
            headerReceived(bytes, error);
        }
    });
}

void Receiver::headerReceived(const std::vector<std::byte>& bytes, const std::optional<ConnectionError>& error)
{
    if (error) {
        // The state handler reports the end; a header cut short is a message cut short.
        if (!bytes.empty()) {
            fault(Fault::truncated, fmt::format("the stream ended {} bytes into a length header", bytes.size()));
        }
        return;
    }
    const auto length = senderPayloadLength(std::span<const std::byte, frameHeaderSize>(bytes.data(), frameHeaderSize));
    // Without a usable length there is no telling where the next message starts, so this fault
    // ends the connection, while one inside a message leaves it open.
    if (!length) {
        const std::uint32_t announced = readBigEndian32(bytes.data());
        fault(Fault::frameLength, fmt::format("a length of {} bytes; the stream cannot be followed", announced));
        endLink(fmt::format("framing error: a length of {} bytes", announced));
        return;
    }
    // An empty message has no bytes to wait for, so it goes straight to the check, which judges it
    // like other payloads.
    if (*length == 0) {
        handlePayload({});
        continueReading();
        return;
    }
    // The announced length travels along for the error text: a stream that breaks off early gives,
    // say, "10 bytes into a message of 500".
    link->connection->receive(*length, [this, id = link->id, length = *length](std::vector<std::byte> payload,
                                                                               const std::optional<ConnectionError>& receiveError) {
        if (isCurrent(id)) {
            payloadReceived(length, payload, receiveError);
        }
    });
}

void Receiver::payloadReceived(std::uint32_t length, const std::vector<std::byte>& bytes,
                               const std::optional<ConnectionError>& error)
{
    if (error) {
        fault(Fault::truncated, fmt::format("the stream ended {} bytes into a message of {}", bytes.size(), length));
        return;
    }
    handlePayload(bytes);
    continueReading();
}

void Receiver::continueReading()
{
    // The link may have gone while the message was handled, for instance when onControl called
    // finish(). A stall takes effect here, so the message whose read was already under way is
    // still taken in and counted.
    if (link && !link->stalled) {
        readHeader();
    }
}

// Sorts a payload by what checkPayload makes of it: video feeds the counters, latencies and sink,
// control goes to onControl and the output, and a fault is only counted and reported.
void Receiver::handlePayload(std::span<const std::byte> payload)
{
    std::visit(Overloaded{
                   [&](const CheckedVideo& video) {
                       // Counts the length header as well: a payload of 1000 bytes adds 1004 to
                       // the window and the run.
                       const std::size_t framed = frameHeaderSize + payload.size();
                       counts.countVideo(video, framed);
                       windowBytes += static_cast<std::int64_t>(framed);
                       ++windowVideo;
                       // The whole message is in: this is its arrival.
                       const std::int64_t arrival = unixMillis(clock.now());
                       arrivalCap.add(arrival - video.header.cap);
                       if (link && !counts.videoPerConnection.empty()) {
                           ++counts.videoPerConnection.back();
                           counts.connectionLog.back().countVideo(video.header.cap);
                       }
                       // std::exchange sets the flag and returns its old value, so this block runs
                       // for the first video message only.
                       if (link && !std::exchange(link->sawVideo, true)) {
                           counts.firstVideoKeyframe.push_back(video.units.idr);
                           counts.firstVideoAfterMillis.push_back(arrival - link->readyAt);
                       }
                       // Only an IDR answers a request. With "kf" sent at 1000 and again at 1200
                       // and an IDR arriving at 1450, one answer of 450 ms is recorded, measured
                       // from the first request.
                       if (link && link->keyframeAskedAt && video.units.idr) {
                           counts.keyframeAnswerMillis.push_back(arrival - *link->keyframeAskedAt);
                           link->keyframeAskedAt.reset();
                       }
                       sndCap.add(video.header.snd - video.header.cap);
                       passToSink(video);
                   },
                   [&](const CheckedControl& control) {
                       counts.countControl(control.type);
                       if (onControl) {
                           onControl(control.type, control.text);
                       }
                       output("recv: " + control.text);
                   },
                   [&](const PayloadFault& problem) { fault(problem.fault, problem.detail); },
               },
               checkPayload(payload));
}

// Decoding happens inside the call, so a picture that came out of it came out now.
void Receiver::passToSink(const CheckedVideo& video)
{
    if (sink == nullptr) {
        return;
    }
    // accessUnit's effect is read off the decoder's counter: 10 before and 11 after means a
    // picture came out. An unchanged count, or no counts at all, records no picture time.
    const auto before = sink->decodeCounts();
    sink->accessUnit(video.header, video.units, video.annexB);
    const auto after = sink->decodeCounts();
    if (link && before && after && after->decoded > before->decoded) {
        counts.connectionLog.back().countPicture(unixMillis(clock.now()));
    }
}

// Counts and reports only; a caller that cannot go on must end the link itself.
void Receiver::fault(Fault kind, std::string_view detail)
{
    counts.countFault(kind);
    output(fmt::format("error: {}: {}", faultName(kind), detail));
}

// Sending

void Receiver::armPing()
{
    // Each ping arms the next, so returning early ends the chain for good on this link.
    link->pingTimer = queue.asyncAfter(pingInterval, [this, id = link->id] {
        if (!isCurrent(id) || !link->pinging || link->silent) {
            return;
        }
        sendPing();
        armPing();
    });
}

void Receiver::sendPing() { sendControl(pingMessage(unixMillis(clock.now())), false); }

void Receiver::runStep(const ScriptStep& step)
{
    std::visit(Overloaded{
                   [&](const Step::SendControl& send) {
                       // Compares the whole message, so a matching `send` step counts too. A
                       // silent link is left out because sendControl would send nothing.
                       if (send.payload == bareMessage("kf") && link && !link->silent) {
                           ++counts.keyframeRequests;
                           // A repeated request keeps the time of the first one still unanswered.
                           if (!link->keyframeAskedAt) {
                               link->keyframeAskedAt = unixMillis(clock.now());
                           }
                       }
                       sendControl(send.payload, true);
                   },
                   [&](const Step::SendHello& hello) {
                       // Works on a copy, so the configured hello stays as it was for later steps
                       // and connections.
                       HelloSettings changed = settings.hello;
                       if (hello.size) {
                           changed.pixelsWide = hello.size->first;
                           changed.pixelsHigh = hello.size->second;
                       }
                       // Swaps after the size is applied: 1170x2532 goes out as 2532x1170.
                       if (hello.rotated) {
                           std::swap(changed.pixelsWide, changed.pixelsHigh);
                       }
                       changed.scale = hello.scale.value_or(changed.scale);
                       sendControl(helloMessage(changed), true);
                   },
                   [&](const Step::SendPing&) { sendControl(pingMessage(unixMillis(clock.now())), true); },
                   [&](const Step::SendStats&) { sendControl(statsMessage(counts), true); },
                   [&](const Step::SendTouch& touch) {
                       sendControl(touchMessage(touch.phase, touch.x, touch.y, unixMillis(clock.now())), true);
                   },
                   [&](const Step::SendRaw& raw) { sendRaw(raw.bytes, step.text); },
                   [&](Step::Change change) {
                       output("script: " + step.text);
                       switch (change) {
                       case Step::Change::stopPings: link->pinging = false; break;
                       // A stalled link is silent as well, hence the fall through to the next
                       // case.
                       case Step::Change::stall: link->stalled = true; [[fallthrough]];
                       case Step::Change::silence: link->silent = true; break;
                       // Returns at once, because endLink has destroyed the link that the line
                       // after the switch uses.
                       case Step::Change::close: endLink("closed by the script"); return;
                       }
                       link->pingTimer.cancel();
                   },
               },
               step.action);
}

void Receiver::sendTouch(std::string_view phase, double x, double y)
{
    // A link exists from the moment of accept, before its handshake is done; input in that time is
    // dropped, not queued.
    if (link && link->ready) {
        sendControl(touchMessage(phase, x, y, unixMillis(clock.now())), true);
    }
}

void Receiver::sendScroll(double dx, double dy)
{
    if (link && link->ready) {
        sendControl(scrollMessage(dx, dy), true);
    }
}

void Receiver::sendKey(std::string_view key)
{
    if (link && link->ready) {
        sendControl(textMemberMessage("key-input", "key", key), true);
    }
}

void Receiver::sendText(std::string_view text)
{
    if (link && link->ready) {
        sendControl(textMemberMessage("text-input", "text", text), true);
    }
}

// Frames the text and sends it, or drops it when there is no link or it is silent. `echo` is false
// for the automatic pings, which would otherwise fill the output.
void Receiver::sendControl(const std::string& text, bool echo)
{
    if (!link || link->silent) {
        return;
    }
    link->connection->send(frame(text), nullptr);
    if (echo) {
        output("sent: " + text);
    }
}

void Receiver::sendRaw(Bytes bytes, std::string_view description)
{
    if (!link || link->silent) {
        return;
    }
    // The hex text is made first, as the send below moves the bytes away. They go out without a
    // length header, so a script can send a malformed frame.
    const std::string shown = fmt::format("{} ({})", description, hexText(bytes));
    link->connection->send(std::move(bytes), nullptr);
    output("sent: " + shown);
}

// Summaries

void Receiver::armSummary()
{
    summaryTimer = queue.asyncAfter(summaryInterval, [this] {
        const std::chrono::nanoseconds now = clock.uptime();
        // Uses the time that really passed, since a timer may fire late: 1,250,000 bytes in 2 s
        // give 5 Mbit/s.
        const double window = toSeconds(now - windowStart);
        const double mbps = window > 0 ? static_cast<double>(windowBytes) * 8 / window / 1e6 : 0;
        const auto decode = sink != nullptr ? sink->decodeCounts() : std::nullopt;
        // With a decoder the rate counts pictures that came out since the last line, otherwise
        // video messages that came in.
        const std::int64_t pictures = decode ? decode->decoded - decodedBefore : windowVideo;
        output(videoLine({.seconds = secondsSinceStart(),
                          .fps = window > 0 ? static_cast<double>(pictures) / window : 0,
                          .mbps = mbps,
                          .arrivalCap = arrivalCap.takeWindow(),
                          .sndCap = sndCap.takeWindow(),
                          .decode = decode}));
        // The window's counters and its start are reset together, after the video line has used
        // them. Leaving one out would count the same bytes or pictures again in the next window.
        decodedBefore = decode ? decode->decoded : 0;
        windowBytes = 0;
        windowVideo = 0;
        windowStart = now;
        output(summaryLine(counts, secondsSinceStart(), mbps));
        armSummary();
    });
}

double Receiver::secondsSinceStart() const { return toSeconds(clock.uptime() - startedAt); }

} // namespace tarn::receiver
