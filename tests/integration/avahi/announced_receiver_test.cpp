// tarn-receiver announced over the private avahi-daemon, found by the browser with its install
// ID, and reached by a Wi-Fi session that knows it only by its service name.
#include <gtest/gtest.h>

#include "platform/linux/avahi/avahi_service_discovery.h"
#include "platform/linux/net/asio_connection.h"
#include "platform/linux/process_signals.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "runtime/task.h"
#include "session/sender.h"
#include "support/avahi_daemon.h"
#include "support/waitable.h"
#include "transport/wireless_security.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// Both ends get this same code, the receiver through --code and the session through its transport.
// The TLS keys are derived from it, so differing codes would fail the handshake.
constexpr const char* code = "ABCDEFGHJKLMNPQRSTUV";
constexpr const char* installID = "install-77";
const std::string serviceType = "_tarndisplay._tcp";

// The Wi-Fi key of the pairing code, for any receiver.
class CodeKeys final : public WirelessKeys {
public:
    // Derives the parameters from the code it is handed and looks nothing up, so no pairing has to
    // be stored before a session starts.
    std::optional<TlsPskParameters> tlsParameters(std::string_view pairingCode, std::string_view identity) override
    {
        return WirelessSecurity::parameters(pairingCode, identity);
    }
    bool storeCode(std::string_view, std::string_view) override { return false; }
};

// Takes the pointer by value so that the coroutine holds the sender for as long as it is
// suspended; a reference could outlive the caller's pointer.
Task<void> startSession(std::shared_ptr<Sender> sender)
{
    co_await sender->start();
}

class AnnouncedReceiver : public ::testing::Test {
protected:
    // The restart closes a connection the session may be writing to. Unless ignored, the broken
    // pipe signal would end the whole test process.
    static void SetUpTestSuite() { ignoreBrokenPipeSignal(); }

    void SetUp() override
    {
        TARN_REQUIRE_AVAHI_DAEMON();
        auto made = makeAvahiServiceDiscovery();
        // A fatal failure in SetUp keeps the test body from running, so no test uses a null
        // discovery.
        ASSERT_TRUE(made.has_value()) << made.error();
        discovery = std::move(*made);
    }

    // Returned through a pointer so that a test can replace the process with a restarted one.
    static std::unique_ptr<ChildProcess> receiver(const std::string& name)
    {
        return std::make_unique<ChildProcess>(
            TARN_RECEIVER_PATH, std::vector<std::string>{"--listen", "127.0.0.1:0", "--code", code, "--identity",
                                                         installID, "--announce", name, "--no-decode"});
    }

    // The browse result named `name` once it has its TXT record.
    std::optional<BrowseResult> browseFor(const std::string& name)
    {
        test::Waitable<BrowseResult> found;
        auto browser = discovery->makeBrowser(serviceType);
        browser->start(
            queue,
            [&](std::vector<BrowseResult> results) {
                for (auto& result : results) {
                    // A service can be listed before its TXT record is known. Such results are
                    // passed over until a later list has the record.
                    if (result.service.name == name && result.txt) {
                        found.set(result);
                    }
                }
            },
            [](BrowserState, const std::string&) {});
        // After 20 seconds without a match the result is empty, and the caller has to check for
        // that.
        auto result = found.wait(20s);
        browser->cancel();
        return result;
    }

    std::shared_ptr<Sender> session(const std::string& name, int interfaceIndex)
    {
        SenderEnvironment environment{
            .mainQueue = queue,
            .clock = &SystemClock::shared(),
            .makeQueue = [](std::string label) { return makeSerialQueue(std::move(label)); },
            .connections = std::make_shared<AsioConnectionFactory>(),
            .serviceResolver = discovery->resolver(),
            .wirelessKeys = std::make_shared<CodeKeys>(),
        };
        // The endpoint holds a name and an interface but no address or port, so dialling depends
        // on the resolver.
        const WifiTransport transport{ServiceEndpoint{name, serviceType, "local", interfaceIndex}, code, installID};
        return Sender::make(transport, name, CaptureMode::mirror, StreamQuality{}, 1, false, std::move(environment));
    }

    // Declared before the discovery because members are destroyed in reverse order: the queue that
    // callbacks are delivered on outlasts it.
    std::shared_ptr<Queue> queue = makeSerialQueue("main");
    std::unique_ptr<ServiceDiscovery> discovery;
};

TEST_F(AnnouncedReceiver, IsBrowsedWithItsInstallIdAndReachedOverTlsThroughTheResolverAgainAfterARestart)
{
    auto peer = receiver("Living Room Pad");
    ASSERT_TRUE(peer->waitForPrefix("announced: Living Room Pad", 20s)) << peer->transcript();
    const auto firstPort = peer->listeningPort();

    const auto found = browseFor("Living Room Pad");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->txt->at("id"), installID);

    auto sender = session("Living Room Pad", found->service.interfaceIndex);
    spawn(*queue, startSession(sender));
    // The receiver prints the messages it gets, so a welcome here shows that resolving, the TLS
    // handshake and the exchange of hellos all worked.
    EXPECT_TRUE(peer->waitForPrefix(R"(recv: {"type":"welcome")", 20s)) << peer->transcript();

    // The receiver comes back on another port; the next dial resolves the name again.
    peer->stop(SIGTERM);
    // The new process starts before the assignment destroys the old one, so the old one has to be
    // stopped first or both would announce the same name.
    peer = receiver("Living Room Pad");
    ASSERT_TRUE(peer->waitForPrefix("announced: Living Room Pad", 20s)) << peer->transcript();
    // On an unchanged port a session that kept the old address would also get through, and the
    // test would not show a second resolve.
    EXPECT_NE(peer->listeningPort(), firstPort);
    // This transcript belongs to the new process, so the first session's welcome cannot satisfy
    // the wait.
    EXPECT_TRUE(peer->waitForPrefix(R"(recv: {"type":"welcome")", 30s)) << peer->transcript();

    sender->stop();
    // The queue is serial, so this block runs after the work queued before it. Waiting for it lets
    // that work finish before the fixture is torn down.
    test::Waitable<bool> drained;
    queue->async([&] { drained.set(true); });
    drained.wait();
}

} // namespace
} // namespace tarn::testing
