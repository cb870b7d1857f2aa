// MacSender: what the session does when its media pipeline has started capture.

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "session/control_messages.h"
#include "session/mac_sender.h"

namespace tarn {

// Clears the record of the last cursor picture and sample, so the new capture is not compared with
// the previous one.
void MacSender::captureStarted(std::uint32_t displayID, int width, int height)
{
    captureDisplayID = displayID;
    lastCursorPNGHash = 0;
    lastCursorSent = CursorSample{};
    Log::write(fmt::format("capture started: {}x{} display {} mode {} localCursor={}", width, height, displayID,
                           text(mode), localCursor));
    onQueue([](MacSender& self) { self.sendControl(ControlMessage::displayState(self.mode, true)); });
    // Until a hello has come the receiver is called "device": extending at 1920 by 1080 then reads
    // "Extending to device (1920×1080)".
    const std::string_view device = lastHello ? lastHello->deviceName() : std::string_view("device");
    postStatus(fmt::format("{} {} ({}\u00d7{})", mode == CaptureMode::extend ? "Extending to" : "Mirroring to", device,
                           width, height));
}

} // namespace tarn
