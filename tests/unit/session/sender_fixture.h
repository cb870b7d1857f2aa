#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tl/expected.hpp>

#include "runtime/virtual_time.h"
#include "session/sender.h"
#include "fakes/fake_connection.h"
#include "fakes/fake_ports.h"
#include "unit/session/log_capture.h"

namespace tarn::testing {

inline constexpr std::string_view endpoint = "Pad";

// Prints a parameterised case as its `name` (bring it in with `using testing::PrintTo;` next to
// the case types).
template <class Case>
    requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Names parameterised cases after their `name` member.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& test) const
    {
        return test.param.name;
    }
};

inline SenderTransport tcpTransport(std::string host = "127.0.0.1", std::uint16_t port = 9000)
{
    return TcpTransport{HostPortEndpoint{std::move(host), port}};
}
inline SenderTransport wifiTransport()
{
    return WifiTransport{HostPortEndpoint{"192.168.1.20", 9001}, "ABCD-1234", "install-1"};
}
inline SenderTransport usbTransport()
{
    return UsbTransport{std::nullopt, 7000};
}

// One session on virtual time with a fake for every port, its callbacks and log lines recorded.
class SenderFixture : public ::testing::Test {
protected:
    ~SenderFixture() override;

    // Makes the session (media: a FakeMediaPipeline when `withMedia`).
    void make(SenderTransport transport = tcpTransport(), CaptureMode mode = CaptureMode::mirror,
              bool awaitingWake = false);
    // Calls start on the main queue and runs what is due.
    void start();
    // make + start + the first connection ready, with what that produced cleared from the records.
    void connect(SenderTransport transport = tcpTransport(), CaptureMode mode = CaptureMode::mirror);

    // Calls waitForHello on the main queue; its result lands in `helloResult`.
    void waitForHello();

    void run() { time.runUntilIdle(); }
    void advance(std::chrono::nanoseconds duration) { time.advance(duration); }
    // Advances to `at` since the harness began (at least as far as now).
    void advanceTo(std::chrono::nanoseconds at);

    FakeConnection& connection() { return connections->last(); }
    void ready() { connection().become(ConnectionState::ready); run(); }
    void receive(std::string_view json)
    {
        connection().deliverMessage(json);
        run();
    }
    std::vector<std::string> sent() { return connection().sentMessages(); }
    // The wall clock now, in milliseconds since 1970.
    double nowMillis() { return unixMillisExact(time.clock().now()); }

    std::vector<std::string> logLines() const;
    int logCount(std::string_view line) const;
    int statusCount(std::string_view status) const;
    void clearRecords();

    VirtualTime time;
    LogCapture log{time};
    std::shared_ptr<Queue> mainQueue = time.makeQueue("main");
    std::shared_ptr<Queue> probeQueue = time.makeQueue("probe");
    std::shared_ptr<Queue> sessionQueue;

    std::shared_ptr<FakeConnectionFactory> connections = std::make_shared<FakeConnectionFactory>();
    std::shared_ptr<FakeUsbmuxDialer> usbmux = std::make_shared<FakeUsbmuxDialer>();
    std::shared_ptr<FakeWirelessKeys> keys = std::make_shared<FakeWirelessKeys>();
    std::shared_ptr<FakeFocusedInput> focus = std::make_shared<FakeFocusedInput>();
    std::shared_ptr<FakeScreenAccess> screen = std::make_shared<FakeScreenAccess>();
    std::shared_ptr<FakeMediaPipeline> media = std::make_shared<FakeMediaPipeline>();
    bool withMedia = false;
    // When set, makes the session's media pipeline instead of the fake above.
    MediaPipelineFactory makeMedia;
    StreamQuality quality = StreamQuality::best;
    std::optional<bool> localCursorPreference;
    // Null unless a test sets it: no cursor messages.
    std::shared_ptr<FakeCursorSource> cursorSource;
    bool withUsbmux = true;

    std::vector<std::string> statuses;
    std::vector<std::pair<std::int64_t, double>> stats;
    std::vector<PhoneInfo> hellos;
    std::vector<CaptureMode> modeRequests;
    int disconnects = 0;
    int sleeps = 0;
    int closes = 0;
    int pairingFailures = 0;
    bool callbacksOnMainQueue = true;
    std::optional<tl::expected<void, std::error_code>> startResult;
    std::optional<tl::expected<PhoneInfo, std::error_code>> helloResult;

    std::shared_ptr<Sender> sender;
};

} // namespace tarn::testing
