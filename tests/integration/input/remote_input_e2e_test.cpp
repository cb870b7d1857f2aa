// A receiver's touches and text through tarn-send into the X display, and the cursor coming back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "button_recorder.h"
#include "support/child_process.h"
#include "support/saved_files.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;

TEST(RemoteInputEndToEnd, TouchesFromTarnReceiverLandOnTheDesktopAndTheCursorComesBack)
{
    test::TempFolder folder{"tarn-input-e2e"};
    // Made before the sender starts, so the window is already up when the first touch arrives.
    test::ButtonRecorder recorder;
    const auto summaryPath = (folder / "summary.json").string();
    test::ChildProcess receiver(TARN_RECEIVER_PATH,
                                {"--listen", "127.0.0.1:0", "--no-decode", "--once", "--summary-json", summaryPath,
                                 "--send", "at 1 touch began 0.25 0.5", "--send", "at 1.1 touch moved 0.5 0.5",
                                 "--send", "at 1.2 touch ended 0.75 0.25", "--send", "at 1.3 scroll 0 40"});
    const auto port = receiver.listeningPort();
    ASSERT_TRUE(port) << receiver.transcript();
    test::ChildProcess send(TARN_SEND_PATH, {"--tcp", "127.0.0.1:" + std::to_string(*port), "--duration", "3"},
                            {.environment = {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                                             "XDG_STATE_HOME=" + (folder / "state").string()}});

    // Touches are fractions of the screen, here 1280 by 800: 0.25 and 0.5 give 320,400, and 0.75
    // and 0.25 give 960,200. The move in between changes no button and leaves no entry. The scroll
    // arrives as one click of button 4, X's wheel up, where the pointer was left.
    EXPECT_THAT(recorder.buttons(4, std::chrono::seconds(10)),
                ElementsAre("press 1 at 320,400", "release 1 at 960,200", "press 4 at 960,200",
                            "release 4 at 960,200"));
    EXPECT_EQ(send.waitForExit(std::chrono::seconds(30)), 0) << send.transcript();
    EXPECT_EQ(receiver.waitForExit(std::chrono::seconds(10)), 0) << receiver.transcript();

    // Read only once the receiver has exited, so the file is no longer being written.
    const auto summary = test::readJsonFile(summaryPath);
    ASSERT_TRUE(summary.is_object()) << receiver.transcript();
    // A message type missing from the counts reads as 0 and fails the comparison with the summary
    // printed.
    EXPECT_GE(summary["controlTypes"].value("cursor", 0), 1) << summary.dump();
    EXPECT_GE(summary["controlTypes"].value("cursorImg", 0), 1) << summary.dump();
}

} // namespace
} // namespace tarn
