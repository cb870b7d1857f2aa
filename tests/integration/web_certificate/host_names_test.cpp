// The names and addresses the certificate covers and the page addresses the window offers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/web/host_names.h"

namespace tarn {
namespace {

// Exercises the functions that turn a host name and a set of interface addresses into the names a
// certificate covers and the URLs the window shows. Literal HostNames go into pageUrls and
// localName, and a hand-linked ifaddrs list goes into interfaceAddresses, so those tests compare
// exact results. The last test asks the running machine through currentHostNames and can check
// only properties that hold on any host. Order is part of the contract: lists are compared element
// by element, with IPv4 ahead of IPv6.
TEST(PageUrlsTest, OffersTheLocalNameThenEveryAddressATabletCanReach)
{
    const struct {
        const char* name;
        HostNames names;
        std::vector<std::string> urls;
    } cases[] = {
        {"IPv4 and IPv6",
         {"studio", {}, {"127.0.0.1", "192.0.2.7", "10.0.0.2", "::1", "2001:db8::7"}},
         {"https://studio.local:8443/", "https://192.0.2.7:8443/", "https://10.0.0.2:8443/",
          "https://[2001:db8::7]:8443/"}},
        {"a host name that is already local", {"studio.local", {}, {"127.0.0.1", "::1", "fd00::1"}},
         {"https://studio.local:8443/", "https://[fd00::1]:8443/"}},
        {"only loopback", {"studio", {}, {"127.0.0.1", "::1"}},
         {"https://studio.local:8443/", "https://127.0.0.1:8443/", "https://[::1]:8443/"}},
        {"no addresses", {"studio", {}, {}}, {"https://studio.local:8443/"}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(pageUrls(item.names, 8443), item.urls) << item.name;
    }
}

TEST(LocalNameTest, AddsDotLocalUnlessTheNameHasIt)
{
    // The suffix is matched whatever its case, so "Studio.LOCAL" stays as it is. An empty name
    // stays empty and does not become ".local".
    const struct {
        const char* hostName;
        const char* local;
    } cases[] = {{"studio", "studio.local"}, {"studio.local", "studio.local"}, {"Studio.LOCAL", "Studio.LOCAL"},
                 {"localhost", "localhost.local"}, {"", ""}};
    for (const auto& item : cases) {
        EXPECT_EQ(localName(HostNames{item.hostName, {}, {}}), item.local) << item.hostName;
    }
}

// A getifaddrs list built by hand.
class Interfaces {
public:
    // Keeps the `name` pointer without copying it, so the string must outlive this object; the
    // literals used here do. `address` is read only for the two IP families and may be null for
    // others.
    void add(const char* name, unsigned flags, int family, const char* address)
    {
        // The new element is zeroed, so the fields not set below, such as port and scope, are 0.
        sockaddr_storage& storage = addresses.emplace_back();
        if (family == AF_INET) {
            auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
            ipv4->sin_family = AF_INET;
            EXPECT_EQ(::inet_pton(AF_INET, address, &ipv4->sin_addr), 1) << address;
        } else if (family == AF_INET6) {
            auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
            ipv6->sin6_family = AF_INET6;
            EXPECT_EQ(::inet_pton(AF_INET6, address, &ipv6->sin6_addr), 1) << address;
        } else {
            storage.ss_family = static_cast<sa_family_t>(family);
        }
        ifaddrs& entry = entries.emplace_back();
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        // AF_UNSPEC stands for an entry without an address, which getifaddrs reports as a null
        // ifa_addr.
        entry.ifa_addr = family == AF_UNSPEC ? nullptr : reinterpret_cast<sockaddr*>(&storage);
    }

    // Links the entries afresh on each call, so an entry added later joins the chain only at the
    // next call. The list still belongs to this object.
    const ifaddrs* list()
    {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].ifa_next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
        }
        return entries.empty() ? nullptr : &entries.front();
    }

private:
    std::deque<sockaddr_storage> addresses; // a deque keeps the entries' pointers valid
    std::deque<ifaddrs> entries;
};

TEST(InterfaceAddressesTest, TakesTheReachableAddressesOfInterfacesThatAreUp)
{
    constexpr unsigned up = IFF_UP | IFF_RUNNING;
    Interfaces interfaces;
    interfaces.add("lo", up | IFF_LOOPBACK, AF_INET, "127.0.0.1");
    interfaces.add("lo", up | IFF_LOOPBACK, AF_INET6, "::1");
    interfaces.add("eth0", up, AF_PACKET, nullptr);
    interfaces.add("eth0", up, AF_INET6, "fe80::1c2:3ff:fe04:506"); // link-local
    interfaces.add("eth0", up, AF_INET6, "2001:db8::7");
    interfaces.add("eth0", up, AF_INET, "192.0.2.7");
    interfaces.add("eth0", up, AF_INET6, "fd12:3456::7");
    interfaces.add("eth0:1", up, AF_INET, "192.0.2.7"); // the same address once more
    interfaces.add("wlan0", 0, AF_INET, "198.51.100.9"); // down
    interfaces.add("wlan0", 0, AF_INET6, "2001:db8::9");
    interfaces.add("tun0", up, AF_UNSPEC, nullptr); // no address at all
    interfaces.add("docker0", up, AF_INET, "172.17.0.1");
    interfaces.add("eth1", up, AF_INET6, "ff02::1"); // multicast
    interfaces.add("eth1", up, AF_INET6, "::ffff:192.0.2.8"); // IPv4-mapped

    EXPECT_EQ(interfaceAddresses(interfaces.list()),
              (std::vector<std::string>{"192.0.2.7", "172.17.0.1", "2001:db8::7", "fd12:3456::7"}));
    EXPECT_TRUE(interfaceAddresses(nullptr).empty());
}

TEST(CurrentHostNamesTest, NamesThisMachineAndItsLoopbackAddresses)
{
    const HostNames names = currentHostNames();
    ASSERT_FALSE(names.hostName.empty());
    EXPECT_EQ(names.hostName.find('.'), std::string::npos);
    // Exactly one of each, even on a machine whose own name is "localhost", where two of these
    // three are the same.
    for (const std::string& name : {names.hostName, localName(names), std::string("localhost")}) {
        EXPECT_EQ(std::count(names.dnsNames.begin(), names.dnsNames.end(), name), 1) << name;
    }

    ASSERT_GE(names.addresses.size(), 2u);
    EXPECT_EQ(names.addresses.front(), "127.0.0.1");
    const auto isIpv6 = [](const std::string& address) { return address.find(':') != std::string::npos; };
    const auto firstIpv6 = std::find_if(names.addresses.begin(), names.addresses.end(), isIpv6);
    ASSERT_NE(firstIpv6, names.addresses.end());
    EXPECT_EQ(*firstIpv6, "::1");
    // With ::1 as the first IPv6 address, this shows that no IPv4 address follows it.
    EXPECT_TRUE(std::all_of(firstIpv6, names.addresses.end(), isIpv6));
    EXPECT_EQ(std::set<std::string>(names.addresses.begin(), names.addresses.end()).size(), names.addresses.size());
    for (const std::string& address : names.addresses) {
        EXPECT_FALSE(address.starts_with("fe80:")) << address;
    }
}

} // namespace
} // namespace tarn
