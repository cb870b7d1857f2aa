/*
 * Formats an endpoint as readable text according to the alternative it holds.
 */
#include "protocol/sender_transport.h"

#include <fmt/format.h>

namespace tarn {

std::string describe(const NetworkEndpoint& endpoint)
{
    if (const auto* address = std::get_if<HostPortEndpoint>(&endpoint)) {
        // Without brackets the port would run into the address: ::1 and 80 give [::1]:80.
        bool ipv6Literal = address->host.find(':') != std::string::npos;
        return ipv6Literal ? fmt::format("[{}]:{}", address->host, address->port)
                           : fmt::format("{}:{}", address->host, address->port);
    }
    return std::get<ServiceEndpoint>(endpoint).name;
}

} // namespace tarn
