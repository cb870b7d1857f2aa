#include "platform/linux/avahi/avahi_link.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "diagnostics/log.h"

#include <utility>

namespace tarn {

AvahiLink::Lock::Lock(AvahiLink& link) : link(link) { avahi_threaded_poll_lock(link.poll); }
AvahiLink::Lock::~Lock() { avahi_threaded_poll_unlock(link.poll); }

tl::expected<std::shared_ptr<AvahiLink>, std::string> AvahiLink::make()
{
    std::shared_ptr<AvahiLink> link(new AvahiLink());
    link->poll = avahi_threaded_poll_new();
    if (link->poll == nullptr) {
        return tl::make_unexpected(std::string("the Avahi thread could not be made"));
    }
    std::string error;
    if (!link->buildClient(error)) {
        return tl::make_unexpected(error);
    }
    if (avahi_threaded_poll_start(link->poll) != 0) {
        return tl::make_unexpected(std::string("the Avahi thread could not be started"));
    }
    return link;
}

AvahiLink::~AvahiLink()
{
    if (poll == nullptr) {
        return;
    }
    // Stopping joins the thread; after it nothing runs there and the objects may be freed here.
    avahi_threaded_poll_stop(poll);
    users.clear();
    if (rebuild != nullptr) {
        avahi_threaded_poll_get(poll)->timeout_free(rebuild);
    }
    if (client != nullptr) {
        avahi_client_free(client);
    }
    avahi_threaded_poll_free(poll);
}

bool AvahiLink::buildClient(std::string& error)
{
    int code = 0;
    // Without NO_FAIL the client fails at once when the daemon is not running; with it, it waits
    // for the daemon and reports CONNECTING meanwhile. Its first state comes from inside
    // avahi_client_new, with `client` not yet set: the callback takes the client it is given.
    const AvahiClientCallback callback = [](AvahiClient* changed, AvahiClientState state, void* userdata) {
        static_cast<AvahiLink*>(userdata)->stateChanged(changed, state);
    };
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, callback, this, &code);
    if (client == nullptr) {
        error = std::string("the Avahi client could not be made: ") + avahi_strerror(code);
        return false;
    }
    return true;
}

void AvahiLink::stateChanged(AvahiClient* changed, int state)
{
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        if (!running) {
            running = true;
            client = changed;
            if (std::exchange(lost, false)) {
                Log::write("the Avahi daemon is back, so DNS-SD works again.");
            }
            for (auto* user : users) {
                user->clientRunning(changed);
            }
        }
        return;
    case AVAHI_CLIENT_CONNECTING:
        lose("the Avahi daemon is not running");
        return;
    case AVAHI_CLIENT_FAILURE:
        // The daemon went away (or restarted): this client is dead for good. Free it outside its
        // own callback and make a new one, which waits for the daemon.
        lose(std::string("the Avahi daemon is gone: ") + avahi_strerror(avahi_client_errno(changed)));
        scheduleRebuild(0);
        return;
    default:
        return; // registering, or a host name collision: browsing goes on
    }
}

void AvahiLink::lose(std::string why)
{
    const bool wasRunning = std::exchange(running, false);
    reason = std::move(why);
    if (wasRunning) {
        lost = true;
        Log::write(reason + ", so DNS-SD waits for it to come back.");
    }
    for (auto* user : users) {
        user->clientLost(reason);
    }
}

void AvahiLink::scheduleRebuild(int delaySeconds)
{
    if (rebuild != nullptr) {
        return;
    }
    timeval due{};
    avahi_elapse_time(&due, static_cast<unsigned>(delaySeconds) * 1000, 0);
    rebuild = avahi_threaded_poll_get(poll)->timeout_new(avahi_threaded_poll_get(poll), &due,
                                                         &AvahiLink::rebuildCallback, this);
}

void AvahiLink::rebuildCallback(AvahiTimeout* timeout, void* userdata)
{
    auto* link = static_cast<AvahiLink*>(userdata);
    avahi_threaded_poll_get(link->poll)->timeout_free(timeout);
    link->rebuild = nullptr;
    if (link->client != nullptr) {
        avahi_client_free(link->client); // and with it every Avahi object its users had made
        link->client = nullptr;
    }
    std::string error;
    if (!link->buildClient(error)) {
        // No system bus for now: try again in a while.
        link->lose(error);
        link->scheduleRebuild(1);
    }
}

void AvahiLink::addUser(AvahiClientUser* user)
{
    users.insert(user);
    if (running) {
        user->clientRunning(client);
    }
}

void AvahiLink::removeUser(AvahiClientUser* user)
{
    users.erase(user);
}

} // namespace tarn
