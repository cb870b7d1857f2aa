#pragma once

#include <memory>
#include <optional>
#include <string>

#include "controller/sender_controller.h"
#include "platform/linux/sender/linux_sender_environment.h"
#include "platform/preferences_store.h"
#include "platform/service_discovery.h"
#include "runtime/queue.h"

namespace tarn::app {

// The real backends both faces of the program run the controller on: the sessions'
// environment, DNS-SD, the cable watcher and the preferences file. `who` starts their log lines
// ("headless", "application").

// The sessions' environment, with the secret store when there is one; sessions resolve the
// services they dial through `discovery` when there is one. Extend screens show the test pattern
// when the preference "testPattern" is on as each of them is built.
std::optional<LinuxSenderEnvironment> makeSenderEnvironment(const std::string& who,
                                                            const std::shared_ptr<Queue>& mainQueue,
                                                            const std::shared_ptr<ServiceDiscovery>& discovery);

// Avahi's browser and resolver; null (and a log line) when there is no Avahi client.
std::shared_ptr<ServiceDiscovery> makeDiscovery(const std::string& who);

// The controller on the real backends and the program's preferences, its state published on
// `mainQueue`.
std::shared_ptr<SenderController> makeController(const std::shared_ptr<Queue>& mainQueue,
                                                 LinuxSenderEnvironment& environment,
                                                 const std::shared_ptr<ServiceDiscovery>& discovery,
                                                 std::shared_ptr<PreferencesStore> preferences, bool browserForRun = false);

} // namespace tarn::app
