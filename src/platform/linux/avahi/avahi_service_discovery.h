#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/service_discovery.h"

namespace tarn {

// DNS-SD through the Avahi daemon on the D-Bus system bus ($DBUS_SYSTEM_BUS_ADDRESS or the
// system's), on a thread of its own shared by every browser and the resolver. A daemon that is
// not running yet, or that stops and comes back, is waited for (so is a system bus that is not
// there yet): browsers report waiting and then ready again with fresh results. Fails only when
// the Avahi thread cannot be made.
tl::expected<std::unique_ptr<ServiceDiscovery>, std::string> makeAvahiServiceDiscovery();

// A resolver on the Avahi daemon that connects at its first resolve, so that a program that never
// dials a service never talks to the daemon. While the daemon cannot be reached, resolves fail
// with the reason.
std::shared_ptr<ServiceResolver> makeAvahiResolverOnDemand();

} // namespace tarn
