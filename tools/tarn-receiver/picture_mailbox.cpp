/*
 * Swaps the filled spare buffer with newest under the lock, while wakeUpPending merges repeated
 * publishes into one wake-up until the next take.
 */
#include "tarn-receiver/picture_mailbox.h"

#include <utility>

namespace tarn::receiver {

bool PictureMailbox::publish()
{
    std::lock_guard guard(lock);
    std::swap(newest, spare);
    const bool wake = !wakeUpPending;
    wakeUpPending = true;
    return wake;
}

void PictureMailbox::take(const std::function<void(const RgbImage& newest)>& use)
{
    std::lock_guard guard(lock);
    wakeUpPending = false;
    use(newest);
}

void WindowFeed::picture(const DecodedPicture& picture)
{
    // Conversion runs outside the lock; if it fails, the previous picture stays newest.
    if (converter.convert(picture.frame, mailbox.back()) && mailbox.publish() && wakeUp) {
        wakeUp();
    }
}

} // namespace tarn::receiver
