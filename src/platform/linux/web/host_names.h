#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ifaddrs;

namespace tarn {

// The names and addresses under which browsers on the network reach this machine: what the
// server's certificate covers and what the page addresses offer.
struct HostNames {
    // The machine's name as the local network announces it: gethostname() up to its first dot,
    // as Avahi takes it ("box" of "box.example.org").
    std::string hostName;
    // hostName, its ".local" name (localName), the whole gethostname() when it has dots, and
    // "localhost"; each once.
    std::vector<std::string> dnsNames;
    // 127.0.0.1, ::1 and the addresses of the interfaces that are up (interfaceAddresses); IPv4
    // first, each once.
    std::vector<std::string> addresses;
};

// The names and addresses of this machine now. Never fails: without a host name it is
// "localhost", without interfaces only the loopback addresses remain.
HostNames currentHostNames();

// "box.local": the name multicast DNS answers for; hostName itself when it already ends in
// ".local" (in any case).
std::string localName(const HostNames& names);

// The non-loopback IPv4 and the global and unique-local IPv6 addresses of the interfaces in
// `interfaces` (a getifaddrs list) that are up, as text, IPv4 first, each once. Link-local IPv6
// addresses are left out: a browser cannot use them without naming the interface.
std::vector<std::string> interfaceAddresses(const ifaddrs* interfaces);

// The page's addresses on `port`: "https://box.local:PORT/" first, then "https://ADDRESS:PORT/"
// for each address that is not a loopback one (IPv6 in brackets). The loopback addresses, which
// a tablet cannot use, appear only when there is no other.
std::vector<std::string> pageUrls(const HostNames& names, std::uint16_t port);

} // namespace tarn
