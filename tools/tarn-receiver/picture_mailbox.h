#pragma once

#include <functional>
#include <mutex>

#include "tarn-receiver/h264_decoder.h"
#include "tarn-receiver/rgb_converter.h"

namespace tarn::receiver {

// Hands the newest decoded picture from the receiver's queue to a window's thread. Two buffers
// swap places, so neither side allocates per picture and the window never waits for a
// conversion; pictures the window had no time for are simply replaced.
class PictureMailbox {
public:
    // Producer: the buffer to fill with the next picture.
    RgbImage& back() { return spare; }
    // Producer: makes the filled buffer the newest picture. True when the consumer has taken
    // everything before, that is when it needs a wake-up; false when one is on its way.
    bool publish();

    // Consumer, any thread: `use` sees the newest picture (empty before the first), under the
    // mailbox's lock, so it must be quick and must not call publish.
    void take(const std::function<void(const RgbImage& newest)>& use);

private:
    std::mutex lock;
    RgbImage newest;
    RgbImage spare;
    bool wakeUpPending = false;
};

// Converts each decoded picture into a mailbox for a window, and rings `wakeUp` (on the
// receiver's queue) when the window should look.
class WindowFeed final : public PictureObserver {
public:
    WindowFeed(PictureMailbox& mailbox, std::function<void()> wakeUp) : mailbox(mailbox), wakeUp(std::move(wakeUp)) {}

    void picture(const DecodedPicture& picture) override;

private:
    PictureMailbox& mailbox;
    std::function<void()> wakeUp;
    RgbConverter converter{RgbConverter::Layout::rgb32};
};

} // namespace tarn::receiver
