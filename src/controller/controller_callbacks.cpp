// What each session's sender reports, turned into listed state. Every callback holds the
// controller and the record weakly and does nothing once what it needs is gone.
#include "controller/sender_controller.h"
#include "diagnostics/log.h"

namespace tarn {

namespace {

// Runs `work` with the controller and the session while both live and the session is still the
// listed one: a report still queued from an ended session must not act on a newer session that
// took its id.
template <typename Work>
auto withBoth(std::weak_ptr<SenderController> controller, std::weak_ptr<DeviceSession> session, Work work)
{
    return [controller = std::move(controller), session = std::move(session), work = std::move(work)](auto&&... args) {
        auto self = controller.lock();
        auto record = session.lock();
        if (self && record && self->sessionWithID(record->id) == record) {
            work(*self, record, std::forward<decltype(args)>(args)...);
        }
    };
}

// The status and the statistics: shown on the session while it lives; the status is logged anyway.
SessionCallbacks progressCallbacks(std::weak_ptr<SenderController> weakSelf, std::weak_ptr<DeviceSession> weakSession,
                                   std::string key)
{
    SessionCallbacks callbacks;
    callbacks.onStatus = [weakSelf, weakSession, key](std::string status) {
        if (auto record = weakSession.lock()) {
            record->status = status;
            if (auto self = weakSelf.lock(); self && self->onChange) {
                self->onChange();
            }
        }
        Log::write("status[" + key + "]: " + status);
    };
    callbacks.onStats = [weakSelf, weakSession](std::int64_t frames, double mbps) {
        if (auto record = weakSession.lock()) {
            record->framesSent = frames;
            record->mbps = mbps;
            if (auto self = weakSelf.lock(); self && self->onChange) {
                self->onChange();
            }
        }
    };
    return callbacks;
}

} // namespace

void SenderController::installCallbacks(const std::shared_ptr<DeviceSession>& session)
{
    std::weak_ptr<SenderController> weakSelf = weak_from_this();
    std::weak_ptr<DeviceSession> weakSession = session;
    SessionCallbacks callbacks = progressCallbacks(weakSelf, weakSession, session->id);
    callbacks.onHello = withBoth(weakSelf, weakSession, [](SenderController& self, const auto& record, PhoneInfo hello) {
        self.handleHello(record, hello);
    });
    callbacks.onModeRequest = withBoth(weakSelf, weakSession, [](SenderController& self, const auto&, CaptureMode mode) {
        Log::write("paired device requested display mode: " + std::string(text(mode)));
        self.setMode(mode);
    });
    callbacks.onDisconnected = withBoth(weakSelf, weakSession, [](SenderController& self, const auto& record) {
        Log::write("device disconnected \u2014 session " + record->id + " stopped");
        self.endSession(record);
    });
    callbacks.onPeerClosed = withBoth(weakSelf, weakSession, [](SenderController& self, const auto& record) {
        Log::write("session " + record->id + " closed by the receiver \u2014 ending");
        self.endSession(record);
    });
    callbacks.onPeerSleeping = withBoth(weakSelf, weakSession, [](SenderController& self, const auto& record) {
        self.handlePeerSleeping(record);
    });
    callbacks.onPairingFailure = [weakSelf, target = session->target] {
        auto self = weakSelf.lock();
        if (!self || !target.asWifi()) {
            return;
        }
        self->pairing = {target, "", std::string(PairingErrors::codeMismatch)};
        self->changed();
    };
    session->sender->setCallbacks(std::move(callbacks));
}

void SenderController::handleHello(const std::shared_ptr<DeviceSession>& session, const PhoneInfo& hello)
{
    session->deviceID = hello.id;
    session->deviceKind = hello.device;
    const auto* usb = session->target.asUsb();
    if (usb && usb->udid && hello.id) {
        settings.installIDByUDID[*usb->udid] = *hello.id;
        saveInstallIDs(*environment.preferences, settings.installIDByUDID);
    }
    changed();
    dropDuplicateSessions();
    autoConnect();
}

void SenderController::handlePeerSleeping(const std::shared_ptr<DeviceSession>& session)
{
    auto target = currentTarget(*session);
    Log::write("session " + session->id + " asleep \u2014 display down, waiting for wake");
    endSession(session);
    startSession(target, false, true);
}

} // namespace tarn
