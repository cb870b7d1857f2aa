// Mirror mode end to end: tarn-send captures a private X display (Xvfb) showing tarn-motion's test
// picture, encodes it and streams it over loopback to tarn-receiver, which decodes every frame.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include "support/child_process.h"
#include "support/saved_files.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

// A picture as 8-bit luma, which is what the comparisons below look at.
struct Luma {
    int width = 0;
    int height = 0;
    std::vector<double> y;
};

double luma(double r, double g, double b)
{
    return 0.299 * r + 0.587 * g + 0.114 * b;
}

std::optional<Luma> readPng(const std::filesystem::path& path)
{
    const auto saved = test::readPng(path);
    if (!saved) {
        return std::nullopt;
    }
    Luma picture{saved->width, saved->height, {}};
    picture.y.reserve(static_cast<std::size_t>(picture.width) * picture.height);
    for (std::size_t i = 0; i + 2 < saved->rgb.size(); i += 3) {
        picture.y.push_back(luma(saved->rgb[i], saved->rgb[i + 1], saved->rgb[i + 2]));
    }
    return picture;
}

// The root window's pixels, read straight from the X server.
std::optional<Luma> screenshot(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::optional<Luma> picture;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        auto* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, ~0u),
            nullptr);
        if (reply != nullptr && xcb_get_image_data_length(reply) == screen->width_in_pixels * screen->height_in_pixels * 4) {
            const std::uint8_t* bgrx = xcb_get_image_data(reply);
            picture = Luma{screen->width_in_pixels, screen->height_in_pixels, {}};
            for (int i = 0; i < picture->width * picture->height; ++i) {
                picture->y.push_back(luma(bgrx[4 * i + 2], bgrx[4 * i + 1], bgrx[4 * i]));
            }
        }
        std::free(reply);
    }
    xcb_disconnect(connection);
    return picture;
}

double psnr(const Luma& a, const Luma& b)
{
    double squares = 0;
    for (std::size_t i = 0; i < a.y.size(); ++i) {
        const double difference = a.y[i] - b.y[i];
        squares += difference * difference;
    }
    const double mse = squares / static_cast<double>(a.y.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The X display that tarn-send captures and tarn-motion draws on.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(
    new test::XvfbEnvironment(std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24"));

// Only what holds on any machine is checked here; the frame rate and how fast keyframes and
// replays come are figures of bench/session_figures.py, and their rules are timed in virtual
// time by the capture pipeline's and the sender's tests.
class MirrorTest : public ::testing::Test {
protected:

    // Shows the test picture, moving or still, and waits until its first picture is up.
    static std::unique_ptr<ChildProcess> showPicture(bool moving)
    {
        std::vector<std::string> arguments;
        if (!moving) {
            arguments.push_back("--static");
        }
        auto motion = std::make_unique<ChildProcess>(TARN_MOTION_PATH, arguments);
        EXPECT_TRUE(motion->waitForPrefix("motion: ")) << motion->transcript();
        return motion;
    }

    ChildProcess receiver(std::vector<std::string> arguments)
    {
        std::vector<std::string> all{"--listen", "127.0.0.1:0", "--summary-json", (folder / "summary.json").string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return ChildProcess(TARN_RECEIVER_PATH, all);
    }

    // Streams to the receiver for `seconds` and returns the receiver's summary once both ended.
    nlohmann::json stream(ChildProcess& peer, std::vector<std::string> senderArguments, const std::string& seconds)
    {
        const auto port = peer.listeningPort();
        EXPECT_TRUE(port) << peer.transcript();
        if (!port) {
            return {};
        }
        std::vector<std::string> arguments{"--tcp", "127.0.0.1:" + std::to_string(*port), "--duration", seconds};
        arguments.insert(arguments.end(), senderArguments.begin(), senderArguments.end());
        ChildProcess send(TARN_SEND_PATH, arguments);
        EXPECT_EQ(send.waitForExit(30s), 0) << send.transcript();
        EXPECT_EQ(peer.waitForExit(10s), 0) << peer.transcript();
        transcripts = "--- receiver\n" + peer.transcript() + "--- sender\n" + send.transcript();
        return writtenSummary();
    }

    // Streams to the receiver until `done` accepts one of the receiver's lines (waiting up to
    // `limit`), then stops the sender and the receiver by signal and returns the receiver's summary.
    nlohmann::json streamUntil(ChildProcess& peer, const std::function<bool(const std::string&)>& done,
                               std::chrono::seconds limit)
    {
        const auto port = peer.listeningPort();
        EXPECT_TRUE(port) << peer.transcript();
        if (!port) {
            return {};
        }
        // The duration only bounds a run whose signal never comes.
        ChildProcess send(TARN_SEND_PATH, {"--tcp", "127.0.0.1:" + std::to_string(*port), "--duration", "120"});
        const bool reached = peer.waitForLine(done, limit).has_value();
        send.signal(SIGINT);
        EXPECT_EQ(send.waitForExit(30s), 0) << send.transcript();
        peer.signal(SIGINT);
        EXPECT_EQ(peer.waitForExit(10s), 0) << peer.transcript();
        transcripts = "--- receiver\n" + peer.transcript() + "--- sender\n" + send.transcript();
        EXPECT_TRUE(reached) << transcripts;
        return writtenSummary();
    }

    // The summary the receiver wrote at its end.
    nlohmann::json writtenSummary()
    {
        auto summary = test::readJsonFile(folder / "summary.json");
        EXPECT_TRUE(summary.is_object()) << transcripts;
        return summary;
    }

    test::TempFolder temp{"tarn-mirror"};
    std::filesystem::path folder = temp.path();
    std::string transcripts;
};

TEST_F(MirrorTest, MovingScreenDecodesAsHighProfileWithAKeyframeFirstAndOnEachRequest)
{
    auto motion = showPicture(true);
    auto peer = receiver({"--once", "--send", "at 1.5 kf", "--send", "at 2.5 kf"});
    const auto summary = stream(peer, {}, "4");
    ASSERT_TRUE(summary.is_object());

    EXPECT_GE(summary["decoded"].get<int>(), 1) << transcripts;
    EXPECT_EQ(summary["decoded"], summary["video"]) << transcripts;
    EXPECT_EQ(summary["decodeErrors"], 0) << transcripts;
    EXPECT_EQ(summary["errors"], 0) << transcripts;
    EXPECT_EQ(summary["profile"], 100) << transcripts; // High
    EXPECT_EQ(summary["width"], screenWidth);
    EXPECT_EQ(summary["height"], screenHeight);
    EXPECT_EQ(summary["firstVideoKeyframe"], nlohmann::json({true})) << transcripts;
    EXPECT_EQ(summary["keyframeRequests"], 2);
    // An IDR followed each request (the receiver measures how soon; frames already on their way
    // come first).
    EXPECT_EQ(summary["keyframeAnswerMillis"].size(), 2u) << transcripts;
}

TEST_F(MirrorTest, DecodedPictureMatchesTheScreen)
{
    auto motion = showPicture(false);
    auto peer = receiver({"--once", "--save-frames", (folder / "frames").string()});
    const auto summary = stream(peer, {}, "2");
    ASSERT_TRUE(summary.is_object());
    ASSERT_GE(summary["decoded"].get<int>(), 1) << transcripts;

    std::vector<std::filesystem::path> frames;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "frames")) {
        frames.push_back(entry.path());
    }
    ASSERT_FALSE(frames.empty());
    std::sort(frames.begin(), frames.end());
    const auto decoded = readPng(frames.back());
    const auto shown = screenshot(test::XvfbEnvironment::display());
    ASSERT_TRUE(decoded && shown);
    ASSERT_EQ(decoded->width, shown->width);
    ASSERT_EQ(decoded->height, shown->height);
    // A lossy picture of fine, high-contrast text at 18 Mbit/s: well above 30 dB, while a picture
    // that is shifted, scaled, colour-swapped or of another moment falls far below it.
    const double quality = psnr(*decoded, *shown);
    RecordProperty("psnr_y", std::to_string(quality));
    EXPECT_GT(quality, 32.0) << transcripts;
}

TEST_F(MirrorTest, StaticScreenSendsNothingNewButAReconnectReplaysItsLastPicture)
{
    auto motion = showPicture(false);
    // The first connection gets the still screen's picture and then nothing for 2 s, when the
    // receiver closes it; the sender dials again a second later and sends the same picture as
    // soon as the new connection is ready. The run ends once the receiver has decoded that second
    // picture (its per-second report counts the pictures decoded so far).
    auto peer = receiver({"--send", "at 2 close"});
    int connected = 0;
    const auto summary = streamUntil(
        peer,
        [&](const std::string& line) {
            if (line.starts_with("connected: ")) {
                ++connected;
            }
            const auto decoded = line.find(" decoded=");
            return connected >= 2 && line.starts_with("video: ") && decoded != std::string::npos &&
                   std::stoi(line.substr(decoded + 9)) >= 2;
        },
        60s);
    ASSERT_TRUE(summary.is_object());

    ASSERT_EQ(summary["connections"], 2) << transcripts;
    EXPECT_EQ(summary["videoPerConnection"][0], 1) << transcripts; // one picture, then silence
    EXPECT_GE(summary["videoPerConnection"][1].get<int>(), 1) << transcripts;
    EXPECT_EQ(summary["firstVideoKeyframe"], nlohmann::json({true, true})) << transcripts;
    EXPECT_EQ(summary["firstVideoAfterMillis"].size(), 2u) << transcripts;
    EXPECT_EQ(summary["decodeErrors"], 0) << transcripts;
}

TEST_F(MirrorTest, LowerQualitiesScaleThePicture)
{
    struct Case {
        const char* quality;
        int width;
        int height;
    };
    auto motion = showPicture(false);
    for (const Case& c : {Case{"balanced", 1440, 810}, Case{"fast", 960, 540}}) {
        auto peer = receiver({"--once"});
        const auto summary = stream(peer, {"--quality", c.quality}, "1.5");
        ASSERT_TRUE(summary.is_object());
        EXPECT_EQ(summary["width"], c.width) << c.quality << transcripts;
        EXPECT_EQ(summary["height"], c.height) << c.quality << transcripts;
        EXPECT_EQ(summary["decodeErrors"], 0) << c.quality << transcripts;
    }
}

} // namespace
} // namespace tarn
