#include "platform/linux/avahi/avahi_service_discovery.h"

#include "platform/linux/avahi/avahi_browser.h"
#include "platform/linux/avahi/avahi_link.h"
#include "platform/linux/avahi/avahi_resolver.h"

namespace tarn {

namespace {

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
    const std::shared_ptr<AvahiLink> link;
    const std::shared_ptr<ServiceResolver> sharedResolver;
};

} // namespace

tl::expected<std::unique_ptr<ServiceDiscovery>, std::string> makeAvahiServiceDiscovery()
{
    auto link = AvahiLink::make();
    if (!link) {
        return tl::make_unexpected(link.error());
    }
    return std::make_unique<AvahiServiceDiscovery>(std::move(*link));
}

} // namespace tarn
