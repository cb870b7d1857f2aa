/*
 * Wraps one Xlib connection so that RandR, atom and root window property requests take and return
 * owned C++ values. open() accepts only a server with RandR 1.5 or later and registers the
 * connection with an error trap shared by the whole process. Xlib queues many requests and learns
 * of their errors later, so a caller makes its changes first and then calls sync(), which waits
 * for the server and gives the first error of the batch. Queries can leave an error for the next
 * sync() too. The destructor unregisters the connection just before closing it.
 */
#include "platform/linux/x11/randr_server.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include <X11/Xatom.h>

namespace tarn::x11 {

namespace {

// Xlib reports a server's errors to one handler for the whole process, and its default handler
// ends the process. Errors on our connections are kept for sync(); others go to the handler that
// was there before.
struct ErrorTrap {
    std::mutex lock;
    // A connection is ours for as long as it has an entry here; the value is its first unreported
    // error code, 0 for none.
    std::map<Display*, int> firstErrors;
    XErrorHandler previous = nullptr;
    bool installed = false;
};

ErrorTrap& errorTrap()
{
    static ErrorTrap trap;
    return trap;
}

int trapError(Display* display, XErrorEvent* event)
{
    ErrorTrap& trap = errorTrap();
    XErrorHandler previous = nullptr;
    {
        // Held only for the lookup. The previous handler is called after the lock is released,
        // because it is foreign code and may, like Xlib's default one, never return.
        std::lock_guard guard(trap.lock);
        auto found = trap.firstErrors.find(display);
        if (found != trap.firstErrors.end()) {
            // A later error often just follows from the first, so the first is kept: codes 8 then
            // 3 leave 8 for sync().
            if (found->second == 0) {
                found->second = event->error_code;
            }
            return 0;
        }
        previous = trap.previous;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

void watchErrors(Display* display)
{
    ErrorTrap& trap = errorTrap();
    std::lock_guard guard(trap.lock);
    // Installed once only: a second XSetErrorHandler would hand back trapError itself as the
    // previous handler, and an error on a foreign connection would then call it without end.
    if (!trap.installed) {
        trap.previous = XSetErrorHandler(trapError);
        trap.installed = true;
    }
    trap.firstErrors[display] = 0;
}

void unwatchErrors(Display* display)
{
    ErrorTrap& trap = errorTrap();
    std::lock_guard guard(trap.lock);
    trap.firstErrors.erase(display);
}

} // namespace

tl::expected<std::shared_ptr<RandrServer>, RandrServer::OpenFailure> RandrServer::open(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        return tl::unexpected(OpenFailure{false, "the X display cannot be opened"});
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) == 0 || XRRQueryVersion(display, &major, &minor) == 0) {
        XCloseDisplay(display);
        return tl::unexpected(
            OpenFailure{true, "the X server has no RandR extension, and extending needs RandR 1.5 or later"});
    }
    if (major < 1 || (major == 1 && minor < 5)) {
        XCloseDisplay(display);
        return tl::unexpected(OpenFailure{true, fmt::format("the X server offers RandR {}.{}, and extending needs "
                                                            "RandR 1.5 or later (its monitors)",
                                                            major, minor)});
    }
    watchErrors(display);
    return std::shared_ptr<RandrServer>(new RandrServer(display, DefaultRootWindow(display)));
}

RandrServer::RandrServer(Display* connection, Window root) : connection(connection), rootWindow(root) {}

RandrServer::~RandrServer()
{
    // Brings in errors still under way while the trap knows the connection; after unwatchErrors()
    // they would go to the previous handler, which may end the process.
    XSync(connection, False);
    unwatchErrors(connection);
    XCloseDisplay(connection);
}

int RandrServer::sync()
{
    // Must come before the guard: XSync may run trapError on this very thread, which takes the
    // same lock, and a std::mutex held here would deadlock.
    XSync(connection, False);
    ErrorTrap& trap = errorTrap();
    std::lock_guard guard(trap.lock);
    return std::exchange(trap.firstErrors[connection], 0);
}

ScreenResources RandrServer::resources() const
{
    // Asks for the configuration the server already holds; XRRGetScreenResources would make it
    // probe the outputs again, which can be slow. The handle is empty when the request fails.
    return ScreenResources(XRRGetScreenResourcesCurrent(connection, rootWindow));
}

CrtcInfo RandrServer::crtcInfo(XRRScreenResources& resources, RRCrtc crtc) const
{
    return CrtcInfo(XRRGetCrtcInfo(connection, &resources, crtc));
}

OutputInfo RandrServer::outputInfo(XRRScreenResources& resources, RROutput output) const
{
    return OutputInfo(XRRGetOutputInfo(connection, &resources, output));
}

std::vector<ActiveCrtc> RandrServer::activeCrtcs(XRRScreenResources& resources) const
{
    std::vector<ActiveCrtc> active;
    for (int i = 0; i < resources.ncrtc; ++i) {
        CrtcInfo info = crtcInfo(resources, resources.crtcs[i]);
        if (!info || info->mode == None) {
            continue;
        }
        active.push_back({resources.crtcs[i], info->mode, info->rotation,
                          std::vector<RROutput>(info->outputs, info->outputs + info->noutput),
                          {info->x, info->y, static_cast<int>(info->width), static_cast<int>(info->height)}});
    }
    return active;
}

std::vector<MonitorEntry> RandrServer::monitors() const
{
    std::vector<MonitorEntry> entries;
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(connection, rootWindow, True, &count);
    for (int i = 0; list != nullptr && i < count; ++i) {
        const XRRMonitorInfo& info = list[i];
        entries.push_back({info.name, atomName(info.name), {info.x, info.y, info.width, info.height},
                           info.primary != 0, info.automatic != 0,
                           std::vector<RROutput>(info.outputs, info.outputs + info.noutput)});
    }
    if (list != nullptr) {
        XRRFreeMonitors(list);
    }
    return entries;
}

std::optional<MonitorEntry> RandrServer::mainMonitor() const
{
    const std::vector<MonitorEntry> all = monitors();
    // One pass per flag, so a primary monitor wins wherever it is listed: with an automatic A
    // before a primary B the answer is B, and A only when nothing is primary.
    for (const auto wanted : {&MonitorEntry::primary, &MonitorEntry::automatic}) {
        const auto found = std::find_if(all.begin(), all.end(), [&](const MonitorEntry& m) { return m.*wanted; });
        if (found != all.end()) {
            return *found;
        }
    }
    return all.empty() ? std::nullopt : std::optional<MonitorEntry>(all.front());
}

RRMode RandrServer::findMode(XRRScreenResources& resources, const std::string& name) const
{
    for (int i = 0; i < resources.nmode; ++i) {
        const XRRModeInfo& mode = resources.modes[i];
        if (std::string(mode.name, mode.nameLength) == name) {
            return mode.id;
        }
    }
    return None;
}

std::string RandrServer::modeName(XRRScreenResources& resources, RRMode mode) const
{
    for (int i = 0; i < resources.nmode; ++i) {
        if (resources.modes[i].id == mode) {
            return std::string(resources.modes[i].name, resources.modes[i].nameLength);
        }
    }
    return {};
}

Atom RandrServer::atom(const std::string& name) const
{
    return XInternAtom(connection, name.c_str(), False);
}

std::string RandrServer::atomName(Atom atom) const
{
    // An unknown atom gives null here and leaves an error for the next sync(); the caller sees an
    // empty text.
    char* name = XGetAtomName(connection, atom);
    std::string text = name != nullptr ? name : "";
    if (name != nullptr) {
        XFree(name);
    }
    return text;
}

RandrServer::ScreenSize RandrServer::screenSize() const
{
    // Xlib's copy of the screen's size is only as new as the last event it read: ask the server.
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    XGetGeometry(connection, rootWindow, &root, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
}

RandrServer::ScreenSize RandrServer::maximumScreenSize() const
{
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    XRRGetScreenSizeRange(connection, rootWindow, &minWidth, &minHeight, &maxWidth, &maxHeight);
    return {maxWidth, maxHeight};
}

void RandrServer::setScreenSize(int width, int height)
{
    // Xlib's copy of the screen's millimetres and pixels may be old, but it still gives the density.
    const int screen = DefaultScreen(connection);
    // Scales in proportion: if 1920 pixels were known as 508 mm, 3840 pixels become 1016 mm. The
    // fallback is 25.4 mm per 96 pixels in whole numbers, so 960 pixels become 254 mm. std::max
    // keeps a tiny size from rounding down to 0.
    const auto millimetres = [](int pixels, int knownMillimetres, int knownPixels) {
        // 96 dpi when the server says nothing useful.
        return knownMillimetres > 0 && knownPixels > 0 ? std::max(1, pixels * knownMillimetres / knownPixels)
                                                       : std::max(1, pixels * 254 / 960);
    };
    XRRSetScreenSize(connection, rootWindow, width, height,
                     millimetres(width, DisplayWidthMM(connection, screen), DisplayWidth(connection, screen)),
                     millimetres(height, DisplayHeightMM(connection, screen), DisplayHeight(connection, screen)));
}

// The protocol wants no outputs with a mode of None and at least one with a real mode.
void RandrServer::setCrtc(RRCrtc crtc, int x, int y, RRMode mode, Rotation rotation, std::vector<RROutput> outputs)
{
    // Read anew each time because the request carries the configuration's timestamp from here, and
    // the server turns down a change based on an outdated one.
    ScreenResources current = resources();
    if (!current) {
        return;
    }
    XRRSetCrtcConfig(connection, current.get(), crtc, CurrentTime, x, y, mode, rotation,
                     outputs.empty() ? nullptr : outputs.data(), static_cast<int>(outputs.size()));
}

void RandrServer::setMonitor(const std::string& name, const Rect& rect, int widthMillimetres, int heightMillimetres,
                             bool primary, std::vector<RROutput> outputs)
{
    // Allocates the structure together with room for this many outputs, so the copy below fits and
    // one XRRFreeMonitors frees it all.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(connection, static_cast<int>(outputs.size()));
    monitor->name = atom(name);
    monitor->primary = primary ? True : False;
    // Marks the monitor as defined by a client; mainMonitor() thus prefers the server's own ones
    // when none is primary.
    monitor->automatic = False;
    monitor->x = rect.x;
    monitor->y = rect.y;
    monitor->width = rect.width;
    monitor->height = rect.height;
    monitor->mwidth = widthMillimetres;
    monitor->mheight = heightMillimetres;
    std::copy(outputs.begin(), outputs.end(), monitor->outputs);
    XRRSetMonitor(connection, rootWindow, monitor);
    XRRFreeMonitors(monitor);
}

void RandrServer::deleteMonitor(Atom name)
{
    XRRDeleteMonitor(connection, rootWindow, name);
}

void RandrServer::setRootText(const std::string& property, const std::string& value)
{
    // The 8 is the bits per element, so the length is in bytes; an earlier value is replaced.
    XChangeProperty(connection, rootWindow, atom(property), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

std::optional<std::string> RandrServer::rootText(Atom property) const
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // Names of monitors are short: 4096 bytes is plenty.
    const int status = XGetWindowProperty(connection, rootWindow, property, 0, 1024, False, AnyPropertyType, &type,
                                          &format, &count, &left, &data);
    std::optional<std::string> text;
    // The request above counts in units of 32 bits: 1024 of them are 4096 bytes, and longer text
    // is cut there. A missing property comes back with format 0 and gives none, an empty one gives
    // an empty string.
    if (status == Success && data != nullptr && format == 8) {
        text = std::string(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return text;
}

void RandrServer::deleteRootProperty(Atom property)
{
    XDeleteProperty(connection, rootWindow, property);
}

std::vector<Atom> RandrServer::rootProperties() const
{
    int count = 0;
    Atom* list = XListProperties(connection, rootWindow, &count);
    std::vector<Atom> properties(list, list + (list != nullptr ? count : 0));
    if (list != nullptr) {
        XFree(list);
    }
    return properties;
}

} // namespace tarn::x11
