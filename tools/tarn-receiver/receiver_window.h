#pragma once

#include <memory>
#include <string>

#include "tarn-receiver/picture_view.h"

namespace tarn::receiver {

// The Qt application and its one window around a PictureView, for tarn-receiver's --window.
// Make it, run exec and destroy it on the main thread; pictureReady and quit may be called
// from any thread while it exists.
class ReceiverWindow {
public:
    // `argc` and `argv` must outlive the window (Qt keeps them); `mailbox` too.
    ReceiverWindow(int& argc, char** argv, PictureMailbox& mailbox, PictureView::Touch touch,
                   PictureView::Scroll scroll, const std::string& title);
    ~ReceiverWindow();
    ReceiverWindow(const ReceiverWindow&) = delete;
    ReceiverWindow& operator=(const ReceiverWindow&) = delete;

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
};

// Whether a display server is named in the environment ($DISPLAY, or $WAYLAND_DISPLAY).
bool displayAvailable();

} // namespace tarn::receiver
