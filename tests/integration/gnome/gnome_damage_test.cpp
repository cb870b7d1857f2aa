// Frames made from a screen cast's damage metadata on the headless desktop: converting only the
// areas a picture's buffers name into a kept picture gives, picture after picture, the frame a whole
// conversion of the same picture gives, also when pictures are dropped on the way (a frame rate
// below the window's) or left for later. Mutter 43 sends no damage metadata (GNOME 45's does):
// there every picture counts as changed whole, which must hold too.

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "integration/gnome/gnome_session_fixture.h"
#include "platform/linux/frames/changed_picture.h"
#include "platform/linux/frames/frame_pool.h"
#include "platform/linux/gnome/dbus_thread.h"
#include "platform/linux/gnome/mutter_names.h"
#include "platform/linux/gnome/mutter_session.h"
#include "platform/linux/pipewire/pipewire_stream.h"
#include "runtime/clock.h"

namespace tarn::test {
namespace {

using namespace std::chrono_literals;

bool samePictures(const VideoFrame& a, const VideoFrame& b)
{
    for (int plane = 0; plane < a.planeCount(); ++plane) {
        if (!std::ranges::equal(a.plane(plane), b.plane(plane))) {
            return false;
        }
    }
    return true;
}

TEST_F(GnomeSessionTest, FramesMadeFromTheStreamsDamageEqualWholeConversions)
{
    auto window = showWindow({"--patches"});
    auto dbus = gnome::DBusThread::make();
    ASSERT_TRUE(dbus) << dbus.error();
    auto session = gnome::MutterSession::make(*dbus, nullptr);
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE((*session)->recordMonitor("Meta-0", gnome::mutter::CursorMode::metadata));
    const auto node = (*session)->start();
    ASSERT_TRUE(node) << node.error();

    struct Figures {
        int pictures = 0;
        int partial = 0; // pictures whose changed areas were less than half of them
        int later = 0;
        int mismatched = 0;
    };
    std::mutex mutex;
    Figures figures;
    auto pool = frames::FramePool::make(PixelFormat::nv12, monitorWidth, monitorHeight, 3);
    frames::ChangedPicture converter(PixelFormat::nv12, monitorWidth, monitorHeight);
    frames::ConversionScratch scratch;
    VideoFrame whole(PixelFormat::nv12, monitorWidth, monitorHeight);
    std::deque<std::shared_ptr<VideoFrame>> kept; // two frames in use, as an encoder holds them
    int offers = 0;
    auto reader = pipewire::PipeWireStream::connect(
        *node, std::nullopt, 12, {.picture = [&](const pipewire::MappedPicture& picture) {
            std::lock_guard lock(mutex);
            if (picture.changed == nullptr || picture.width != monitorWidth || picture.height != monitorHeight) {
                ++figures.mismatched;
                return pipewire::Offer::taken;
            }
            // Every fifth picture is left for later: the next one replaces it, with both damages.
            if (++offers % 5 == 0) {
                ++figures.later;
                return pipewire::Offer::later;
            }
            auto frame = pool->acquire();
            if (!frame) {
                return pipewire::Offer::later;
            }
            const frames::BgrxPicture pixels{picture.pixels, picture.stride, picture.width, picture.height};
            if (!picture.changed->mostOfThePicture()) {
                ++figures.partial;
            }
            converter.convert(pixels, *picture.changed, *frame, scratch, SystemClock::shared().uptime());
            frames::convertBgrx(pixels, whole, scratch);
            ++figures.pictures;
            if (!samePictures(*frame, whole)) {
                ++figures.mismatched;
            }
            kept.push_back(std::move(frame));
            if (kept.size() > 2) {
                kept.pop_front();
            }
            return pipewire::Offer::taken;
        }});
    ASSERT_TRUE(reader) << reader.error();
    // Until enough pictures were made from parts, or 20 s.
    for (int wait = 0; wait < 200; ++wait) {
        {
            std::lock_guard lock(mutex);
            if (figures.pictures >= 30 && figures.later >= 3) {
                break;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    reader->reset();
    (*session)->stop();
    std::lock_guard lock(mutex);
    EXPECT_GE(figures.pictures, 30) << window->transcript();
    EXPECT_GE(figures.later, 3);
    EXPECT_EQ(figures.mismatched, 0) << "of " << figures.pictures << " pictures";
    RecordProperty("pictures_from_parts", figures.partial);
}

} // namespace
} // namespace tarn::test
