/*
 * Collects the names and addresses of this machine and turns them into page URLs. currentHostNames
 * asks the system for the host name and the interface list, filters the latter through
 * interfaceAddresses, and fills a HostNames in a fixed order. localName and pageUrls work from
 * such a value alone and make no system calls. No state is kept between calls, so a later change
 * of network shows only in a new currentHostNames.
 */
#include "platform/linux/web/host_names.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <string_view>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace tarn {

namespace {

// Must stay lower case: endsWithLocal lowers only the name it compares with this.
constexpr std::string_view localSuffix = ".local";

// Keeps the order of first appearance and silently drops empty items, which callers rely on for
// names that may be missing.
void addOnce(std::vector<std::string>& list, std::string item)
{
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(std::move(item));
    }
}

bool endsWithLocal(std::string_view name)
{
    // Needed before the substr below, whose start would otherwise wrap around and throw for a
    // short name.
    if (name.size() < localSuffix.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - localSuffix.size());
    return std::equal(tail.begin(), tail.end(), localSuffix.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

bool isLoopback(std::string_view address) { return address == "::1" || address.starts_with("127."); }

// Global unicast (2000::/3) or unique local (fc00::/7): the IPv6 addresses another device on the
// network can reach without naming an interface.
bool isReachableIpv6(const in6_addr& address)
{
    const unsigned char first = address.s6_addr[0];
    // A first byte of 0x20 passes the first test. 0xFD & 0xFE is 0xFC and passes the second.
    // Link-local 0xFE passes neither, giving 0xE0 and 0xFE, and ::1 starts with 0.
    return (first & 0xE0) == 0x20 || (first & 0xFE) == 0xFC;
}

std::string machineName()
{
    char name[HOST_NAME_MAX + 1] = "";
    if (::gethostname(name, sizeof name) != 0) {
        return {};
    }
    name[HOST_NAME_MAX] = '\0'; // gethostname need not end a truncated name
    return name;
}

} // namespace

HostNames currentHostNames()
{
    HostNames names;
    std::string full = machineName();
    names.hostName = full.substr(0, full.find('.'));
    // Reached when gethostname fails or the name starts with a dot. `full` is cleared so that such
    // a name is not listed below.
    if (names.hostName.empty()) {
        names.hostName = "localhost";
        full.clear();
    }
    // "box.example.org" gives box, box.local, box.example.org and localhost. For a plain "box" the
    // third call adds nothing.
    addOnce(names.dnsNames, names.hostName);
    addOnce(names.dnsNames, localName(names));
    addOnce(names.dnsNames, full);
    addOnce(names.dnsNames, "localhost");

    names.addresses = {"127.0.0.1"};
    std::vector<std::string> found;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(interfaces, &::freeifaddrs);
        // The addresses are copied out as text, so the system's list can be freed at the end of
        // this block.
        found = interfaceAddresses(interfaces);
    }
    // The IPv4 addresses come first in `found`, so ::1 goes after the last of them.
    const auto firstIpv6 =
        std::find_if(found.begin(), found.end(), [](const std::string& a) { return a.find(':') != std::string::npos; });
    names.addresses.insert(names.addresses.end(), found.begin(), firstIpv6);
    names.addresses.push_back("::1");
    names.addresses.insert(names.addresses.end(), firstIpv6, found.end());
    return names;
}

std::string localName(const HostNames& names)
{
    if (names.hostName.empty() || endsWithLocal(names.hostName)) {
        return names.hostName;
    }
    return names.hostName + std::string(localSuffix);
}

std::vector<std::string> interfaceAddresses(const ifaddrs* interfaces)
{
    std::vector<std::string> ipv4, ipv6;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // An interface may be listed without an address, so the pointer is checked before its
        // family is read.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = "";
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // Loopback addresses are tested by text as well, since one may be assigned to an
            // interface without the loopback flag.
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr && !isLoopback(text) &&
                address->sin_addr.s_addr != htonl(INADDR_ANY)) {
                addOnce(ipv4, text);
            }
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (isReachableIpv6(address->sin6_addr) &&
                ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr) {
                addOnce(ipv6, text);
            }
        }
    }
    ipv4.insert(ipv4.end(), ipv6.begin(), ipv6.end());
    return ipv4;
}

std::vector<std::string> pageUrls(const HostNames& names, std::uint16_t port)
{
    const std::string suffix = ":" + std::to_string(port) + "/";
    const auto urlOf = [&](const std::string& address) {
        // Only IPv6 text contains a colon; the brackets keep its colons apart from the one before
        // the port.
        return address.find(':') != std::string::npos ? "https://[" + address + "]" + suffix
                                                       : "https://" + address + suffix;
    };
    std::vector<std::string> urls;
    if (const std::string local = localName(names); !local.empty()) {
        urls.push_back("https://" + local + suffix);
    }
    // Also true for an empty list, in which case the loop adds nothing and only the local name's
    // URL remains.
    const bool onlyLoopback = std::all_of(names.addresses.begin(), names.addresses.end(), isLoopback);
    for (const std::string& address : names.addresses) {
        if (onlyLoopback || !isLoopback(address)) {
            addOnce(urls, urlOf(address));
        }
    }
    return urls;
}

} // namespace tarn
