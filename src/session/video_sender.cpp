#include "session/video_sender.h"

#include <algorithm>
#include <utility>

#include "diagnostics/log.h"
#include "protocol/video_message.h"

namespace tarn {

namespace {

using namespace std::chrono_literals;

constexpr auto statsWindow = 1s;

} // namespace

// The first statistics window opens here, not at the first send, so its rate also averages over
// the time before any video went out.
VideoSender::VideoSender(std::shared_ptr<Queue> queue, const Clock& clock, std::shared_ptr<MediaPipeline> media,
                         StatsReport onStats)
    : queue(std::move(queue)),
      clock(clock),
      media(std::move(media)),
      onStats(std::move(onStats)),
      statsWindowStart(clock.now())
{
}

void VideoSender::open(std::shared_ptr<Connection> next)
{
    {
        std::lock_guard lock(pipelineLock);
        connection = std::move(next);
        // Without a kept frame nothing is owed, and the keyframe wanted below falls to the first
        // frame captured.
        keptFrameOwed = keptFrame != nullptr;
    }
    // Set before catchUp, whose encodeFrame takes the flag; set afterwards, the replayed frame
    // could go out as a delta the new receiver can't decode.
    needsKeyframe = true;
    if (keptFrame) {
        // A still screen delivers nothing new: without this the receiver would wait for the
        // watchdog's replay to see any picture.
        Log::write("connection ready — sending the last captured frame as a keyframe");
    }
    catchUp();
}

void VideoSender::requestKeyframe()
{
    needsKeyframe = true;
    if (!keptFrame) {
        return;
    }
    {
        std::lock_guard lock(pipelineLock);
        if (!connection) {
            return; // the connection that becomes ready gets the kept frame
        }
        keptFrameOwed = true;
    }
    catchUp();
}

void VideoSender::close()
{
    std::lock_guard lock(pipelineLock);
    connection.reset();
    pendingSends = 0;
    pendingEncodes = 0;
}

// Full means the limit is reached: with three sends outstanding 3 < 3 fails and the frame is
// dropped, with two it passes. Asking has a side effect, the drop counters, so ask once per frame
// and stage.
bool VideoSender::shouldDrop(DropStage stage)
{
    const bool encoderStage = stage == DropStage::pendingEncode;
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

void VideoSender::frameCaptured(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime)
{
    // Kept before any test, so a frame that arrives with no connection is there for open to
    // replay.
    keptFrame = frame;
    keptPresentationTime = presentationTime;
    bool connected = false;
    {
        std::lock_guard lock(pipelineLock);
        connected = connection != nullptr;
    }
    // The order of the tests matters: short-circuiting skips both without a connection, and a
    // frame that finds both stages full counts as an encoder drop only.
    const bool encode = connected && !shouldDrop(DropStage::pendingEncode) && !shouldDrop(DropStage::pendingSends);
    {
        // A frame that goes to the encoder settles any older one still owed: the newest wins.
        std::lock_guard lock(pipelineLock);
        keptFrameOwed = !encode;
    }
    if (encode) {
        encodeFrame(std::move(frame), presentationTime);
    } else {
        // The encoder's thread may have freed its stage after the look above and before the
        // frame was owed, and then it posted nothing.
        catchUp();
    }
}

// May be called at any time on the queue: it does nothing unless a frame is owed and can go now.
// Owed implies kept, since the flag is set only after keptFrame has been.
void VideoSender::catchUp()
{
    {
        std::lock_guard lock(pipelineLock);
        if (!keptFrameOwed || !connection || pendingEncodes >= maxPendingEncodes || pendingSends >= maxPendingSends) {
            return;
        }
        // Cleared in the same locked section as the test, so later calls don't encode the same
        // frame again.
        keptFrameOwed = false;
    }
    encodeFrame(keptFrame, keptPresentationTime);
}

void VideoSender::encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime)
{
    // Leaves before the count and the keyframe flag are touched: no slot is taken that no output
    // would free, and a wanted keyframe stays wanted.
    if (!media || !media->encoderExists()) {
        return;
    }
    {
        // Counted before the call: the output may come back on the encoder's thread before the
        // call returns.
        std::lock_guard lock(pipelineLock);
        ++pendingEncodes;
    }
    // Wall time at the hand-over to the encoder. A replayed frame therefore carries the time of
    // its replay, while its presentation time is still that of the capture.
    const std::int64_t captureMillis = unixMillis(clock.now());
    const bool forceKeyframe = std::exchange(needsKeyframe, false);
    const std::int32_t status = media->encodeFrame(std::move(frame), presentationTime, captureMillis, forceKeyframe);
    if (status != EncodeStatus::ok) {
        encodeFailed(status);
    }
}

void VideoSender::encodeFailed(std::int32_t status)
{
    using Policy = ThrottledLogPolicy<std::int32_t>;
    Policy::Action action;
    {
        // A refused frame gets no output: it is no longer in flight.
        std::lock_guard lock(pipelineLock);
        pendingEncodes = std::max<std::int64_t>(0, pendingEncodes - 1);
        // The policy is shared state and is asked under the lock; its answer is acted on after the
        // lock is released, because logging must not happen inside it.
        action = encodeFailureLogPolicy.record(status, uptimeSeconds());
    }
    if (const auto* report = std::get_if<Policy::Report>(&action)) {
        Log::write(encodeFailureLine(report->detail, report->count));
    } else if (const auto* schedule = std::get_if<Policy::Schedule>(&action)) {
        encodeFailureFlushTimer = queue->asyncAfter(fromSeconds(schedule->delay), [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->flushEncodeFailures();
            }
        });
    }
}

void VideoSender::flushEncodeFailures()
{
    std::optional<ThrottledLogPolicy<std::int32_t>::Report> flushed;
    {
        std::lock_guard lock(pipelineLock);
        flushed = encodeFailureLogPolicy.flush(uptimeSeconds());
    }
    if (flushed) {
        Log::write(encodeFailureLine(flushed->detail, flushed->count));
    }
}

// Reads and zeroes the window's counters in one step; the totals keep running.
VideoSender::Drops VideoSender::takeWindowDrops()
{
    return {std::exchange(dropsEncThisWindow, 0), std::exchange(dropsNetThisWindow, 0)};
}

std::int64_t VideoSender::pendingSendCount() const
{
    std::lock_guard lock(pipelineLock);
    return pendingSends;
}

void VideoSender::frameEncoded(std::int32_t status, const EncodedAccessUnit* unit, std::int64_t captureMillis)
{
    if (status == EncodeStatus::ok && unit != nullptr) {
        // Sent before the encoder's slot is freed. In the other order, with two sends pending, the
        // queue could see room in both stages and start a frame before this third send was
        // counted.
        sendVideo(buildVideoMessage(*unit, captureMillis, unixMillis(clock.now())));
    }
    bool owed = false;
    {
        std::lock_guard lock(pipelineLock);
        // Runs for failed and empty outputs too, or the single slot would stay taken. The clamp
        // covers outputs that arrive after close has zeroed the count: max(0, 0 - 1) stays 0.
        pendingEncodes = std::max<std::int64_t>(0, pendingEncodes - 1);
        owed = keptFrameOwed;
    }
    // Only a hint, read under the lock: catchUp tests everything again on the queue, where things
    // may have changed by then.
    if (owed) {
        // The encoder has room again; the kept frame is the queue's.
        queue->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->catchUp();
            }
        });
    }
}

void VideoSender::sendVideo(Bytes framedMessage)
{
    std::shared_ptr<Connection> target;
    {
        std::lock_guard lock(pipelineLock);
        if (!connection) {
            return;
        }
        // The connection is copied and the send counted in one locked section, so a concurrent
        // close either prevents the send or zeroes its count. The copy keeps the connection alive
        // for the call made outside the lock.
        target = connection;
        ++pendingSends;
    }
    // Taken now because the message is moved away in the call below.
    const std::size_t size = framedMessage.size();
    target->send(std::move(framedMessage), [weak = weak_from_this(), via = std::weak_ptr<Connection>(target),
                                            size](const std::optional<ConnectionError>& error) {
        if (auto self = weak.lock()) {
            self->sendCompleted(via, size, error);
        }
    });
}

void VideoSender::sendCompleted(const std::weak_ptr<Connection>& via, std::size_t size,
                                const std::optional<ConnectionError>& error)
{
    {
        std::lock_guard lock(pipelineLock);
        // Closing zeroes the count of the old connection's sends; those that complete afterwards
        // (cancelled ones first of all) must not eat into the count of the next connection.
        const auto sentOn = via.lock();
        // The null test matters: after close, a connection that is gone and the absent current one
        // would both be null and compare equal, taking the count from 0 to -1.
        if (sentOn && sentOn == connection) {
            --pendingSends;
        }
    }
    if (error) {
        Log::write("send error: " + error->description);
    } else {
        recordSent(size);
    }
    // Also runs after an error or for an old connection; catchUp decides by itself whether a frame
    // can go.
    catchUp();
}

// Windows close only on a completed send, so a quiet spell stretches the window instead of
// reporting zero. The frame count runs on across windows while the bytes start again.
void VideoSender::recordSent(std::size_t framedBytes)
{
    ++framesSent;
    bytesSent += static_cast<std::int64_t>(framedBytes);
    const WallTime now = clock.now();
    const auto elapsed = now - statsWindowStart;
    if (elapsed < statsWindow) {
        return;
    }
    // For example, 2,500,000 bytes over 2 seconds give 20,000,000 bits, or 10 megabits per second.
    // The early return above keeps the divisor at one second or more.
    const double megabitsPerSecond = static_cast<double>(bytesSent) * 8 / toSeconds(elapsed) / 1'000'000;
    bytesSent = 0;
    statsWindowStart = now;
    if (onStats) {
        onStats(framesSent, megabitsPerSecond);
    }
}

double VideoSender::uptimeSeconds() const
{
    return toSeconds(clock.uptime());
}

} // namespace tarn
