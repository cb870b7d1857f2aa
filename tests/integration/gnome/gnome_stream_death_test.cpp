// What a Wayland mirror session does when the desktop's services die under it: the stream stops
// with a reason, the sender survives and ends cleanly when asked to.

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <ostream>
#include <string>

#include "support/child_process.h"
#include "support/headless_mutter.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// One way to break the desktop, as a label and the action that does it. The label is also the
// suffix of the generated test's name, so it has to be unique and made of letters, digits or
// underscores.
struct Death {
    const char* who;
    std::function<void(test::HeadlessMutter&)> kill;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would print the
// struct's raw bytes.
void PrintTo(const Death& death, std::ostream* out) { *out << death.who; }

class GnomeStreamDeathTest : public ::testing::TestWithParam<Death> {};

TEST_P(GnomeStreamDeathTest, StopsTheStreamWithAReasonAndExitsCleanly)
{
    test::HeadlessMutter desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    ChildProcess peer(TARN_RECEIVER_PATH, {"--listen", "127.0.0.1:0", "--duration", "30"},
                      ChildProcess::Options{.noInput = true});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port) << peer.transcript();
    test::TempFolder home{"tarn-gnome-death"};
    // Errors go into the same output as everything else, because the waits below search that
    // output for the sender's log lines.
    auto options = desktop.childOptions({.errors = ChildProcess::Errors::toOutput, .noInput = true});
    options.environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    options.environment.push_back("XDG_STATE_HOME=" + (home / "state").string());
    ChildProcess send(TARN_SEND_PATH, {"--tcp", "127.0.0.1:" + std::to_string(*port)}, options);
    ASSERT_TRUE(send.waitForLine([](const std::string& line) { return line.find("capture started") != std::string::npos; }, 60s))
        << send.transcript();
    // The first picture is through: the stream is live.
    ASSERT_TRUE(peer.waitForLine([](const std::string& line) { return line.starts_with("video:") && line.find("decoded=0") == std::string::npos; }, 30s))
        << peer.transcript();

    GetParam().kill(desktop);
    const auto stopped = send.waitForLine(
        [](const std::string& line) { return line.find("stream stopped with error: ") != std::string::npos; }, 30s);
    // Expected, not asserted: when no such line comes, the checks of a clean end still run, and
    // value_or records an empty reason.
    EXPECT_TRUE(stopped) << GetParam().who << "\n" << send.transcript();
    RecordProperty("reason", stopped.value_or(""));

    // Still alive, and it ends as asked, neither hanging nor crashing.
    EXPECT_TRUE(send.running()) << send.transcript();
    // Exit code 0 needs the sender to handle the signal, whose default action would kill it. The
    // receiver is signalled only afterwards, so its going away cannot be what ends the sender.
    send.signal(SIGTERM);
    EXPECT_EQ(send.waitForExit(30s), 0) << send.transcript();
    peer.signal(SIGTERM);
    EXPECT_EQ(peer.waitForExit(20s), 0) << peer.transcript();
}

// Gives readable names, such as
// Services/GnomeStreamDeathTest.StopsTheStreamWithAReasonAndExitsCleanly/PipeWire, in place of an
// index.
std::string nameOf(const ::testing::TestParamInfo<Death>& death) { return death.param.who; }

INSTANTIATE_TEST_SUITE_P(Services, GnomeStreamDeathTest,
                         ::testing::Values(Death{"Mutter", [](test::HeadlessMutter& d) { d.killMutter(); }},
                                           Death{"PipeWire", [](test::HeadlessMutter& d) { d.killPipeWire(); }}),
                         nameOf);

} // namespace
} // namespace tarn
