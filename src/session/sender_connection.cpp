// Sender: what the dialler and the liveness ticker report, control sends, and the receive loop.

#include <utility>

#include "diagnostics/log.h"
#include "protocol/control_messages.h"
#include "protocol/framing.h"
#include "session/input_latency.h"
#include "session/sender.h"

namespace tarn {

// The silence is restarted before reading begins: `lastReceived` may date from before the outage,
// and the watchdog would otherwise count a new connection as silent for more than five seconds.
void Sender::connectionReady(std::shared_ptr<Connection> connection)
{
    video->open(connection);
    if (cursorOverlay) {
        cursorOverlay->resetSent(); // position and picture go out afresh on every connection
    }
    ticker->heard();
    receiveHeader(connection);
    // Missing permission replaces the "Connected" status, though the connection is up and being
    // read.
    const bool permitted = !screenAccess || screenAccess->preflightScreenCapture();
    postStatus(permitted ? "Connected to " + endpointName
                         : std::string("Screen Recording permission needed — see Permissions below"));
}

// The receive loop needs no stop here: its handlers end on an error or once their connection is no
// longer the dialler's current one.
void Sender::connectionDown()
{
    video->close();
}

void Sender::pairingFailed()
{
    postCallback(onPairingFailure);
}

void Sender::receiverGone(std::string_view logLine)
{
    // The watchdog may find the same outage at tick after tick; the flag lets only the first
    // report through.
    if (goneReported || stopped) {
        return;
    }
    goneReported = true;
    Log::write(logLine);
    postCallback(onDisconnected);
}

bool Sender::isConnected() const
{
    return dialler->isReady();
}

std::optional<WallTime> Sender::outageSince() const
{
    return dialler->outageSince();
}

bool Sender::wantsKeyframe() const
{
    return video->wantsKeyframe();
}

// Sends running totals of the drops, unlike handleStats(), which takes the counts of its window.
// The latency percentiles come from the samples handleTouch() collects.
void Sender::sendPing(std::int64_t captureFps)
{
    const auto latency = InputLatency::percentiles(inputLatencies);
    const auto drops = video->totalDrops();
    sendControl(ControlMessage::ping({.encDrops = drops.encoder,
                                      .netDrops = drops.network,
                                      .pending = video->pendingSendCount(),
                                      .inp50 = latency.p50,
                                      .inp95 = latency.p95,
                                      .capFps = captureFps}));
}

// Only the dialler acts. Capture is left running, so the picture can resume without a new start.
void Sender::receiverSilent()
{
    postStatus(endpointName + " is silent — keeping the display (app in background or brief stall)");
    dialler->reconnect();
}

void Sender::replayFrame(std::shared_ptr<const PixelBuffer> frame)
{
    // Stamped with the present uptime, not the time of the original capture. It goes straight to
    // the encoder side and not through the ticker's frameCaptured(), which would count it as new
    // pixels.
    video->encodeFrame(std::move(frame), clock.uptime());
}

void Sender::sendControl(std::string_view text)
{
    const auto connection = dialler->readyConnection();
    if (!connection) {
        return; // nothing is queued for a connection that is not there yet
    }
    // A failed send is not handled here; a receiver that stays silent is redialled by the
    // watchdog.
    connection->send(frame(text), [](const std::optional<ConnectionError>&) {});
}

// One half of the receive loop: a header read leads to receivePayload(), which leads back here, so
// one read is outstanding at a time. The handlers hold session and connection weakly, so a pending
// read keeps neither alive.
void Sender::receiveHeader(const std::shared_ptr<Connection>& source)
{
    source->receive(frameHeaderSize, [weak = weak_from_this(), from = std::weak_ptr<Connection>(source)](
                                         Bytes header, const std::optional<ConnectionError>& error) {
        auto self = weak.lock();
        if (!self || self->stopped || !self->dialler->isCurrent(from) || error || header.size() != frameHeaderSize) {
            return;
        }
        // A span of fixed size must be given exactly that many bytes; the size test above
        // guarantees it.
        const auto length =
            receiverPayloadLength(std::span<const std::byte, frameHeaderSize>(header.data(), frameHeaderSize));
        if (!length) {
            return; // a corrupt or hostile stream: stop reading, the watchdog notices the silence
        }
        self->receivePayload(from.lock(), *length);
    });
}

void Sender::receivePayload(const std::shared_ptr<Connection>& source, std::uint32_t length)
{
    source->receive(length, [weak = weak_from_this(), from = std::weak_ptr<Connection>(source), length](
                                Bytes payload, const std::optional<ConnectionError>& error) {
        auto self = weak.lock();
        // A short read ends the loop: if the header announced 12 bytes and 11 arrive, nothing is
        // handled.
        if (!self || self->stopped || !self->dialler->isCurrent(from) || error || payload.size() != length) {
            return;
        }
        self->handleControl(payload);
        // Tested again, because handling the message may have replaced the connection, and stop()
        // can come from another thread meanwhile. The next header is asked for only now, so
        // messages are handled one by one in the order they arrive.
        if (!self->stopped && self->dialler->isCurrent(from)) {
            self->receiveHeader(from.lock());
        }
    });
}

} // namespace tarn
