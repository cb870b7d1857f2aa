#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tarn-receiver/picture_view.h"

namespace tarn::receiver {

// A monitor's size in device pixels.
struct MonitorPixels {
    int width = 0;
    int height = 0;
    bool operator==(const MonitorPixels&) const = default;
};

// The Qt application and its one window around a PictureView, for tarn-receiver's --window.
// Make it, run exec and destroy it on the main thread; pictureReady and quit may be called
// from any thread while it exists.
class ReceiverWindow {
public:
    // `argc` and `argv` must outlive the window (Qt keeps them); `mailbox` too. With `fullScreen`
    // the window fills the monitor it is on and hides the pointer there (fillMonitor).
    ReceiverWindow(int& argc, char** argv, PictureMailbox& mailbox, PictureView::Touch touch,
                   PictureView::Scroll scroll, const std::string& title, bool fullScreen = false);
    ~ReceiverWindow();
    ReceiverWindow(const ReceiverWindow&) = delete;
    ReceiverWindow& operator=(const ReceiverWindow&) = delete;

    // The monitor's size in pixels when the window fills it; nothing otherwise.
    std::optional<MonitorPixels> monitor() const { return filled; }
    // Shows the window and runs the event loop until quit or until the window is closed.
    int exec();
    // A new picture is in the mailbox: the view repaints on its own thread.
    void pictureReady();
    void quit();

    // Where the window's keys go (called on the GUI thread); set before exec.
    void setKeyboard(PictureView::Keyboard keyboard);
    // A control message from the sender (its type and JSON text), any thread: "cursor" and
    // "cursorImg" move and draw the sender's cursor over the picture, "input-focus" shows a hint.
    void senderSaid(const std::string& type, const std::string& text);

private:
    struct Qt;
    std::unique_ptr<Qt> qt;
    std::optional<MonitorPixels> filled;
};

// Places `view` over the whole of the monitor it is on (the primary one before it is shown),
// without a frame, and hides the pointer over it: a window that is an extra screen. Answers that
// monitor's size in device pixels. Call before showing the view full screen.
MonitorPixels fillMonitor(QWidget& view);

// Whether a display server is named in the environment ($DISPLAY, or $WAYLAND_DISPLAY).
bool displayAvailable();

} // namespace tarn::receiver
