#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace tarn::test {

// A private X.org server with the dummy video driver: a real X server whose sixteen outputs each
// have a CRTC of their own, only the first connected, the way a graphics card with free
// connectors looks. Started without a virtual terminal or input devices on a display number it
// picks itself, its configuration and log in a folder of its own; stopped by its PID.
class XorgDummy {
public:
    XorgDummy();
    ~XorgDummy();
    XorgDummy(const XorgDummy&) = delete;
    XorgDummy& operator=(const XorgDummy&) = delete;

    // ":N", or empty when the server could not be started (why: startFailure()).
    const std::string& display() const { return name; }
    const std::string& startFailure() const { return failure; }
    void stop();

private:
    TempFolder folder{"tarn-xorg"};
    std::unique_ptr<ChildProcess> server;
    std::string name;
    std::string failure;
};

// Gives the main monitor of `display` a mode of exactly width × height (made with xrandr when
// the server has none) and fits the root window to it. True when that worked.
bool setMainMode(const std::string& display, int width, int height);

} // namespace tarn::test
