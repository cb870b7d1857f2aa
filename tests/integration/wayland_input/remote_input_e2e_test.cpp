// A receiver's touch and text through tarn-send into a native Wayland window on a headless
// Mutter: the sender finds GNOME by itself (no X display in its environment) and injects through
// its capture's remote desktop session, and tells the receiver that the tap found a text field.

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/headless_mutter.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

TEST(WaylandRemoteInputEndToEnd, ATouchFocusesTheFieldAndTheTextOfEveryScriptLandsInIt)
{
    test::HeadlessMutter desktop({.accessibility = true});
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    test::TempFolder folder{"tarn-wayland-input-e2e"};

    auto clientOptions = desktop.childOptions({.errors = ChildProcess::Errors::discard, .noInput = true});
    clientOptions.environment.push_back("GDK_BACKEND=wayland");
    ChildProcess client("/usr/bin/python3", {TEXT_FIELD_CLIENT_PATH}, clientOptions);
    ASSERT_TRUE(client.waitForLine([](const std::string& line) { return line == "ready"; }, 60s));

    // A tap on the field (the monitor is 1920 × 1080: 0.1, 0.01 is 192, 10), then the text.
    const std::string text = "Hi 你好 👍🏽 Cafe\u0301";
    ChildProcess receiver(TARN_RECEIVER_PATH,
                          {"--listen", "127.0.0.1:0", "--no-decode", "--once", "--send", "at 3 touch began 0.1 0.01",
                           "--send", "at 3.1 touch ended 0.1 0.01", "--send", "at 5 text-input " + text},
                          {.noInput = true});
    const auto port = receiver.listeningPort();
    ASSERT_TRUE(port) << receiver.transcript();
    auto sendOptions = desktop.childOptions({.errors = ChildProcess::Errors::toOutput, .noInput = true});
    sendOptions.environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    sendOptions.environment.push_back("XDG_STATE_HOME=" + (folder / "state").string());
    sendOptions.environment.push_back("GSETTINGS_BACKEND=memory");
    ChildProcess send(TARN_SEND_PATH, {"--tcp", "127.0.0.1:" + std::to_string(*port), "--duration", "10"},
                      sendOptions);

    EXPECT_TRUE(client.waitForLine([](const std::string& line) { return line == "press 192 10"; }, 60s))
        << client.transcript() << send.transcript();
    EXPECT_TRUE(client.waitForLine([](const std::string& line) { return line == "release 192 10"; }, 30s));
    const std::string typed = "text \"Hi \\u4f60\\u597d \\ud83d\\udc4d\\ud83c\\udffd Cafe\\u0301\"";
    EXPECT_TRUE(client.waitForLine([&](const std::string& line) { return line == typed; }, 60s))
        << client.transcript() << send.transcript();

    EXPECT_EQ(send.waitForExit(60s), 0) << send.transcript();
    EXPECT_EQ(receiver.waitForExit(20s), 0) << receiver.transcript();
    const std::string focus = R"(recv: {"type":"input-focus","editable":true})";
    EXPECT_NE(receiver.transcript().find(focus), std::string::npos) << receiver.transcript();
    client.stop(SIGTERM);
    EXPECT_TRUE(desktop.stop()) << desktop.transcript();
}

} // namespace
} // namespace tarn
