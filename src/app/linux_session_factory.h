#pragma once

#include <memory>

#include "controller/session_sender.h"
#include "platform/linux/sender/linux_sender_environment.h"

namespace tarn::app {

// The controller's sessions as real Linux senders. `environment` must outlive the factory and
// every session it made. Main queue only.
class LinuxSessionFactory final : public SessionFactory {
public:
    explicit LinuxSessionFactory(LinuxSenderEnvironment& environment) : environment(environment) {}

    std::shared_ptr<SessionSender> makeSession(SessionParameters parameters) override;

private:
    LinuxSenderEnvironment& environment;
};

} // namespace tarn::app
