#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/service_discovery.h"

namespace tarn {

class AvahiLink;

// One service announced through the Avahi daemon for as long as the object lives: on every
// interface, in the default domain. When the daemon restarts it is announced again; when another
// host holds the name, the next free one ("NAME #2") is taken and logged.
class AvahiAnnouncement {
public:
    struct Service {
        std::string name; // "Anna's iPad"
        std::string type; // "_tarndisplay._tcp"
        std::uint16_t port = 0;
        TxtRecord txt;
    };

    // Starts announcing; fails only when the Avahi client cannot be made at all.
    static tl::expected<std::unique_ptr<AvahiAnnouncement>, std::string> make(Service service);
    ~AvahiAnnouncement();
    AvahiAnnouncement(const AvahiAnnouncement&) = delete;
    AvahiAnnouncement& operator=(const AvahiAnnouncement&) = delete;

private:
    class Group;
    explicit AvahiAnnouncement(std::shared_ptr<AvahiLink> link, std::unique_ptr<Group> group);
    std::shared_ptr<AvahiLink> link;
    std::unique_ptr<Group> group;
};

} // namespace tarn
