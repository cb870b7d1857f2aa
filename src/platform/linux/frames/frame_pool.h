#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/video_frame.h"

namespace tarn::frames {

// Frames of one size and format, at most `capacity` of them alive at once. A frame handed out
// returns to the pool when its last reference goes, on whatever thread that happens, and then
// calls the pool's wake function (so a capture that waited for a free frame can go on).
// Thread-safe. Frames keep the pool alive, so they may outlive whoever made it.
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    static std::shared_ptr<FramePool> make(PixelFormat format, int width, int height, int capacity);

    // A frame to fill, or null while `capacity` frames are out. The contents are those of an
    // earlier frame.
    std::shared_ptr<VideoFrame> acquire();
    bool hasFree() const;

    // Runs (without the pool's lock held) each time a frame comes back. Empty: nothing runs.
    void setWake(std::function<void()> wake);

    FramePool(PixelFormat format, int width, int height, int capacity);

private:
    template <typename T> friend class BlockAllocator;

    // Room for the shared_ptr control block of each frame handed out, so that handing one out
    // allocates nothing once the pool is warm.
    static constexpr std::size_t blockSize = 128;
    struct alignas(std::max_align_t) Block {
        std::byte bytes[blockSize];
    };

    void giveBack(VideoFrame* frame);
    void* takeBlock(std::size_t size);
    void returnBlock(void* block);

    const PixelFormat format;
    const int width;
    const int height;
    const int capacity;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<VideoFrame>> idle;
    int outstanding = 0;
    std::shared_ptr<std::function<void()>> wake;
    // Blocks outlive their frame when a weak_ptr still points at it: a few more than frames.
    std::vector<Block> blocks;
    std::vector<Block*> freeBlocks;
};

} // namespace tarn::frames
