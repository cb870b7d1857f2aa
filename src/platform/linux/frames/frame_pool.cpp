#include "platform/linux/frames/frame_pool.h"

#include <algorithm>
#include <functional>

namespace tarn::frames {

// Hands out the pool's blocks for the control blocks of its frames (the heap when none is free,
// or for a block that does not fit). Holding the pool keeps the blocks alive until the last one
// is given back, which happens after the frame's deleter ran.
template <typename T>
class BlockAllocator {
public:
    using value_type = T;

    explicit BlockAllocator(std::shared_ptr<FramePool> pool) : pool(std::move(pool)) {}
    template <typename U>
    BlockAllocator(const BlockAllocator<U>& other) : pool(other.pool) // NOLINT: rebinding converts implicitly
    {
    }

    T* allocate(std::size_t n) { return static_cast<T*>(pool->takeBlock(n * sizeof(T))); }
    void deallocate(T* block, std::size_t) { pool->returnBlock(block); }

    template <typename U>
    bool operator==(const BlockAllocator<U>& other) const
    {
        return pool == other.pool;
    }

private:
    template <typename U> friend class BlockAllocator;
    std::shared_ptr<FramePool> pool;
};

std::shared_ptr<FramePool> FramePool::make(PixelFormat format, int width, int height, int capacity)
{
    return std::make_shared<FramePool>(format, width, height, capacity);
}

FramePool::FramePool(PixelFormat format, int width, int height, int capacity)
    : format(format), width(width), height(height), capacity(capacity),
      blocks(static_cast<std::size_t>(std::max(capacity, 0)) + 4)
{
    freeBlocks.reserve(blocks.size());
    for (Block& block : blocks) {
        freeBlocks.push_back(&block);
    }
}

std::shared_ptr<VideoFrame> FramePool::acquire()
{
    std::unique_ptr<VideoFrame> frame;
    {
        std::lock_guard lock(mutex);
        if (outstanding >= capacity) {
            return nullptr;
        }
        ++outstanding;
        if (!idle.empty()) {
            frame = std::move(idle.back());
            idle.pop_back();
        }
    }
    if (!frame) {
        frame = std::make_unique<VideoFrame>(format, width, height);
    }
    // The allocator holds the pool for the deleter, which runs before the control block goes.
    return std::shared_ptr<VideoFrame>(frame.release(), [pool = this](VideoFrame* returned) { pool->giveBack(returned); },
                                       BlockAllocator<VideoFrame>(shared_from_this()));
}

void* FramePool::takeBlock(std::size_t size)
{
    if (size <= blockSize) {
        std::lock_guard lock(mutex);
        if (!freeBlocks.empty()) {
            Block* block = freeBlocks.back();
            freeBlocks.pop_back();
            return block;
        }
    }
    return ::operator new(size);
}

void FramePool::returnBlock(void* block)
{
    const std::less<const void*> before;
    if (!before(block, blocks.data()) && before(block, blocks.data() + blocks.size())) {
        std::lock_guard lock(mutex);
        freeBlocks.push_back(static_cast<Block*>(block));
        return;
    }
    ::operator delete(block);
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
