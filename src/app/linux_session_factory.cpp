/*
 * Puts the controller's SessionSender interface in front of the sessions the Linux environment
 * builds. makeSession unpacks the parameters, lets the environment build a LinuxSession and wraps
 * it; the wrapper keeps that session as long as it lives and passes the controller's calls on to
 * it.
 */
#include "app/linux_session_factory.h"

namespace tarn::app {

namespace {

// A Sender and its queue, seen through the controller's port.
class LinuxSessionSender final : public SessionSender {
public:
    explicit LinuxSessionSender(LinuxSession session) : session(std::move(session)) {}

    void setCallbacks(SessionCallbacks callbacks) override
    {
        // Each handler replaces the one the sender held before, so a second call leaves nothing of
        // the first set.
        auto& sender = *session.sender;
        sender.onStatus = std::move(callbacks.onStatus);
        sender.onStats = std::move(callbacks.onStats);
        sender.onDisconnected = std::move(callbacks.onDisconnected);
        sender.onPeerSleeping = std::move(callbacks.onPeerSleeping);
        sender.onPeerClosed = std::move(callbacks.onPeerClosed);
        sender.onHello = std::move(callbacks.onHello);
        sender.onPairingFailure = std::move(callbacks.onPairingFailure);
        sender.onModeRequest = std::move(callbacks.onModeRequest);
    }

    Task<tl::expected<void, std::error_code>> start() override { return session.sender->start(); }
    // Stopping goes through the session, not straight to its sender like the calls around it.
    void stop(std::function<void()> tornDown) override { session.stop(std::move(tornDown)); }
    void switchTransport(SenderTransport transport) override { session.sender->switchTransport(std::move(transport)); }
    void serviceWithdrawn() override { session.sender->serviceWithdrawn(); }
    void reconnectNow() override { session.sender->reconnectNow(); }

private:
    LinuxSession session;
};

} // namespace

std::shared_ptr<SessionSender> LinuxSessionFactory::makeSession(SessionParameters parameters)
{
    // Only the two moved fields are emptied; the others are read from the same struct, whatever
    // the argument order.
    return std::make_shared<LinuxSessionSender>(
        environment.makeSender(std::move(parameters.transport), std::move(parameters.endpointName), parameters.mode,
                               parameters.quality, parameters.displaySerial, parameters.awaitingWake));
}

} // namespace tarn::app
