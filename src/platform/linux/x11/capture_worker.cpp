/*
 * Captures one monitor of an X display and hands finished frames to callbacks. After make has
 * checked the extensions and prepared the server objects, run loops on one thread: events and
 * pointer polls only set flags and record changed areas, and a paced step then turns those into a
 * single grab. A frame is converted either from the whole monitor or from its changed areas
 * through a kept picture. The flags, the changed areas and the monitor's geometry are shared by
 * these steps without locks, so they belong to the thread in run. Once the stream has ended by
 * itself it stays ended, and its end is reported at most once.
 */
#include "platform/linux/x11/capture_worker.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include "runtime/clock.h"

namespace tarn::x11 {

namespace {

using namespace std::chrono_literals;

// While the cursor is drawn into frames its motion must be noticed, and X reports motion only
// to the windows under the pointer. So the pointer is asked for: often while it moves, rarely
// while it rests (a motion then shows up at most this late).
constexpr auto pointerPollResting = 50ms;
// A pointer counts as moving until this long after the last motion a poll noticed.
constexpr auto pointerKeepsMoving = 500ms;
// While only parts are converted, the whole monitor is still converted this often, so that a
// drawing the server never reported as damage cannot stay wrong in the stream for long.
constexpr auto wholeRefreshInterval = 2s;

struct Rect {
    int x, y, width, height;
};

bool intersects(const Rect& a, const Monitor& m)
{
    // Edges that merely touch do not overlap: on a monitor spanning 0 to 1920, a rectangle
    // starting at x = 1920 fails the second comparison. A rectangle without area lying strictly
    // inside still passes, which is why cursorTouchesMonitor tests the width itself.
    return a.x < m.x + m.width && m.x < a.x + a.width && a.y < m.y + m.height && m.y < a.y + a.height;
}

std::uint8_t firstEvent(xcb_connection_t* connection, xcb_extension_t* extension)
{
    // The data is cached by xcb and belongs to the connection, so it must not be freed. Zero can
    // stand for "absent" because the core protocol occupies the lowest event numbers.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
    return data != nullptr && data->present != 0 ? data->first_event : 0;
}

bool screenHas32BitPixels(xcb_connection_t* connection, const xcb_screen_t& screen)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Together with 32 bits per pixel, this byte order puts blue first in memory, as the BGRX
    // conversion expects. Any other layout is refused rather than converted.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return false;
    }
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == screen.root_depth) {
            return it.data->bits_per_pixel == 32 && (screen.root_depth == 24 || screen.root_depth == 32);
        }
    }
    return false;
}

std::error_code error(std::errc code) { return std::make_error_code(code); }

} // namespace

tl::expected<std::unique_ptr<CaptureWorker>, std::error_code>
CaptureWorker::make(const char* displayName, const CaptureConfiguration& configuration)
{
    // Odd sizes are refused along with empty ones, so 1281 × 720 fails before a connection is
    // opened.
    if (configuration.width <= 0 || configuration.height <= 0 || configuration.width % 2 != 0 ||
        configuration.height % 2 != 0 || configuration.queueDepth < 1) {
        return tl::unexpected(error(std::errc::invalid_argument));
    }
    xcb_screen_t* screen = nullptr;
    XcbConnection connection = connectTo(displayName, &screen);
    if (!connection) {
        return tl::unexpected(error(std::errc::not_connected));
    }
    xcb_connection_t* c = connection.get();
    if (firstEvent(c, &xcb_damage_id) == 0 || firstEvent(c, &xcb_xfixes_id) == 0 ||
        xcb_get_extension_data(c, &xcb_shm_id)->present == 0 || !screenHas32BitPixels(c, *screen)) {
        return tl::unexpected(error(std::errc::not_supported));
    }
    // Each extension must be told which version the client speaks before its first request.
    const bool versions = waitReply(xcb_damage_query_version_reply, c, xcb_damage_query_version(c, 1, 1)) &&
                          waitReply(xcb_xfixes_query_version_reply, c, xcb_xfixes_query_version(c, 5, 0)) &&
                          waitReply(xcb_shm_query_version_reply, c, xcb_shm_query_version(c));
    if (!versions) {
        return tl::unexpected(error(std::errc::not_supported));
    }
    const auto monitors = listMonitors(c, *screen);
    if (!monitors) {
        return tl::unexpected(error(std::errc::not_connected));
    }
    const Monitor* monitor = findMonitor(*monitors, configuration.displayID);
    if (monitor == nullptr) {
        return tl::unexpected(error(std::errc::no_such_device));
    }
    // From here on the worker owns the connection, so if setUp fails halfway its destructor
    // releases whatever had been created.
    auto worker = std::make_unique<CaptureWorker>(std::move(connection), screen, configuration);
    if (!worker->setUp(*monitor)) {
        return tl::unexpected(error(std::errc::not_supported));
    }
    return worker;
}

CaptureWorker::CaptureWorker(XcbConnection connection, xcb_screen_t* screen, const CaptureConfiguration& configuration)
    : connection(std::move(connection)), screen(screen), configuration(configuration),
      pool(frames::FramePool::make(configuration.pixelFormat, configuration.width, configuration.height,
                           configuration.queueDepth))
{
}

CaptureWorker::~CaptureWorker()
{
    xcb_connection_t* c = connection.get();
    // Zero means the object was never created, which happens when setUp stopped early.
    if (damage != 0) {
        xcb_damage_destroy(c, damage);
    }
    if (region != 0) {
        xcb_xfixes_destroy_region(c, region);
    }
    shm.reset();
    // Requests without a reply wait in the client's buffer, so they are pushed out while the
    // connection is still open.
    xcb_flush(c);
}

bool CaptureWorker::setUp(const Monitor& initial)
{
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = screen->root;
    // Event numbers are assigned by the server, so handleEvent compares against these bases
    // instead of constants.
    damageEvent = firstEvent(c, &xcb_damage_id);
    fixesEvent = firstEvent(c, &xcb_xfixes_id);
    hasRandr = hasRandrMonitors(c);
    randrEvent = hasRandr ? firstEvent(c, &xcb_randr_id) : 0;

    // Monitor changes show up as a root ConfigureNotify; screen size changes also as RandR events.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    if (hasRandr) {
        xcb_randr_select_input(c, root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    region = xcb_generate_id(c);
    xcb_xfixes_create_region(c, region, 0, nullptr);
    // Non-empty level: one event when the damaged region stops being empty, then silence until we
    // subtract it just before grabbing, so a burst of drawing costs one event.
    damage = xcb_generate_id(c);
    // The checked form waits for the server's verdict. The id is cleared on failure so that the
    // destructor does not destroy a damage object that does not exist.
    if (!succeeded(c, xcb_damage_create_checked(c, damage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
        damage = 0;
        return false;
    }
    if (configuration.showsCursor) {
        xcb_xfixes_select_cursor_input(c, root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        refreshCursor();
    }
    monitor = initial;
    changed = frames::ChangedAreas(monitor.width, monitor.height);
    // Nothing has been converted yet, so the first frame must treat the whole monitor as changed.
    changed.addWhole();
    if (!resizeShm(initial)) {
        return false;
    }
    auto geometry = waitReply(xcb_get_geometry_reply, c, xcb_get_geometry(c, root));
    if (!geometry) {
        return false;
    }
    rootWidth = geometry->width;
    rootHeight = geometry->height;
    return true;
}

bool CaptureWorker::resizeShm(const Monitor& m)
{
    // Four bytes per pixel: 1920 × 1080 needs 8,294,400 bytes. The segment only grows, so a switch
    // to a smaller mode reuses it.
    const std::size_t needed = static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height) * 4;
    if (!shm || shm->size() < needed) {
        // The old segment goes before the new one is made, so the two never exist at once. If
        // making it fails, shm stays null and the callers must stop the stream.
        shm.reset();
        shm = ShmImage::make(connection.get(), needed);
    }
    return shm != nullptr;
}

void CaptureWorker::run(int wakeFd, const std::function<bool()>& shouldStop, const WorkerOutput& out)
{
    // The pointer refers to the caller's object and is valid only during this call, so it is
    // cleared after the loop.
    output = &out;
    xcb_connection_t* c = connection.get();
    const auto interval = configuration.minimumFrameInterval;
    while (!ended) {
        bool handled = false;
        // Events are taken in before the grab is considered, so a new monitor layout is in force
        // before its pixels are read.
        if (!handleEvents(true, handled) || shouldStop()) {
            break;
        }
        auto now = SystemClock::shared().uptime();
        if (configuration.showsCursor && now >= nextPointerPoll) {
            pollPointer(now);
        }
        std::optional<std::chrono::nanoseconds> wait; // none: until something happens
        if ((damageSignalled || grabPending) && pool->hasFree()) {
            // With an interval of 16 ms, a last grab at 100 ms and now at 105 ms, this waits 11
            // ms. The damage is not subtracted meanwhile, so further drawing gathers into the same
            // grab.
            if (lastGrab && now < *lastGrab + interval) {
                wait = *lastGrab + interval - now;
            } else {
                // Damage alone does not cause a frame: takeDamage must find some of it on this
                // monitor. The signal is cleared either way, because the subtraction makes the
                // server report the next drawing.
                if (damageSignalled && takeDamage()) {
                    grabPending = true;
                }
                damageSignalled = false;
                if (grabPending) {
                    // This is cleared before the grab because grabAndDeliver sets it again when no
                    // frame is free.
                    grabPending = false;
                    lastGrab = now;
                    grabAndDeliver();
                }
            }
        }
        // With every frame out, damage stays pending; a returned frame wakes us through wakeFd.
        if (configuration.showsCursor) {
            const auto untilPoll = std::max(nextPointerPoll - now, std::chrono::nanoseconds(0));
            wait = wait ? std::min(*wait, untilPoll) : untilPoll;
        }
        // The helpers above report a failed request only as a missing result, so a dead connection
        // is looked for here before going to sleep.
        if (xcb_connection_has_error(c) != 0) {
            end("the X display connection was lost");
            break;
        }
        // Buffered requests must leave before the sleep, or the server could not answer them.
        // Flushing may also read from the socket, so the queue is checked again without reading.
        xcb_flush(c);
        if (!handleEvents(false, handled)) {
            break;
        }
        if (handled) {
            continue; // replies may have brought events along; look at them before sleeping
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        timespec timeout{};
        // The wait is split for timespec: 1,500,000,000 ns become 1 s and 500,000,000 ns. With no
        // wait set, ppoll gets a null timeout and sleeps until a descriptor is ready.
        if (wait) {
            timeout.tv_sec = static_cast<time_t>(wait->count() / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(wait->count() % 1'000'000'000);
        }
        ppoll(fds, 2, wait ? &timeout : nullptr, nullptr);
        // Draining the descriptor keeps the next ppoll from returning at once for a wake-up
        // already seen.
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t ignored = read(wakeFd, &count, sizeof count);
        }
    }
    output = nullptr;
}

bool CaptureWorker::handleEvents(bool readSocket, bool& handledAny)
{
    xcb_connection_t* c = connection.get();
    for (;;) {
        // Reading the socket can queue several events at once, so only the first call reads it.
        // This also bounds the loop when the server keeps sending.
        XcbReply<xcb_generic_event_t> event(readSocket ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c));
        if (!event) {
            break;
        }
        readSocket = false; // the rest is already queued
        handledAny = true;
        if (!handleEvent(*event)) {
            return false;
        }
    }
    if (xcb_connection_has_error(c) != 0) {
        end("the X display connection was lost");
        return false;
    }
    return true;
}

bool CaptureWorker::handleEvent(const xcb_generic_event_t& event)
{
    // The top bit only marks events that another client sent with SendEvent, so it is masked off
    // before the type is compared.
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == damageEvent + XCB_DAMAGE_NOTIFY) {
        damageSignalled = true;
    } else if (type == fixesEvent + XCB_XFIXES_CURSOR_NOTIFY && configuration.showsCursor) {
        // The old position is copied first because refreshCursor overwrites it. A frame is due if
        // the cursor touches the monitor at either position, since leaving it must be drawn too.
        const Pointer before = pointer;
        refreshCursor();
        grabPending = grabPending || cursorTouchesMonitor(before) || cursorTouchesMonitor(pointer);
    } else if (type == XCB_CONFIGURE_NOTIFY || (hasRandr && type == randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY)) {
        return monitorsChanged();
    }
    return true;
}

bool CaptureWorker::monitorsChanged()
{
    xcb_connection_t* c = connection.get();
    const auto monitors = listMonitors(c, *screen);
    auto geometry = waitReply(xcb_get_geometry_reply, c, xcb_get_geometry(c, screen->root));
    if (!monitors || !geometry) {
        end("the X display connection was lost");
        return false;
    }
    // The root size is stored even when the monitor itself did not change, because convertsParts
    // and grabbedPixels test the monitor against it.
    rootWidth = geometry->width;
    rootHeight = geometry->height;
    const Monitor* found = findMonitor(*monitors, monitor.id);
    if (found == nullptr) {
        end("display " + std::to_string(monitor.id) + " disconnected");
        return false;
    }
    if (found->x != monitor.x || found->y != monitor.y || found->width != monitor.width ||
        found->height != monitor.height) {
        // The segment is resized before the new geometry is adopted, so the monitor is never
        // larger than the memory that its grabs are written to.
        if (!resizeShm(*found)) {
            end("display " + std::to_string(monitor.id) + " can no longer be captured");
            return false;
        }
        monitor = *found;
        grabPending = true;
        changed = frames::ChangedAreas(monitor.width, monitor.height);
        changed.addWhole();
        // The kept picture shows the old position or size. Dropping it makes grabAndDeliver build
        // a new one when parts can be converted.
        kept.reset();
    }
    return true;
}

bool CaptureWorker::takeDamage()
{
    xcb_connection_t* c = connection.get();
    // Subtracting moves the gathered damage into our region and re-arms the event. It must happen
    // before the grab: drawing that comes between the two is then reported again instead of being
    // lost.
    xcb_damage_subtract(c, damage, XCB_NONE, region);
    auto parts = waitReply(xcb_xfixes_fetch_region_reply, c, xcb_xfixes_fetch_region(c, region));
    if (!parts) {
        return false;
    }
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(parts.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(parts.get());
    bool touched = false;
    for (const xcb_rectangle_t& r : std::span(rects, static_cast<std::size_t>(std::max(count, 0)))) {
        if (intersects({r.x, r.y, r.width, r.height}, monitor)) {
            touched = true;
            // Damage arrives in root coordinates and is stored relative to the monitor: with the
            // monitor at x = 1920, a rectangle at 2000 becomes 80 and one at 1900 becomes -20.
            // Nothing is clipped here.
            changed.add({r.x - monitor.x, r.y - monitor.y, r.width, r.height});
        }
    }
    return touched;
}

void CaptureWorker::pollPointer(std::chrono::nanoseconds now)
{
    xcb_connection_t* c = connection.get();
    auto reply = waitReply(xcb_query_pointer_reply, c, xcb_query_pointer(c, screen->root));
    if (reply && reply->same_screen != 0) {
        const Pointer at{reply->root_x, reply->root_y};
        if (at != pointer) {
            // Both positions are tested, so a cursor that leaves the monitor still causes the
            // frame that erases it.
            grabPending = grabPending || cursorTouchesMonitor(pointer) || cursorTouchesMonitor(at);
            pointer = at;
            pointerMovedAt = now;
        }
    }
    // Polling follows the frame interval but never runs faster than every 8 ms: an interval of 4
    // ms still gives 8, while 16 ms gives 16.
    const std::chrono::nanoseconds moving = std::max<std::chrono::nanoseconds>(configuration.minimumFrameInterval, 8ms);
    nextPointerPoll = now + (now - pointerMovedAt < pointerKeepsMoving ? moving : pointerPollResting);
}

void CaptureWorker::refreshCursor()
{
    xcb_connection_t* c = connection.get();
    auto image = waitReply(xcb_xfixes_get_cursor_image_reply, c, xcb_xfixes_get_cursor_image(c));
    if (!image) {
        return;
    }
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
    cursor.width = image->width;
    cursor.height = image->height;
    cursor.xhot = image->xhot;
    cursor.yhot = image->yhot;
    // The copy is limited to the shorter of the reply and the cursor's area, and the resize fills
    // any rest with transparent pixels. The array therefore always matches width × height.
    cursor.argb.assign(pixels, pixels + std::min(length, cursor.width * cursor.height));
    cursor.argb.resize(static_cast<std::size_t>(cursor.width) * static_cast<std::size_t>(cursor.height));
    pointer = {image->x, image->y};
}

bool CaptureWorker::cursorTouchesMonitor(const Pointer& at) const
{
    // The hotspot is the pixel that sits at the pointer, so a pointer at (100, 50) with hotspot
    // (4, 3) puts the image's corner at (96, 47).
    return cursor.width > 0 && intersects({at.x - cursor.xhot, at.y - cursor.yhot, cursor.width, cursor.height}, monitor);
}

frames::PixelRect CaptureWorker::cursorArea() const
{
    if (!configuration.showsCursor || cursor.width <= 0 || cursor.height <= 0) {
        return {};
    }
    return {pointer.x - cursor.xhot - monitor.x, pointer.y - cursor.yhot - monitor.y, cursor.width, cursor.height};
}

bool CaptureWorker::convertsParts() const
{
    // The sizes must match because areas are converted in place, without scaling. The monitor must
    // lie on the root window because only grabbedPixels fills in what lies outside it.
    return configuration.width == monitor.width && configuration.height == monitor.height && monitor.x >= 0 &&
           monitor.y >= 0 && monitor.x + monitor.width <= rootWidth && monitor.y + monitor.height <= rootHeight;
}

bool CaptureWorker::grabAndDeliver()
{
    auto frame = pool->acquire();
    if (!frame) {
        grabPending = true;
        return true;
    }
    // The time is taken before the grab, so it does not include the time spent on conversion.
    const auto time = SystemClock::shared().uptime();
    // The cursor leaves where the last frame drew it and shows where it is now.
    changed.add(drawnCursor);
    changed.add(cursorArea());
    bool converted = false;
    if (!convertsParts()) {
        converted = convertWhole(*frame, false);
    } else {
        if (!kept) {
            kept.emplace(configuration.pixelFormat, configuration.width, configuration.height);
        }
        // The order of these cases matters: a mostly changed picture skips the kept copy
        // altogether, and parts are converted only onto a kept picture that is current and was
        // refreshed recently.
        if (changed.mostOfThePicture()) {
            // Moving pictures: straight into the frame, the kept picture falls behind.
            converted = convertWhole(*frame, false);
            if (converted) {
                kept->filledElsewhere(*frame);
            }
        } else if (!kept->current() || !lastWhole || time - *lastWhole >= wholeRefreshInterval) {
            converted = convertWhole(*frame, true);
        } else {
            converted = convertChangedAreas(*frame);
        }
    }
    // On failure the changed areas and the drawn cursor stay as they are, so a later frame still
    // covers everything since the last one delivered.
    if (!converted) {
        return false;
    }
    changed.clear();
    drawnCursor = cursorArea();
    output->frame(std::move(frame), time);
    return true;
}

bool CaptureWorker::convertWhole(VideoFrame& frame, bool throughKept)
{
    std::uint8_t* pixels = grabbedPixels();
    if (pixels == nullptr) {
        return false;
    }
    const int stride = monitor.width * 4;
    if (configuration.showsCursor) {
        // The cursor is drawn into the grabbed pixels themselves, which the next grab replaces, so
        // no trace of it has to be removed here.
        frames::compositeCursor(pixels, stride, monitor.width, monitor.height, cursor,
                                pointer.x - cursor.xhot - monitor.x, pointer.y - cursor.yhot - monitor.y);
    }
    const frames::BgrxPicture picture{pixels, stride, monitor.width, monitor.height};
    if (throughKept) {
        frames::convertBgrx(picture, kept->picture(), scratch);
        kept->changedWhole();
        kept->bringUpToDate(frame);
    } else {
        frames::convertBgrx(picture, frame, scratch);
    }
    lastWhole = SystemClock::shared().uptime();
    return true;
}

bool CaptureWorker::convertChangedAreas(VideoFrame& frame)
{
    const auto areas = changed.areas();
    // On failure this returns before the kept picture is touched, so it still matches the last
    // successful conversion.
    if (!shm->grabAreas(screen->root, monitor.x, monitor.y, areas)) {
        return false;
    }
    std::uint8_t* pixels = shm->data();
    const frames::PixelRect cursorAt = cursorArea();
    for (const frames::PixelRect& area : areas) {
        // The areas lie one after another in the segment, each with its own tight stride. An area
        // of 100 × 20 has rows of 400 bytes, and the next one starts 8,000 bytes later.
        const int stride = area.width * 4;
        if (!cursorAt.empty()) {
            // The cursor's position is relative to this area and may be negative: a cursor at x =
            // 90 over an area at x = 100 is drawn at -10. Each area is given the cursor, since it
            // may span several.
            frames::compositeCursor(pixels, stride, area.width, area.height, cursor, cursorAt.x - area.x,
                                    cursorAt.y - area.y);
        }
        frames::convertBgrxArea({pixels, stride, area.width, area.height}, kept->picture(), area.x, area.y);
        pixels += static_cast<std::size_t>(area.area()) * 4;
    }
    // The changes are recorded before the frame is brought up to date, so that the frame takes
    // them in as well.
    kept->changedAreas(areas);
    kept->bringUpToDate(frame);
    return true;
}

std::uint8_t* CaptureWorker::grabbedPixels()
{
    const xcb_window_t root = screen->root;
    if (monitor.x >= 0 && monitor.y >= 0 && monitor.x + monitor.width <= rootWidth &&
        monitor.y + monitor.height <= rootHeight) {
        return shm->grab(root, monitor.x, monitor.y, monitor.width, monitor.height) ? shm->data() : nullptr;
    }
    // A monitor may reach beyond the root window; what lies outside it is black.
    const int left = std::max(monitor.x, 0);
    const int top = std::max(monitor.y, 0);
    const int right = std::min(monitor.x + monitor.width, rootWidth);
    const int bottom = std::min(monitor.y + monitor.height, rootHeight);
    const std::size_t stride = static_cast<std::size_t>(monitor.width) * 4;
    // The buffer is zeroed for each grab, so the parts outside the root window stay black and no
    // earlier cursor or pixels show through.
    clipped.assign(stride * static_cast<std::size_t>(monitor.height), 0);
    if (right > left && bottom > top) {
        if (!shm->grab(root, left, top, right - left, bottom - top)) {
            return nullptr;
        }
        const std::size_t rowBytes = static_cast<std::size_t>(right - left) * 4;
        for (int row = 0; row < bottom - top; ++row) {
            // With a 1920-wide monitor at x = -100 on a root 1920 wide, left is 0 and right is
            // 1820. Each row then copies 7,280 bytes to an offset of 400, after 100 black pixels.
            std::memcpy(clipped.data() + static_cast<std::size_t>(top - monitor.y + row) * stride +
                            static_cast<std::size_t>(left - monitor.x) * 4,
                        shm->data() + static_cast<std::size_t>(row) * rowBytes, rowBytes);
        }
    }
    return clipped.data();
}

void CaptureWorker::end(std::string description)
{
    if (!ended) {
        // The flag is set before the callback runs, so a second call reports nothing, and it is
        // what ends the loop in run.
        ended = true;
        if (output != nullptr) {
            output->stopped(std::move(description));
        }
    }
}

} // namespace tarn::x11
