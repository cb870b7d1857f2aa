// Extend sessions on GNOME on Wayland end to end: tarn-send adds a virtual monitor of the
// receiver's size at scale 2 beside the headless Mutter's own, streams it to tarn-receiver,
// rebuilds it when the receiver turns, puts it back where the user left it, and removes it.

#include <fstream>
#include <string>

#include "integration/gnome/gnome_session_fixture.h"
#include "support/saved_files.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::addedMonitor;
using test::ChildProcess;
using test::GnomeSessionTest;
using test::MonitorWatch;

// The desktop's own monitor and one more of `width` × `height` pixels at scale 2.
auto extendedTo(int width, int height)
{
    return [width, height](const gnome::MutterDisplayState& state) {
        const gnome::MutterMonitor* added = addedMonitor(state);
        return state.monitors.size() == 2 && added != nullptr && added->width == width && added->height == height &&
               added->scale == 2.0;
    };
}

// The receiver decoded the stream of a monitor of `width` × `height` pixels without an error.
void expectStreamedAt(const nlohmann::json& summary, int width, int height, const std::string& transcripts)
{
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["width"], width) << transcripts;
    EXPECT_EQ(summary["height"], height) << transcripts;
    EXPECT_EQ(summary["decodeErrors"], 0) << transcripts;
}

bool onlyTheDesktopsOwn(const gnome::MutterDisplayState& state)
{
    return state.monitors.size() == 1 && state.monitors[0].connector == "Meta-0";
}

TEST_F(GnomeSessionTest, ExtendAddsAMonitorOfTheReceiversSizeAtScaleTwoStreamsItAndRemovesItAfter)
{
    MonitorWatch monitors;
    auto peer = receiver({"--once", "--hello-size", "2388x1668"});
    auto send = sender(peer, "8", {"--mode", "extend"});

    // Mutter adds it at scale 1; the sender then makes it scale 2 and places it.
    const auto extended = monitors.await(extendedTo(2388, 1668));
    ASSERT_TRUE(extended) << send->transcript();
    const gnome::MutterMonitor* added = addedMonitor(*extended);
    // Beside the main monitor, touching it.
    EXPECT_EQ(added->x, test::monitorWidth);
    EXPECT_EQ(added->y, 0);

    const auto summary = finish(*send, peer);
    ASSERT_TRUE(summary.is_object());
    expectStreamedAt(summary, 2388, 1668, transcripts);
    EXPECT_GE(summary.value("decoded", 0), 1) << transcripts;

    // The session is over: the monitor is gone, the main one stays.
    EXPECT_TRUE(monitors.await(onlyTheDesktopsOwn)) << transcripts;
}

TEST_F(GnomeSessionTest, ATurnedReceiverGetsItsMonitorRebuiltUprightAroundTheSameCentre)
{
    MonitorWatch monitors;
    auto peer = receiver({"--once", "--hello-size", "2388x1668", "--send", "at 3 hello rotated"});
    auto send = sender(peer, "10", {"--mode", "extend"});
    const auto landscape = monitors.await(extendedTo(2388, 1668));
    ASSERT_TRUE(landscape) << send->transcript();
    const auto portrait = monitors.await(extendedTo(1668, 2388));
    ASSERT_TRUE(portrait) << send->transcript();

    // In the layout's units (physical pixels, unless Mutter lays monitors out logically): its
    // centre stays where it was, except that it must still touch the main monitor, whose right
    // edge it keeps to.
    const DesktopRect before = landscape->bounds(*addedMonitor(*landscape));
    const DesktopRect mainBefore = landscape->bounds(*landscape->findConnector("Meta-0"));
    const DesktopRect after = portrait->bounds(*addedMonitor(*portrait));
    const DesktopRect main = portrait->bounds(*portrait->findConnector("Meta-0"));
    EXPECT_EQ(after.x - main.x, mainBefore.width) << "right of the main monitor, touching it";
    EXPECT_EQ((after.y - main.y) + after.height / 2, (before.y - mainBefore.y) + before.height / 2)
        << "the same height of its centre beside the main monitor";

    expectStreamedAt(finish(*send, peer), 1668, 2388, transcripts);
    EXPECT_TRUE(monitors.await(onlyTheDesktopsOwn)) << transcripts;
}

TEST_F(GnomeSessionTest, TheMonitorComesBackWhereTheUserLeftIt)
{
    MonitorWatch monitors;
    DesktopRect firstBounds;
    {
        auto peer = receiver({"--once", "--hello-size", "2388x1668"});
        auto send = sender(peer, "3", {"--mode", "extend"});
        const auto first = monitors.await(extendedTo(2388, 1668));
        ASSERT_TRUE(first) << send->transcript();
        firstBounds = first->bounds(*addedMonitor(*first));
        finish(*send, peer);
        ASSERT_TRUE(monitors.await(onlyTheDesktopsOwn)) << transcripts;
    }
    // The first session remembered its place right of the main monitor, in logical pixels; the
    // user has since moved it below the main monitor's left half.
    auto preferences = test::readJsonFile(preferencesFile());
    ASSERT_TRUE(preferences.is_object());
    std::string key;
    for (auto item = preferences.begin(); item != preferences.end(); ++item) {
        if (item.key().starts_with("displayOrigin.")) {
            key = item.key();
        }
    }
    ASSERT_FALSE(key.empty()) << preferences.dump();
    // Its size in the layout's units too.
    EXPECT_EQ(preferences[key], (nlohmann::json{test::monitorWidth, 0, firstBounds.width, firstBounds.height}));
    preferences[key] = nlohmann::json{200, test::monitorHeight, firstBounds.width, firstBounds.height};
    std::ofstream(preferencesFile()) << preferences.dump();

    auto peer = receiver({"--once", "--hello-size", "2388x1668"});
    auto send = sender(peer, "4", {"--mode", "extend"});
    const auto extended = monitors.await([](const gnome::MutterDisplayState& state) {
        const gnome::MutterMonitor* added = addedMonitor(state);
        return extendedTo(2388, 1668)(state) && added->y != 0;
    });
    ASSERT_TRUE(extended) << send->transcript();
    const DesktopRect added = extended->bounds(*addedMonitor(*extended));
    const DesktopRect main = extended->bounds(*extended->findConnector("Meta-0"));
    EXPECT_EQ(added.x - main.x, 200);
    EXPECT_EQ(added.y - main.y, test::monitorHeight);
    finish(*send, peer);
    EXPECT_TRUE(monitors.await(onlyTheDesktopsOwn)) << transcripts;
}

} // namespace
} // namespace tarn
