/*
 * Opens X displays and finds out which monitors they have. listMonitors asks the server and falls
 * back to the root window as a single monitor, and the lookups then search the list it returned.
 * MonitorCache keeps such a list between questions and drops it when note sees an event that can
 * change the layout. It depends on its owner passing on the connection's events before asking;
 * otherwise it answers from the old list.
 */
#include "platform/linux/x11/x11_monitors.h"

#include <algorithm>

#include <xcb/randr.h>

#include "platform/linux/x11/xcb_handles.h"

namespace tarn::x11 {

XcbConnection connectTo(const char* displayName, xcb_screen_t** screen)
{
    int screenNumber = 0;
    // xcb_connect returns a connection object even on failure, so the error state has to be
    // checked instead of null, and the handle disconnects it in both cases.
    XcbConnection connection(xcb_connect(displayName, &screenNumber));
    if (xcb_connection_has_error(connection.get()) != 0) {
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Steps to the screen that the display name selects: for ":0.1" the number is 1 and the loop
    // advances once. If the server has fewer screens, `rem` reaches 0 and the display counts as
    // unusable. `*screen` is written only on success.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return nullptr;
    }
    *screen = screens.data;
    return connection;
}

bool hasRandrMonitors(xcb_connection_t* connection)
{
    // The extension data is owned and cached by libxcb, so it must not be freed.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_randr_id);
    if (extension == nullptr || extension->present == 0) {
        return false;
    }
    auto version = waitReply(xcb_randr_query_version_reply, connection, xcb_randr_query_version(connection, 1, 5));
    // Compares the major version first, so 1.5 and 2.0 pass while 1.4 does not.
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
}

std::optional<std::vector<Monitor>> listMonitors(xcb_connection_t* connection, const xcb_screen_t& screen)
{
    std::vector<Monitor> monitors;
    if (hasRandrMonitors(connection)) {
        // The last argument asks for active monitors only.
        auto reply = waitReply(xcb_randr_get_monitors_reply, connection,
                               xcb_randr_get_monitors(connection, screen.root, 1));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t& info = *it.data;
                // An empty rectangle has nothing to capture.
                if (info.width == 0 || info.height == 0) {
                    continue;
                }
                monitors.push_back({.id = info.name, .x = info.x, .y = info.y, .width = info.width,
                                    .height = info.height, .primary = info.primary != 0, .automatic = info.automatic != 0});
            }
        }
    }
    // Checked before the fallback, because a connection that broke also leaves the list empty and
    // must not pass for a server with a single root-sized monitor.
    if (xcb_connection_has_error(connection) != 0) {
        return std::nullopt;
    }
    if (monitors.empty()) {
        monitors.push_back({.id = screen.root, .width = screen.width_in_pixels, .height = screen.height_in_pixels,
                            .primary = true, .automatic = true});
    }
    return monitors;
}

const Monitor* mainMonitor(const std::vector<Monitor>& monitors)
{
    // Searches the whole list for a primary monitor before it looks for an automatic one. With a
    // client-set monitor first and an automatic one second, neither primary, the second is
    // returned. The result points into `monitors` and is valid only as long as that list.
    for (const auto wanted : {&Monitor::primary, &Monitor::automatic}) {
        const auto found = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) { return m.*wanted; });
        if (found != monitors.end()) {
            return &*found;
        }
    }
    return monitors.empty() ? nullptr : &monitors.front();
}

const Monitor* findMonitor(const std::vector<Monitor>& monitors, std::uint32_t id)
{
    const auto found = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) { return m.id == id; });
    return found == monitors.end() ? nullptr : &*found;
}

std::optional<Monitor> monitorWithID(xcb_connection_t* connection, const xcb_screen_t& screen, std::uint32_t id)
{
    const auto monitors = listMonitors(connection, screen);
    const Monitor* monitor = monitors ? findMonitor(*monitors, id) : nullptr;
    // Returns a copy, since the list ends with this call.
    return monitor != nullptr ? std::optional(*monitor) : std::nullopt;
}

// Selects the events before anything is listed, so a change that comes after the first listing is
// announced and not missed.
MonitorCache::MonitorCache(xcb_connection_t* connection, const xcb_screen_t& screen)
    : connection(connection), screen(screen)
{
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr != nullptr && randr->present != 0) {
        randrFirstEvent = randr->first_event;
        xcb_randr_select_input(connection, screen.root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    // Added to what the connection already selected on the root window, not instead of it.
    auto attributes = waitReply(xcb_get_window_attributes_reply, connection,
                                xcb_get_window_attributes(connection, screen.root));
    // Setting the event mask replaces this client's earlier one, so the current mask is read back
    // and extended.
    const std::uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen.root, XCB_CW_EVENT_MASK, &mask);
    // Nothing here waits for a reply after the last request, so without the flush it could stay in
    // the output buffer.
    xcb_flush(connection);
}

bool MonitorCache::note(const xcb_generic_event_t& event)
{
    // The top bit marks events sent by another client with SendEvent; it is masked off to compare
    // the bare type.
    const std::uint8_t type = event.response_type & 0x7f;
    const bool rootConfigured = type == XCB_CONFIGURE_NOTIFY &&
                                reinterpret_cast<const xcb_configure_notify_event_t&>(event).window == screen.root;
    // Extension events are numbered from a base the server assigns. With a base of 89, a screen
    // change is 89 and the other RandR notifications are 90.
    const bool randrChanged = randrFirstEvent != 0 && (type == randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                                       type == randrFirstEvent + XCB_RANDR_NOTIFY);
    if (rootConfigured || randrChanged) {
        // Only drops the list; the next monitorWithID fetches it, so a burst of events costs one
        // listing.
        monitors.reset();
        return true;
    }
    return false;
}

std::optional<Monitor> MonitorCache::monitorWithID(std::uint32_t id)
{
    if (!monitors) {
        // When the listing fails, `monitors` stays empty and the next call asks again.
        monitors = listMonitors(connection, screen);
    }
    const Monitor* monitor = monitors ? findMonitor(*monitors, id) : nullptr;
    return monitor != nullptr ? std::optional(*monitor) : std::nullopt;
}

} // namespace tarn::x11
