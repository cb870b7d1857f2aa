/*
 * Builds DNS-SD browsing and resolving on an Avahi client link. With full discovery the link is
 * made up front, and the browsers and one resolver share it. The on-demand resolver puts off
 * making its link until a resolve asks for it.
 */
#include "platform/linux/avahi/avahi_service_discovery.h"

#include "platform/linux/avahi/avahi_browser.h"
#include "platform/linux/avahi/avahi_link.h"
#include "platform/linux/avahi/avahi_resolver.h"
#include "runtime/queue.h"

#include <mutex>

namespace tarn {

namespace {

// Holds shared ownership of the link, which it passes to each browser and to the resolver.
class AvahiServiceDiscovery final : public ServiceDiscovery {
public:
    explicit AvahiServiceDiscovery(std::shared_ptr<AvahiLink> link)
        : link(std::move(link)), sharedResolver(std::make_shared<AvahiResolver>(this->link))
    {
    }

    std::unique_ptr<ServiceBrowser> makeBrowser(std::string serviceType) override
    {
        return std::make_unique<AvahiBrowser>(link, std::move(serviceType));
    }

    std::shared_ptr<ServiceResolver> resolver() override { return sharedResolver; }

private:
    // Must stay declared before sharedResolver: members are initialised in declaration order, and
    // the resolver is built from this->link after the parameter has been moved from.
    const std::shared_ptr<AvahiLink> link;
    const std::shared_ptr<ServiceResolver> sharedResolver;
};

class OnDemandResolver final : public ServiceResolver {
public:
    void resolve(const DnsSdService& service, std::shared_ptr<Queue> queue, Handler done) override
    {
        std::shared_ptr<ServiceResolver> resolver;
        {
            // Held while the link is made, so simultaneous first resolves end up with one link.
            std::lock_guard guard(lock);
            if (!made) {
                auto link = AvahiLink::make();
                if (!link) {
                    // The failure goes through the caller's queue rather than calling done inside
                    // resolve. `made` stays empty, which is what lets the next resolve try again.
                    queue->async([done = std::move(done), reason = link.error()] { done(tl::make_unexpected(reason)); });
                    return;
                }
                made = std::make_shared<AvahiResolver>(std::move(*link));
            }
            // Copied out so that the resolve itself runs without the lock.
            resolver = made;
        }
        resolver->resolve(service, std::move(queue), std::move(done));
    }

private:
    std::mutex lock;
    std::shared_ptr<ServiceResolver> made;
};

} // namespace

std::shared_ptr<ServiceResolver> makeAvahiResolverOnDemand()
{
    return std::make_shared<OnDemandResolver>();
}

tl::expected<std::unique_ptr<ServiceDiscovery>, std::string> makeAvahiServiceDiscovery()
{
    auto link = AvahiLink::make();
    if (!link) {
        return tl::make_unexpected(link.error());
    }
    return std::make_unique<AvahiServiceDiscovery>(std::move(*link));
}

} // namespace tarn
