#pragma once

#include <memory>
#include <string>

#include "platform/service_discovery.h"

namespace tarn {

class AvahiLink;

// Browses one service type in the default domain on every interface and protocol, resolving
// each instance once for its TXT record. An instance seen over IPv4 and IPv6 is one result.
// Results are reported once the daemon has listed what it knows ("all for now") and then after
// every change; an instance whose TXT record is still being read is not in them yet. States:
// setup at start, ready once the daemon browses, waiting with a reason while there is no daemon
// (the last results stand until the daemon is back; then the fresh ones replace them), failed
// when the daemon refuses the browse.
class AvahiBrowser final : public ServiceBrowser {
public:
    AvahiBrowser(std::shared_ptr<AvahiLink> link, std::string serviceType);
    ~AvahiBrowser() override;

    void start(std::shared_ptr<Queue> queue, ResultsHandler onResults, StateHandler onState) override;
    void cancel() override;

private:
    class Core;
    std::shared_ptr<Core> core;
};

} // namespace tarn
