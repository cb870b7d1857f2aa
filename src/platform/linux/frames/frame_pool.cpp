/*
 * Lends out video frames and takes them back through the deleter of the shared_ptr, so callers
 * return nothing by hand. acquire reuses an idle frame or makes a new one; giveBack parks the
 * frame and calls the wake function. One mutex guards the count, the idle list and the wake
 * function.
 */
#include "platform/linux/frames/frame_pool.h"

namespace tarn::frames {

std::shared_ptr<FramePool> FramePool::make(PixelFormat format, int width, int height, int capacity)
{
    return std::make_shared<FramePool>(format, width, height, capacity);
}

FramePool::FramePool(PixelFormat format, int width, int height, int capacity)
    : format(format), width(width), height(height), capacity(capacity)
{
}

std::shared_ptr<VideoFrame> FramePool::acquire()
{
    std::unique_ptr<VideoFrame> frame;
    {
        std::lock_guard lock(mutex);
        if (outstanding >= capacity) {
            return nullptr;
        }
        // Counted under the same lock as the check, so two threads cannot both take the last slot.
        ++outstanding;
        if (!idle.empty()) {
            frame = std::move(idle.back());
            idle.pop_back();
        }
    }
    if (!frame) {
        frame = std::make_unique<VideoFrame>(format, width, height);
    }
    return std::shared_ptr<VideoFrame>(frame.release(),
                                       [pool = shared_from_this()](VideoFrame* returned) { pool->giveBack(returned); });
}

bool FramePool::hasFree() const
{
    std::lock_guard lock(mutex);
    return outstanding < capacity;
}

void FramePool::setWake(std::function<void()> function)
{
    std::lock_guard lock(mutex);
    wake = function ? std::make_shared<std::function<void()>>(std::move(function)) : nullptr;
}

void FramePool::giveBack(VideoFrame* frame)
{
    std::unique_ptr<VideoFrame> owned(frame);
    std::shared_ptr<std::function<void()>> toCall;
    {
        std::lock_guard lock(mutex);
        --outstanding;
        idle.push_back(std::move(owned));
        toCall = wake;
    }
    // The local shared_ptr keeps the function alive if setWake replaces it on another thread
    // meanwhile.
    if (toCall) {
        (*toCall)();
    }
}

} // namespace tarn::frames
