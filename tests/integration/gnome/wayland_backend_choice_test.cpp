// Which backends a sender picks in a Wayland session without Mutter: none that captures, said in
// one log line, and never X11's, even with an X display named in DISPLAY.

#include <gtest/gtest.h>

#include <signal.h>

#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

TEST(WaylandBackendChoiceTest, AWaylandDesktopWithoutMutterCapturesNothingAndSaysSo)
{
    test::TempFolder folder("tarn-wayland-choice");
    // A session bus without Mutter on it, as on KDE Plasma or a wlroots desktop.
    test::PrivateBus bus(folder.path());
    ASSERT_FALSE(bus.address().empty());
    ChildProcess::Options options{
        .errors = ChildProcess::Errors::toOutput,
        .noInput = true,
        .environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "XDG_SESSION_TYPE=wayland",
                        "WAYLAND_DISPLAY=wayland-7", "DISPLAY=:4091", "XDG_RUNTIME_DIR=" + folder.path().string(),
                        "XDG_CONFIG_HOME=" + (folder / "config").string(),
                        "XDG_STATE_HOME=" + (folder / "state").string()},
    };
    // Nobody listens on port 1: the session only has to be made, which logs the backends.
    ChildProcess send(TARN_SEND_PATH, {"--tcp", "127.0.0.1:1", "--duration", "20"}, options);
    const auto line = send.waitForLine(
        [](const std::string& text) { return text.find("tarn-send: ") != std::string::npos; }, 30s);
    ASSERT_TRUE(line) << send.transcript();
    EXPECT_NE(line->find("no capture: this Wayland desktop has no Mutter screen cast"), std::string::npos) << *line;
    EXPECT_EQ(line->find("X11 capture"), std::string::npos) << *line;
    send.signal(SIGTERM);
    EXPECT_TRUE(send.waitForExit(20s).has_value()) << send.transcript();
    EXPECT_EQ(send.transcript().find("X11 capture"), std::string::npos) << send.transcript();
}

} // namespace
} // namespace tarn
