/*
 * Keeps a live table of the instances of one service type and hands snapshots of it to the owner's
 * queue. The link starts the browse through `clientRunning`; browse events then add and remove
 * entries, each new entry gets a resolver for its TXT record, and `report` posts the entries that
 * have been read. AvahiBrowser is a thin owner of the shared Core: tasks on the queue hold it
 * weakly, while the link and Avahi hold raw pointers to it, so `cancel` has to run before the Core
 * goes, which the destructor sees to.
 */
#include "platform/linux/avahi/avahi_browser.h"

#include <atomic>
#include <map>
#include <set>

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include "platform/linux/avahi/avahi_link.h"
#include "platform/linux/avahi/avahi_txt.h"
#include "runtime/queue.h"

namespace tarn {

// The browse itself. Its Avahi objects and its table live under the link's lock; its handlers
// run on the owner's queue, each checking that the browse has not been cancelled.
class AvahiBrowser::Core final : public AvahiClientUser, public std::enable_shared_from_this<Core> {
public:
    Core(std::shared_ptr<AvahiLink> link, std::string serviceType)
        : link(std::move(link)), serviceType(std::move(serviceType))
    {
    }

    void start(std::shared_ptr<Queue> on, ResultsHandler results, StateHandler state)
    {
        // The queue and the handlers are set before `addUser`, because from then on the Avahi
        // thread may post through them.
        queue = std::move(on);
        onResults = std::move(results);
        onState = std::move(state);
        // One lock around all of this keeps the states in order: setup, then waiting if there is
        // no client, and ready only after those, since `clientRunning` cannot come in between.
        link->withLock([this](AvahiClient* client) {
            post(BrowserState::setup, "");
            if (client == nullptr) {
                post(BrowserState::waiting, link->notRunningReason());
            }
            link->addUser(this); // browses at once when the client runs
        });
    }

    void cancel()
    {
        // The exchange lets only the first call through, so an explicit cancel followed by the
        // destructor is fine. Without a queue the browse was never started and there is nothing to
        // undo. Tasks already queued see the flag and do nothing.
        if (cancelled.exchange(true) || !queue) {
            return;
        }
        link->withLock([this](AvahiClient* client) {
            link->removeUser(this);
            // With no running client the Avahi objects go with the client, so they are freed here
            // only while it runs.
            if (client != nullptr) {
                freeAvahiObjects();
            }
        });
    }

    void clientRunning(AvahiClient* client) override
    {
        // No resolver is freed here: those of the old client went with it, and `clientLost` has
        // cleared the pointers.
        entries.clear(); // what was seen before the daemon went away is listed afresh
        // Holds back reports until the new listing is complete, so the owner keeps its last
        // results instead of seeing them shrink and grow again.
        allForNow = false;
        this->client = client;
        browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType.c_str(),
                                            nullptr, AvahiLookupFlags(0), &Core::browseCallback, this);
        if (browser == nullptr) {
            post(BrowserState::failed, std::string("Avahi refused the browse: ") + avahi_strerror(avahi_client_errno(client)));
            return;
        }
        post(BrowserState::ready, "");
    }

    void clientLost(const std::string& reason) override
    {
        // The link frees the client and with it these objects.
        browser = nullptr;
        client = nullptr;
        // The entries themselves stay until the next `clientRunning`; only their pointers into the
        // lost client are dropped.
        for (auto& [service, entry] : entries) {
            entry.resolver = nullptr;
        }
        post(BrowserState::waiting, reason);
    }

private:
    struct Entry {
        // An entry lives as long as this set is not empty.
        std::set<int> protocols; // seen over IPv4, IPv6 or both
        ::AvahiServiceResolver* resolver = nullptr; // reading the TXT record
        bool read = false; // the TXT record was read, or could not be
        std::optional<TxtRecord> txt;
    };

    static void browseCallback(::AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                               AvahiLookupResultFlags, void* userdata)
    {
        auto* core = static_cast<Core*>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            core->added({name, type, domain, interface}, protocol);
            return;
        case AVAHI_BROWSER_REMOVE:
            core->removed({name, type, domain, interface}, protocol);
            return;
        case AVAHI_BROWSER_ALL_FOR_NOW:
            core->allForNow = true;
            core->report();
            return;
        case AVAHI_BROWSER_FAILURE:
            core->failed();
            return;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            return;
        }
    }

    // Takes a single answer per resolver, so a TXT record that changes later is not picked up
    // until the instance is added afresh.
    static void resolveCallback(::AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                                AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                                const char*, const AvahiAddress*, std::uint16_t, AvahiStringList* txt,
                                AvahiLookupResultFlags, void* userdata)
    {
        auto* core = static_cast<Core*>(userdata);
        avahi_service_resolver_free(resolver);
        const auto found = core->entries.find({name, type, domain, interface});
        if (found == core->entries.end() || found->second.resolver != resolver) {
            return;
        }
        found->second.resolver = nullptr;
        // Set on failure too: an instance whose TXT record could not be read is still listed, with
        // an empty `txt`.
        found->second.read = true;
        if (event == AVAHI_RESOLVER_FOUND) {
            found->second.txt = txtRecordOf(txt);
        }
        core->report();
    }

    void added(const DnsSdService& service, AvahiProtocol protocol)
    {
        auto& entry = entries[service];
        // Only the first protocol starts a resolver. If an instance appears over IPv4 and then
        // IPv6, the second event just widens the set; when IPv4 is removed the entry stays, and it
        // is erased once IPv6 is removed as well.
        const bool fresh = entry.protocols.empty();
        entry.protocols.insert(protocol);
        if (!fresh) {
            return;
        }
        entry.resolver = avahi_service_resolver_new(client, service.interfaceIndex,
                                                    protocol, service.name.c_str(), service.type.c_str(),
                                                    service.domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                                    &Core::resolveCallback, this);
        if (entry.resolver == nullptr) {
            entry.read = true; // listed without a TXT record
            report();
        }
    }

    void removed(const DnsSdService& service, AvahiProtocol protocol)
    {
        const auto found = entries.find(service);
        if (found == entries.end()) {
            return;
        }
        found->second.protocols.erase(protocol);
        if (!found->second.protocols.empty()) {
            return;
        }
        // The TXT record is still being read: stop that before the entry it would fill in is
        // erased.
        if (found->second.resolver != nullptr) {
            avahi_service_resolver_free(found->second.resolver);
        }
        entries.erase(found);
        report();
    }

    void failed()
    {
        // The error is read before the objects are freed, since those calls go through the same
        // client and could change it.
        const std::string reason =
            std::string("the Avahi browse failed: ") + avahi_strerror(avahi_client_errno(client));
        freeAvahiObjects();
        post(BrowserState::failed, reason);
    }

    // Needs the client to be alive. Each pointer is nulled as it is freed, so a `cancel` after
    // `failed` frees nothing twice.
    void freeAvahiObjects()
    {
        for (auto& [service, entry] : entries) {
            if (entry.resolver != nullptr) {
                avahi_service_resolver_free(std::exchange(entry.resolver, nullptr));
            }
        }
        if (browser != nullptr) {
            avahi_service_browser_free(std::exchange(browser, nullptr));
        }
    }

    // Posts the instances whose TXT record has been read, once the daemon has listed them all.
    void report()
    {
        if (!allForNow) {
            return;
        }
        std::vector<BrowseResult> results;
        // Each report is the full list, not a difference. With three instances listed and two
        // read, two are posted; when the third is read, all three are.
        for (const auto& [service, entry] : entries) {
            if (entry.read) {
                results.push_back({service, entry.txt});
            }
        }
        // The handler runs on the queue and not here, where the link's lock is held, so it may
        // call `cancel`, which takes that lock.
        queue->async([weak = weak_from_this(), results = std::move(results)]() mutable {
            auto self = weak.lock();
            if (self && !self->cancelled) {
                self->onResults(std::move(results));
            }
        });
    }

    // Posts a state change; the same state for the same reason again is no change.
    void post(BrowserState state, std::string reason)
    {
        // For example, `start` posts waiting with "the Avahi daemon is not running"; if the link
        // then reports the same reason through `clientLost`, the owner is not told twice.
        if (lastState == state && lastReason == reason) {
            return;
        }
        lastState = state;
        lastReason = reason;
        queue->async([weak = weak_from_this(), state, reason = std::move(reason)] {
            auto self = weak.lock();
            if (self && !self->cancelled) {
                self->onState(state, reason);
            }
        });
    }

    const std::shared_ptr<AvahiLink> link;
    const std::string serviceType;
    std::shared_ptr<Queue> queue;
    ResultsHandler onResults;
    StateHandler onState;
    std::atomic<bool> cancelled{false};

    // Under the link's lock.
    std::optional<BrowserState> lastState;
    std::string lastReason;
    // Set from `clientRunning` to `clientLost`; `added` makes its resolvers on it.
    AvahiClient* client = nullptr;
    ::AvahiServiceBrowser* browser = nullptr;
    std::map<DnsSdService, Entry> entries;
    bool allForNow = false;
};

AvahiBrowser::AvahiBrowser(std::shared_ptr<AvahiLink> link, std::string serviceType)
    : core(std::make_shared<Core>(std::move(link), std::move(serviceType)))
{
}

AvahiBrowser::~AvahiBrowser()
{
    core->cancel();
}

void AvahiBrowser::start(std::shared_ptr<Queue> queue, ResultsHandler onResults, StateHandler onState)
{
    core->start(std::move(queue), std::move(onResults), std::move(onState));
}

void AvahiBrowser::cancel()
{
    core->cancel();
}

} // namespace tarn
