/*
 * Passes the pictures, cursor updates and end of one PipeWire stream to whichever capture is
 * attached, and keeps a locked list that finds such a relay by display number. Stream events enter
 * through streamHandlers() and go to the sink set by attach(), while wake requests travel the
 * other way through the reader pointer. The relay's mutex stays held while a sink handler runs, so
 * a handler must not call attach(), detach(), wake() or end(), which would lock it again.
 */
#include "platform/linux/gnome/virtual_frames.h"

#include <algorithm>

namespace tarn::gnome {

pipewire::StreamHandlers VirtualFrames::streamHandlers(const std::shared_ptr<VirtualFrames>& self)
{
    // The handlers hold a weak pointer, so the stream's own callbacks do not keep the relay alive.
    std::weak_ptr<VirtualFrames> weak = self;
    return {
        .picture =
            [weak](const pipewire::MappedPicture& picture) {
                auto frames = weak.lock();
                if (!frames) {
                    return pipewire::Offer::taken;
                }
                std::lock_guard lock(frames->mutex);
                // With no capture attached the answer is later rather than taken, so the picture
                // is not used up before attach() wakes the stream.
                return frames->sink.picture ? frames->sink.picture(picture) : pipewire::Offer::later;
            },
        .cursor =
            [weak](const pipewire::CursorMetadata& metadata) {
                if (auto frames = weak.lock()) {
                    std::lock_guard lock(frames->mutex);
                    if (frames->sink.cursor) {
                        frames->sink.cursor(metadata);
                    }
                }
            },
        .ended =
            [weak](std::string why) {
                if (auto frames = weak.lock()) {
                    frames->end(std::move(why));
                }
            },
    };
}

void VirtualFrames::end(std::string why)
{
    std::lock_guard lock(mutex);
    // The first reason wins; it is kept so that a capture attaching afterwards still hears the
    // end.
    if (endedWhy) {
        return;
    }
    endedWhy = why;
    if (sink.ended) {
        sink.ended(std::move(why));
    }
}

void VirtualFrames::setReader(pipewire::PipeWireStream* stream)
{
    std::lock_guard lock(mutex);
    reader = stream;
}

void VirtualFrames::attach(pipewire::StreamHandlers handlers)
{
    {
        std::lock_guard lock(mutex);
        sink = std::move(handlers);
        if (endedWhy && sink.ended) {
            sink.ended(*endedWhy);
        }
    }
    // Outside the block above because wake() locks the same non-recursive mutex.
    wake(); // the held picture
}

void VirtualFrames::detach()
{
    std::lock_guard lock(mutex);
    sink = {};
}

void VirtualFrames::wake()
{
    std::lock_guard lock(mutex);
    if (reader != nullptr) {
        reader->wake();
    }
}

void VirtualFrames::wakeAfter(std::chrono::nanoseconds delay)
{
    // Only from a picture handler, which runs with the lock held.
    if (reader != nullptr) {
        reader->wakeAfter(delay);
    }
}

void VirtualMonitors::add(std::uint32_t displayID, const std::shared_ptr<VirtualFrames>& frames)
{
    std::lock_guard lock(mutex);
    monitors.emplace_back(displayID, frames);
}

void VirtualMonitors::remove(std::uint32_t displayID)
{
    std::lock_guard lock(mutex);
    // Entries whose relay has died are swept out on the same pass, whatever their display.
    std::erase_if(monitors, [&](const auto& entry) { return entry.first == displayID || entry.second.expired(); });
}

std::shared_ptr<VirtualFrames> VirtualMonitors::find(std::uint32_t displayID) const
{
    std::lock_guard lock(mutex);
    for (const auto& [id, frames] : monitors) {
        if (id == displayID) {
            if (auto live = frames.lock()) {
                return live;
            }
        }
    }
    return nullptr;
}

} // namespace tarn::gnome
