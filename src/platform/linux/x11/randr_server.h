#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/x11/randr_layout.h"

namespace tarn::x11 {

// Owning handles for what libXrandr hands out.
struct ResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct CrtcInfoFree {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
struct OutputInfoFree {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
using ScreenResources = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcInfoFree>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputInfoFree>;

// One RandR 1.5 monitor as listed.
struct MonitorEntry {
    Atom name = 0;
    std::string nameText;
    Rect rect;
    bool primary = false;
    bool automatic = false;
    std::vector<RROutput> outputs;
};

// One CRTC that shows something.
struct ActiveCrtc {
    RRCrtc crtc = 0;
    RRMode mode = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
    Rect rect;
};

// An Xlib connection to the display server for changing its RandR configuration, with the
// server's errors caught instead of ending the process. Shared by the virtual displays of one
// program; whoever calls it holds `lock` for the whole of a transaction (it may be taken again inside).
class RandrServer {
public:
    // Why there is no server to work with: the display cannot be opened, or it has no RandR 1.5.
    struct OpenFailure {
        bool displayOpened = false; // the display answered, but without RandR 1.5
        std::string reason;         // a sentence for the log
    };
    static tl::expected<std::shared_ptr<RandrServer>, OpenFailure> open(const char* displayName);
    ~RandrServer();
    RandrServer(const RandrServer&) = delete;
    RandrServer& operator=(const RandrServer&) = delete;

    std::recursive_mutex lock;

    Display* display() const { return connection; }
    Window root() const { return rootWindow; }

    // Waits until the server has handled everything sent; the first error since the last call
    // (0 when none).
    int sync();

    ScreenResources resources() const;
    CrtcInfo crtcInfo(XRRScreenResources& resources, RRCrtc crtc) const;
    OutputInfo outputInfo(XRRScreenResources& resources, RROutput output) const;
    std::vector<ActiveCrtc> activeCrtcs(XRRScreenResources& resources) const;
    std::vector<MonitorEntry> monitors() const;
    // The main monitor: the primary one, else the first the server made for an output.
    std::optional<MonitorEntry> mainMonitor() const;
    // The mode of that name, or 0.
    RRMode findMode(XRRScreenResources& resources, const std::string& name) const;
    std::string modeName(XRRScreenResources& resources, RRMode mode) const;

    Atom atom(const std::string& name) const;
    std::string atomName(Atom atom) const;

    // The root window's size now.
    struct ScreenSize {
        int width = 0;
        int height = 0;
    };
    ScreenSize screenSize() const;
    // The largest root window the server allows.
    ScreenSize maximumScreenSize() const;
    // Resizes the root window, keeping the pixel density the server reports.
    void setScreenSize(int width, int height);
    // Shows `mode` on `crtc` at (x, y) for `outputs` (a mode of 0 turns the CRTC off).
    void setCrtc(RRCrtc crtc, int x, int y, RRMode mode, Rotation rotation, std::vector<RROutput> outputs);
    void setMonitor(const std::string& name, const Rect& rect, int widthMillimetres, int heightMillimetres,
                    bool primary, std::vector<RROutput> outputs);
    void deleteMonitor(Atom name);

    // Latin-1 text properties of the root window, where the program notes what it owns on the server.
    void setRootText(const std::string& property, const std::string& value);
    std::optional<std::string> rootText(Atom property) const;
    void deleteRootProperty(Atom property);
    std::vector<Atom> rootProperties() const;

private:
    RandrServer(Display* connection, Window root);
    Display* connection;
    Window rootWindow;
};

} // namespace tarn::x11
