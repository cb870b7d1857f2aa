#pragma once

#include <chrono>
#include <memory>

#include "platform/service_discovery.h"

namespace tarn {

class AvahiLink;

// Resolves an instance to a host and port through the daemon, afresh at every call. Its IPv4
// address is preferred: an IPv6 answer is given only when no IPv4 address follows within a second
// (a receiver listening on IPv4 alone refuses its IPv6 address). An IPv6 link-local address
// carries its interface ("fe80::1%wlan0"). A resolve not answered within `limit` fails as timed
// out; one asked while the daemon is not running fails at once.
class AvahiResolver final : public ServiceResolver {
public:
    explicit AvahiResolver(std::shared_ptr<AvahiLink> link, std::chrono::milliseconds limit = std::chrono::seconds(5));

    void resolve(const DnsSdService& service, std::shared_ptr<Queue> queue, Handler done) override;

private:
    class Request;
    const std::shared_ptr<AvahiLink> link;
    const std::chrono::milliseconds limit;
};

} // namespace tarn
