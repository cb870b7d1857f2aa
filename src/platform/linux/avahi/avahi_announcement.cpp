/*
 * Publishes one service through an Avahi entry group and keeps it published across daemon restarts
 * and name collisions. `make` opens a link of its own and registers the Group with it; the link
 * then calls `clientRunning` when the client connects, which builds, fills and commits a new entry
 * group. From registration on, the Group is used only under the link's lock, on the Avahi thread
 * or inside `withLock`.
 */
#include "platform/linux/avahi/avahi_announcement.h"

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include "diagnostics/log.h"
#include "platform/linux/avahi/avahi_link.h"
#include "platform/linux/avahi/avahi_txt.h"

namespace tarn {

// The entry group that holds the service while the client runs. Under the link's lock.
class AvahiAnnouncement::Group final : public AvahiClientUser {
public:
    explicit Group(Service service) : service(std::move(service)) {}

    void clientRunning(AvahiClient* client) override
    {
        group = avahi_entry_group_new(client, &Group::callback, this);
        if (group == nullptr) {
            Log::write(std::string("the service could not be announced: ") + avahi_strerror(avahi_client_errno(client)));
            return;
        }
        add();
    }

    void clientLost(const std::string&) override { group = nullptr; } // freed with the client

    // For the destructor, while the client still exists. After `clientLost` the pointer is null
    // and nothing is left to free.
    void free()
    {
        if (group != nullptr) {
            avahi_entry_group_free(std::exchange(group, nullptr));
        }
    }

private:
    void add()
    {
        AvahiStringList* txt = avahiStringListOf(service.txt);
        // The null host stands for this machine's own name. A name already taken in the local
        // daemon comes back from this call as a collision; one taken elsewhere on the network is
        // reported later, to `callback`.
        const int error = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                               AvahiPublishFlags(0), service.name.c_str(),
                                                               service.type.c_str(), nullptr, nullptr, service.port, txt);
        avahi_string_list_free(txt);
        if (error == AVAHI_ERR_COLLISION) {
            rename();
            return;
        }
        if (error != 0 || avahi_entry_group_commit(group) != 0) {
            Log::write(std::string("the service could not be announced: ") + avahi_strerror(error));
        }
    }

    // Another host holds the name: take the next one.
    void rename()
    {
        char* next = avahi_alternative_service_name(service.name.c_str());
        Log::write("the name " + service.name + " is taken, so the service is announced as " + next + ".");
        // Kept in `service`, so a later `clientRunning` announces the new name straight away
        // instead of colliding again.
        service.name = next;
        avahi_free(next);
        // The group must be emptied before `add` can fill and commit it under the new name.
        avahi_entry_group_reset(group);
        add();
    }

    static void callback(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata)
    {
        auto* self = static_cast<Group*>(userdata);
        // A state can be reported from inside avahi_entry_group_new, before `group` is assigned;
        // there is nothing to rename then.
        if (state == AVAHI_ENTRY_GROUP_COLLISION && self->group != nullptr) {
            self->rename();
        }
    }

    Service service;
    AvahiEntryGroup* group = nullptr;
};

AvahiAnnouncement::AvahiAnnouncement(std::shared_ptr<AvahiLink> link, std::unique_ptr<Group> group)
    : link(std::move(link)), group(std::move(group))
{
}

tl::expected<std::unique_ptr<AvahiAnnouncement>, std::string> AvahiAnnouncement::make(Service service)
{
    auto link = AvahiLink::make();
    if (!link) {
        return tl::make_unexpected(link.error());
    }
    std::unique_ptr<AvahiAnnouncement> made(
        new AvahiAnnouncement(std::move(*link), std::make_unique<Group>(std::move(service))));
    made->link->withLock([&](AvahiClient*) { made->link->addUser(made->group.get()); });
    return made;
}

AvahiAnnouncement::~AvahiAnnouncement()
{
    link->withLock([&](AvahiClient* client) {
        // Removed first, under the same lock, so the link cannot call a Group that is being
        // destroyed.
        link->removeUser(group.get());
        if (client != nullptr) {
            group->free();
        }
    });
}

} // namespace tarn
