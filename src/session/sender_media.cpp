// Sender: what the session does with the reports of its media pipeline and the frames it captures.

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "runtime/awaitables.h"
#include "protocol/control_messages.h"
#include "session/sender.h"

namespace tarn {

// The ticker and the video path share one frame. The ticker's call comes first because it takes a
// copy of the pointer; the move into the video path leaves `frame` empty.
void Sender::frameCaptured(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime)
{
    ticker->frameCaptured(frame);
    video->frameCaptured(std::move(frame), presentationTime);
}

void Sender::frameEncoded(std::int32_t status, const EncodedAccessUnit* unit, std::int64_t captureMillis)
{
    video->frameEncoded(status, unit, captureMillis);
}

void Sender::requestKeyframe()
{
    video->requestKeyframe();
}

void Sender::captureStarted(std::uint32_t displayID, int width, int height)
{
    Log::write(fmt::format("capture started: {}x{} display {} mode {} localCursor={}", width, height, displayID,
                           text(mode), localCursor));
    // Only the session handed to the closure is used, so the mode announced is the one in force
    // when the closure runs, not the one logged above.
    onQueue([](Sender& self) { self.sendControl(ControlMessage::displayState(self.mode, true)); });
    if (cursorOverlay) {
        cursorOverlay->start(displayID);
    }
    // Until a hello has been kept, a generic word stands in for the name: mirroring at 1920 by
    // 1080 then posts "Mirroring to device (1920×1080)".
    const std::string_view device = lastHello ? lastHello->deviceName() : std::string_view("device");
    postStatus(fmt::format("{} {} ({}\u00d7{})", mode == CaptureMode::extend ? "Extending to" : "Mirroring to", device,
                           width, height));
}

void Sender::captureStopped(const std::string& description)
{
    postStatus("Capture stopped: " + description);
}

void Sender::waitingForReceiver()
{
    postStatus(dialler->isAwaitingWake() ? endpointName + " is asleep — reconnects when it wakes…"
                            : std::string("Waiting for the device to connect…"));
}

// Answers at once from the last hello kept, and is empty before there is one;
// waitForReceiverScreen is the form that waits.
std::optional<ReceiverScreen> Sender::receiverScreen() const
{
    if (!lastHello) {
        return std::nullopt;
    }
    return receiverScreenOf(*lastHello);
}

// An ordinary function, not a coroutine: it obtains the hello wait while the session is there and
// hands it on, so no coroutine frame of its own stores `this`.
Task<tl::expected<ReceiverScreen, std::error_code>> Sender::waitForReceiverScreen()
{
    return screenOfHello(waitForHello());
}

// The task must not hold the session: it only awaits the hello wait, which holds it weakly.
Task<tl::expected<ReceiverScreen, std::error_code>> Sender::screenOfHello(
    Task<tl::expected<PhoneInfo, std::error_code>> helloWait)
{
    auto hello = co_await std::move(helloWait);
    if (!hello) {
        // A wait that ends without a hello passes its error on unchanged.
        co_return tl::unexpected(hello.error());
    }
    co_return receiverScreenOf(*hello);
}

} // namespace tarn
