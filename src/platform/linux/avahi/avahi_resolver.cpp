#include "platform/linux/avahi/avahi_resolver.h"

#include <atomic>
#include <optional>

#include <net/if.h>

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include "platform/linux/avahi/avahi_link.h"
#include "runtime/queue.h"

namespace tarn {

namespace {

// Gives the numeric address, with the interface name added for a link-local IPv6 address, which
// means nothing without its interface: fe80::1 seen on eth0 becomes "fe80::1%eth0".
std::string hostOf(const AvahiAddress& address, AvahiIfIndex interface)
{
    char text[AVAHI_ADDRESS_STR_MAX] = "";
    avahi_address_snprint(text, sizeof text, &address);
    std::string host = text;
    // Matches fe80::/10, that is a first byte of fe and a second whose top two bits are 10: 80 to
    // bf pass, c0 does not.
    const bool linkLocal = address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe &&
                           (address.data.ipv6.address[1] & 0xc0) == 0x80;
    char name[IF_NAMESIZE] = "";
    // If the index has no name any more, the address is returned without a suffix.
    if (linkLocal && interface >= 0 && ::if_indextoname(static_cast<unsigned>(interface), name) != nullptr) {
        host += std::string("%") + name;
    }
    return host;
}

// How long an IPv6 answer waits for the IPv4 address of the same instance. Avahi answers from its
// cache in milliseconds; a host without IPv4 costs this much more per dial.
constexpr auto ipv4Wait = std::chrono::milliseconds(1000);

} // namespace

// One resolve. It keeps itself alive while Avahi may still call it (it is the resolver's
// userdata and a user of the link); its answer goes once to the caller's queue. It holds the link
// weakly: the last hold on the link must never be let go on the link's own thread, which cannot
// stop itself.
class AvahiResolver::Request final : public AvahiClientUser {
public:
    Request(const std::shared_ptr<AvahiLink>& link, std::shared_ptr<Queue> queue, Handler done)
        : link(link.get()), weakLink(link), queue(std::move(queue)), done(std::move(done))
    {
    }

    // Under the lock.
    void begin(std::shared_ptr<Request> keep, AvahiClient* client, const DnsSdService& service)
    {
        asked = service;
        if (!ask(client, AVAHI_PROTO_UNSPEC)) {
            answer(tl::make_unexpected(std::string("Avahi refused to resolve: ") +
                                       avahi_strerror(avahi_client_errno(client))));
            return;
        }
        self = std::move(keep);
        link->addUser(this);
    }

    // On the caller's queue, when the time is up: the IPv6 address found, if any, else a failure.
    void timedOut()
    {
        const auto alive = weakLink.lock();
        if (!alive) {
            return; // the link answered every request as it went
        }
        alive->withLock([this](AvahiClient*) {
            const auto keep = self;
            if (resolver != nullptr) {
                avahi_service_resolver_free(std::exchange(resolver, nullptr));
            }
            end();
            if (ipv6Answer) {
                answer(*ipv6Answer);
            } else {
                answer(tl::make_unexpected(std::string("resolving timed out")));
            }
        });
    }

    void clientRunning(AvahiClient*) override {}
    void clientLost(const std::string& reason) override
    {
        const auto keep = self;
        resolver = nullptr; // freed with the client
        end();
        answer(tl::make_unexpected(reason));
    }

    // Sends the answer unless one was sent already.
    void answer(tl::expected<HostPort, std::string> result)
    {
        if (answered.exchange(true)) {
            return;
        }
        timer.cancel();
        ipv4Timer.cancel();
        queue->async([done = std::move(done), result = std::move(result)] { done(result); });
    }

    Timer timer;

private:
    static void callback(::AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                         const AvahiAddress* address, std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                         void* userdata)
    {
        auto* request = static_cast<Request*>(userdata);
        const auto keep = request->self;
        AvahiClient* client = avahi_service_resolver_get_client(resolver);
        const int error = avahi_client_errno(client);
        avahi_service_resolver_free(resolver);
        request->resolver = nullptr;
        const bool found = event == AVAHI_RESOLVER_FOUND && address != nullptr;
        // A host with both an IPv4 and an IPv6 address may give either one first, and a receiver
        // listening on IPv4 only refuses every dial of the other, however often it is resolved:
        // an IPv6 answer is kept while the IPv4 address is asked for, a short while.
        if (found && address->proto == AVAHI_PROTO_INET6 && !request->ipv6Answer) {
            request->ipv6Answer = HostPort{hostOf(*address, interface), port};
            if (request->ask(client, AVAHI_PROTO_INET)) {
                request->ipv4Timer = request->queue->asyncAfter(
                    ipv4Wait, [weak = std::weak_ptr<Request>(keep)] {
                        if (auto pending = weak.lock()) {
                            pending->timedOut();
                        }
                    });
                return;
            }
        }
        request->end();
        if (found) {
            request->answer(HostPort{hostOf(*address, interface), port});
        } else if (request->ipv6Answer) {
            request->answer(*request->ipv6Answer);
        } else {
            request->answer(tl::make_unexpected(std::string("the service could not be resolved: ") +
                                                avahi_strerror(error)));
        }
    }

    // Under the lock: asks Avahi for the instance's address of `family`. False when it refuses.
    bool ask(AvahiClient* client, AvahiProtocol family)
    {
        const AvahiIfIndex interface = asked.interfaceIndex < 0 ? AVAHI_IF_UNSPEC : asked.interfaceIndex;
        resolver = avahi_service_resolver_new(client, interface, AVAHI_PROTO_UNSPEC, asked.name.c_str(),
                                              asked.type.c_str(), asked.domain.c_str(), family, AvahiLookupFlags(0),
                                              &Request::callback, this);
        return resolver != nullptr;
    }

    // Under the lock: no more Avahi calls to this request.
    void end()
    {
        link->removeUser(this);
        self.reset();
    }

    AvahiLink* const link; // alive while Avahi calls back, and under its lock
    const std::weak_ptr<AvahiLink> weakLink;
    const std::shared_ptr<Queue> queue;
    Handler done;
    std::atomic<bool> answered{false};
    // Under the lock.
    ::AvahiServiceResolver* resolver = nullptr;
    std::shared_ptr<Request> self;
    DnsSdService asked;
    std::optional<HostPort> ipv6Answer; // found first, given when no IPv4 address comes
    Timer ipv4Timer;
};

AvahiResolver::AvahiResolver(std::shared_ptr<AvahiLink> link, std::chrono::milliseconds limit)
    : link(std::move(link)), limit(limit)
{
}

void AvahiResolver::resolve(const DnsSdService& service, std::shared_ptr<Queue> queue, Handler done)
{
    auto request = std::make_shared<Request>(link, queue, std::move(done));
    // The timer is set before Avahi can answer, which cancels it.
    request->timer = queue->asyncAfter(limit, [weak = std::weak_ptr<Request>(request)] {
        if (auto pending = weak.lock()) {
            pending->timedOut();
        }
    });
    link->withLock([&](AvahiClient* client) {
        if (client == nullptr) {
            // No waiting for the daemon here: without a running client the caller gets the link's
            // reason at once.
            request->answer(tl::make_unexpected(link->notRunningReason()));
            return;
        }
        request->begin(request, client, service);
    });
}

} // namespace tarn
