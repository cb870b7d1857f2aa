// Sender: the send paths, and the session's side of capture and encoding: the frame kept for
// replay, the drop test, frames in flight, and the encoder's output framed for the wire.

#include <algorithm>
#include <utility>

#include "diagnostics/log.h"
#include "protocol/framing.h"
#include "session/sender.h"

namespace tarn {

void Sender::sendControl(std::string_view text)
{
    if (!connection || !connectionReady) {
        return; // nothing is queued for a connection that is not there yet
    }
    connection->send(frame(text), [](const std::optional<ConnectionError>&) {});
}

void Sender::sendVideo(Bytes framedMessage)
{
    std::shared_ptr<Connection> target;
    {
        std::lock_guard lock(pipelineLock);
        if (!connection || !connectionReady) {
            return;
        }
        target = connection;
        ++pendingSends;
    }
    const std::size_t size = framedMessage.size();
    target->send(std::move(framedMessage), [weak = weak_from_this(), via = std::weak_ptr<Connection>(target),
                                            size](const std::optional<ConnectionError>& error) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        {
            std::lock_guard lock(self->pipelineLock);
            // Dropping a connection zeroes the count of its sends; those that complete afterwards
            // (cancelled ones first of all) must not eat into the count of the next connection.
            if (self->isCurrent(via)) {
                --self->pendingSends;
            }
        }
        if (error) {
            Log::write("send error: " + error->description);
            return;
        }
        self->recordSent(size);
    });
}

void Sender::frameEncoded(std::int32_t status, const EncodedAccessUnit* unit, std::int64_t captureMillis)
{
    if (status == 0 && unit != nullptr) {
        sendVideo(buildVideoMessage(*unit, captureMillis, unixMillis(clock.now())));
    }
    std::lock_guard lock(pipelineLock);
    pendingEncodes = std::max<std::int64_t>(0, pendingEncodes - 1);
}

void Sender::frameCaptured(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime)
{
    lastPixelBuffer = frame;
    lastCaptureAt = clock.now();
    ++capFrames;
    if (connectionReady && !shouldDrop("pending_encode") && !shouldDrop("pending_sends")) {
        encodeFrame(std::move(frame), presentationTime);
    }
}

bool Sender::shouldDrop(std::string_view stage)
{
    const bool encoderStage = stage == "pending_encode";
    if (!encoderStage && stage != "pending_sends") {
        return false;
    }
    std::int64_t pending = 0;
    {
        std::lock_guard lock(pipelineLock);
        pending = encoderStage ? pendingEncodes : pendingSends;
    }
    if (pending < (encoderStage ? maxPendingEncodes : maxPendingSends)) {
        return false;
    }
    if (encoderStage) {
        ++dropsEncThisWindow;
        ++dropsEncTotal;
    } else {
        ++dropsNetThisWindow;
        ++dropsNetTotal;
    }
    return true;
}

void Sender::encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime)
{
    if (!media || !media->encoderExists()) {
        return;
    }
    {
        // Counted before the call: the output may come back on the encoder's thread before the
        // call returns.
        std::lock_guard lock(pipelineLock);
        ++pendingEncodes;
    }
    const std::int64_t captureMillis = unixMillis(clock.now());
    const bool forceKeyframe = std::exchange(needsKeyframe, false);
    const std::int32_t status = media->encodeFrame(std::move(frame), presentationTime, captureMillis, forceKeyframe);
    if (status == 0) {
        return;
    }
    ThrottledLogPolicy<std::int32_t>::Action action;
    {
        std::lock_guard lock(pipelineLock);
        pendingEncodes = std::max<std::int64_t>(0, pendingEncodes - 1);
        action = encodeFailureLogPolicy.record(status, uptimeSeconds());
    }
    using Policy = ThrottledLogPolicy<std::int32_t>;
    if (const auto* report = std::get_if<Policy::Report>(&action)) {
        logEncodeFailure(*report);
    } else if (const auto* schedule = std::get_if<Policy::Schedule>(&action)) {
        encodeFailureFlushTimer = queue->asyncAfter(fromSeconds(schedule->delay), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            std::optional<Policy::Report> flushed;
            {
                std::lock_guard lock(self->pipelineLock);
                flushed = self->encodeFailureLogPolicy.flush(self->uptimeSeconds());
            }
            self->logEncodeFailure(flushed);
        });
    }
}

void Sender::logEncodeFailure(std::optional<ThrottledLogPolicy<std::int32_t>::Report> report)
{
    if (report) {
        Log::write(encodeFailureLine(report->detail, report->count));
    }
}

} // namespace tarn
