#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

#include "protocol/capture_mode.h"
#include "protocol/phone_info.h"
#include "protocol/sender_transport.h"
#include "protocol/stream_quality.h"
#include "runtime/task.h"

namespace tarn {

// What a session reports to the controller. Each runs on the main queue, as a task of its own;
// unset ones are skipped.
struct SessionCallbacks {
    std::function<void(std::string status)> onStatus;
    std::function<void(std::int64_t framesSent, double megabitsPerSecond)> onStats;
    std::function<void()> onDisconnected;
    std::function<void()> onPeerSleeping;
    std::function<void()> onPeerClosed;
    std::function<void(PhoneInfo)> onHello;
    std::function<void()> onPairingFailure;
    std::function<void(CaptureMode)> onModeRequest;
};

// What a session is made with.
struct SessionParameters {
    SenderTransport transport;
    std::string endpointName;
    CaptureMode mode = CaptureMode::extend;
    StreamQuality quality = StreamQuality::best;
    std::uint32_t displaySerial = 1;
    bool awaitingWake = false;
};

// One streaming session as the controller drives it. Made, driven and released on the main
// queue; its own work runs on queues of its own. It never ends itself.
class SessionSender {
public:
    virtual ~SessionSender() = default;

    // Once, before start.
    virtual void setCallbacks(SessionCallbacks callbacks) = 0;
    // Dials and runs the media steps; fails with cancellationError() when stopped first. The
    // result may arrive on another queue.
    virtual Task<tl::expected<void, std::error_code>> start() = 0;
    // Ends the session: no callback runs afterwards. `tornDown` runs once, on any thread, when
    // the teardown has finished (a held button lifted, capture and the virtual display released,
    // the connection closed); a hung display server may delay it without bound.
    virtual void stop(std::function<void()> tornDown) = 0;
    // Moves the running session to another transport without ending it.
    virtual void switchTransport(SenderTransport transport) = 0;
    // The receiver's DNS-SD service has been missing for 3 s.
    virtual void serviceWithdrawn() = 0;
    // Drops the connection and redials at once.
    virtual void reconnectNow() = 0;
};

// Makes the controller's sessions. Called on the main queue.
class SessionFactory {
public:
    virtual ~SessionFactory() = default;
    virtual std::shared_ptr<SessionSender> makeSession(SessionParameters parameters) = 0;
};

} // namespace tarn
