/*
 * Turns one discovered service into a host and port, or an error, within a time limit. Each
 * `resolve` makes a Request, arms its timer and starts an Avahi resolver under the link's lock.
 * The resolver's callback, the loss of the client and the timer then compete to finish it, and
 * `answer` lets only the first one through to the caller's queue.
 */
#include "platform/linux/avahi/avahi_resolver.h"

#include <atomic>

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

} // namespace

// One resolve. It keeps itself alive while Avahi may still call it (it is the resolver's
// userdata and a user of the link); its answer goes once to the caller's queue.
class AvahiResolver::Request final : public AvahiClientUser {
public:
    Request(std::shared_ptr<AvahiLink> link, std::shared_ptr<Queue> queue, Handler done)
        : link(std::move(link)), queue(std::move(queue)), done(std::move(done))
    {
    }

    // Under the lock.
    void begin(std::shared_ptr<Request> keep, AvahiClient* client, const DnsSdService& service)
    {
        // Any negative index means that the interface does not matter.
        const AvahiIfIndex interface = service.interfaceIndex < 0 ? AVAHI_IF_UNSPEC : service.interfaceIndex;
        resolver = avahi_service_resolver_new(client, interface, AVAHI_PROTO_UNSPEC, service.name.c_str(),
                                              service.type.c_str(), service.domain.c_str(), AVAHI_PROTO_UNSPEC,
                                              AvahiLookupFlags(0), &Request::callback, this);
        if (resolver == nullptr) {
            answer(tl::make_unexpected(std::string("Avahi refused to resolve: ") +
                                       avahi_strerror(avahi_client_errno(client))));
            return;
        }
        // From here the request owns itself, since `resolve` drops its pointer on return; `end`
        // breaks the cycle. If the resolver could not be made, this is never set and the request
        // goes away with `resolve`.
        self = std::move(keep);
        // The client is running, so this calls `clientRunning` at once, which has nothing to do:
        // the resolver already exists.
        link->addUser(this);
    }

    // On the caller's queue, when the time is up.
    void timedOut()
    {
        link->withLock([this](AvahiClient*) {
            const auto keep = self;
            // Null when an answer or the loss of the client came first; `answer` then drops the
            // timeout.
            if (resolver != nullptr) {
                avahi_service_resolver_free(std::exchange(resolver, nullptr));
            }
            end();
            answer(tl::make_unexpected(std::string("resolving timed out")));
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
        // Whoever sets the flag first may move `done` out; later callers return before touching
        // it.
        if (answered.exchange(true)) {
            return;
        }
        timer.cancel();
        // The task owns the handler and the result, so it does not need the request to be alive.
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
        // `end` drops the request's hold on itself; this copy keeps it alive until the answer has
        // been sent.
        const auto keep = request->self;
        // Read first, because the client is reached through the resolver that is freed next.
        const int error = avahi_client_errno(avahi_service_resolver_get_client(resolver));
        avahi_service_resolver_free(resolver);
        request->resolver = nullptr;
        request->end();
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            request->answer(HostPort{hostOf(*address, interface), port});
        } else {
            request->answer(tl::make_unexpected(std::string("the service could not be resolved: ") +
                                                avahi_strerror(error)));
        }
    }

    // Under the lock: no more Avahi calls to this request.
    void end()
    {
        link->removeUser(this);
        self.reset();
    }

    const std::shared_ptr<AvahiLink> link;
    const std::shared_ptr<Queue> queue;
    Handler done;
    std::atomic<bool> answered{false};
    // Under the lock.
    ::AvahiServiceResolver* resolver = nullptr;
    // Set while Avahi or the link may call this request, and empty before and after.
    std::shared_ptr<Request> self;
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
