/*
 * Checks how a sender dials over USB, using a fake dialer that records each call and answers when
 * the test says so. Calls are numbered from 0 in the order they were made, so a test can answer an
 * old dial after a newer one exists. The cases cover failed dials with their status and redial,
 * tunnels that are usable at once, and late answers or failures that must not disturb the current
 * connection. Each answer is followed by run(), which lets the sender handle it before the checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/session/sender_fixture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using testing::PrintTo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class UsbLifecycle : public SenderFixture {
protected:
    // The tunnel is established before it is handed over, so the sender gets a connection that
    // needs no further ready event.
    std::shared_ptr<FakeConnection> tunnel()
    {
        auto made = std::make_shared<FakeConnection>(*sessionQueue, UnixPath{"/var/run/usbmuxd"}, std::nullopt);
        made->establish();
        return made;
    }
};

struct UsbDialFailure {
    const char* name;
    UsbmuxDialer::Failure failure;
    // Chooses between two statuses for the same refusal: a sleeping device is said to reconnect
    // when it wakes, otherwise the user is asked to open the app.
    bool awaitingWake;
    const char* status;
    const char* line; // or null
};

class UsbDialFailures : public UsbLifecycle, public ::testing::WithParamInterface<UsbDialFailure> {};

TEST_P(UsbDialFailures, PostTheirStatusAndRedialOneSecondLater)
{
    const UsbDialFailure& c = GetParam();
    make(usbTransport(), CaptureMode::mirror, c.awaitingWake);
    start();
    // Drops what start() itself recorded, so that the checks below see the effects of the failure
    // alone.
    clearRecords();
    ASSERT_EQ(usbmux->calls.size(), 1u);
    EXPECT_EQ(usbmux->calls[0].udid, std::nullopt);
    EXPECT_EQ(usbmux->calls[0].port, 7000);
    usbmux->fail(0, c.failure);
    run();
    EXPECT_THAT(statuses, ElementsAre(c.status));
    // A null line means that nothing at all may be logged; being refused or finding no device is
    // reported through the status only.
    EXPECT_EQ(logLines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    // Pins the redial delay from both sides: no new call after 999ms, and one at exactly 1000ms.
    advance(999ms);
    EXPECT_EQ(usbmux->calls.size(), 1u);
    advance(1ms);
    EXPECT_EQ(usbmux->calls.size(), 2u);
}

using Failure = UsbmuxDialer::Failure;
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, UsbDialFailures,
    ::testing::Values(
        UsbDialFailure{"Refused", Failure::refused(), false, "已找到设备，请在设备上打开 Tarn Display…", nullptr},
        UsbDialFailure{"RefusedWhileAsleep", Failure::refused(), true, "Pad is asleep — reconnects when it wakes…",
                       nullptr},
        UsbDialFailure{"NoDevice", Failure::noDevice(), false, "Waiting for a USB device — plug in the iPhone or iPad…",
                       nullptr},
        UsbDialFailure{"Other", Failure::other("usbmuxd result 5"), false, "USB connection failed: usbmuxd result 5",
                       "usb dial failed: usbmuxd result 5"}),
    CaseName());

TEST_F(UsbLifecycle, WithoutAUsbmuxdClientEveryDialFailsAsNotAvailable)
{
    withUsbmux = false;
    make(usbTransport());
    start();
    // Dials happen at 0s and 1s, and the next is not due until 2s, so two failures are expected.
    // Both are posted and logged, even though the text is the same.
    advance(1500ms);
    EXPECT_THAT(statuses, ElementsAre("USB connection failed: usbmuxd client not available yet",
                                      "USB connection failed: usbmuxd client not available yet"));
    EXPECT_EQ(logCount("usb dial failed: usbmuxd client not available yet"), 2);
}

TEST_F(UsbLifecycle, EstablishedTunnelIsReadyAtOnce)
{
    make(usbTransport());
    start();
    auto link = tunnel();
    usbmux->succeed(0, link);
    run();
    EXPECT_THAT(statuses, ElementsAre("Connected to Pad"));
    link->deliverMessage(R"({"type":"ping","t":7})");
    run();
    EXPECT_EQ(link->sentMessages().size(), 1u) << "the receive loop runs on the tunnel";
}

// An action that makes the first dial obsolete while its answer is still outstanding.
struct StaleDial {
    const char* name;
    std::function<void(Sender&)> supersede;
};

class StaleUsbDials : public UsbLifecycle, public ::testing::WithParamInterface<StaleDial> {};

TEST_P(StaleUsbDials, AreDroppedAndTheTunnelTheyBringIsCancelled)
{
    make(usbTransport());
    start();
    GetParam().supersede(*sender);
    run();
    auto late = tunnel();
    // Answers the first dial, by now obsolete. Its tunnel is already open, so the sender has to
    // cancel it rather than just ignore it, and must not read from it: the ping below stays
    // unanswered.
    usbmux->succeed(0, late);
    run();
    EXPECT_TRUE(late->cancelled());
    EXPECT_EQ(logCount("connection ready to Pad"), 0);
    late->deliverMessage(R"({"type":"ping","t":7})");
    run();
    EXPECT_THAT(late->sentMessages(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, StaleUsbDials,
    ::testing::Values(StaleDial{"AfterATransportSwitch", [](Sender& s) { s.switchTransport(usbTransport()); }},
                      StaleDial{"AfterANewerDial", [](Sender& s) { s.reconnectNow(); }},
                      StaleDial{"AfterStop", [](Sender& s) { s.stop(); }}),
    CaseName());

TEST_F(UsbLifecycle, NewerDialWinsWhicheverAnswersFirst)
{
    make(usbTransport());
    start();
    // Replaces the transport while call 0 is open. The different device identifier shows that call
    // 1 uses the new settings.
    sender->switchTransport(UsbTransport{"00008110-000A", 7000});
    run();
    ASSERT_EQ(usbmux->calls.size(), 2u);
    EXPECT_EQ(usbmux->calls[1].udid, "00008110-000A");
    auto current = tunnel();
    usbmux->succeed(1, current);
    run();
    usbmux->fail(0, UsbmuxDialer::Failure::noDevice());
    run();
    EXPECT_THAT(statuses, ElementsAre("Connected to Pad")) << "the stale failure posts nothing";
    EXPECT_FALSE(current->cancelled());
    // Longer than the one-second redial delay, so a redial set off by the stale failure would show
    // up here.
    advance(3s);
    EXPECT_EQ(usbmux->calls.size(), 2u) << "the stale failure redials nothing";
}

TEST_F(UsbLifecycle, LateCancellationOfAReplacedTunnelLeavesItsSuccessorAlone)
{
    make(usbTransport());
    start();
    auto first = tunnel();
    usbmux->succeed(0, first);
    run();
    sender->switchTransport(usbTransport());
    run();
    auto second = tunnel();
    usbmux->succeed(1, second);
    run();
    // The failure must be matched to the tunnel it came from. The second one has to stay open and
    // still answer a ping, and nothing is logged for the first.
    first->become(ConnectionState::failed, resetError()); // the old tunnel reports late
    run();
    EXPECT_FALSE(second->cancelled());
    EXPECT_EQ(logCount("usb connection failed: Connection reset by peer"), 0);
    second->deliverMessage(R"({"type":"ping","t":7})");
    run();
    EXPECT_EQ(second->sentMessages().size(), 1u);
}

} // namespace
} // namespace tarn::testing
