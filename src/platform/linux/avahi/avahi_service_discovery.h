#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/service_discovery.h"

namespace tarn {

// DNS-SD through the Avahi daemon on the D-Bus system bus ($DBUS_SYSTEM_BUS_ADDRESS or the
// system's), on a thread of its own shared by every browser and the resolver. A daemon that is
// not running yet, or that stops and comes back, is waited for: browsers report waiting and then
// ready again with fresh results. Fails only when the Avahi client cannot be made at all.
tl::expected<std::unique_ptr<ServiceDiscovery>, std::string> makeAvahiServiceDiscovery();

// A resolver on the Avahi daemon that connects at its first resolve, so that a program that never
// dials a service never talks to the daemon. When the client cannot be made, that resolve (and
// each later one, which tries again) fails with the reason.
std::shared_ptr<ServiceResolver> makeAvahiResolverOnDemand();

} // namespace tarn
