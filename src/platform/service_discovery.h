#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/connection.h"

namespace tarn {

class Queue;

// One DNS-SD service instance. Two instances are the same when name, type, domain and interface
// are equal.
struct DnsSdService {
    std::string name;   // the instance name as browsed, e.g. "Anna's iPad"
    std::string type;   // "_tarndisplay._tcp"
    std::string domain; // "local."
    int interfaceIndex = -1; // the network interface it was seen on; -1 for any

    bool operator==(const DnsSdService&) const = default;
    auto operator<=>(const DnsSdService&) const = default;
};

// A TXT record: keys to values; a key present without "=" has no value.
using TxtRecord = std::map<std::string, std::optional<std::string>>;

// One result of a browse: the instance and its TXT record when the browser has read one.
// Results are equal when their instances are; the TXT record does not count.
struct BrowseResult {
    DnsSdService service;
    std::optional<TxtRecord> txt;

    bool operator==(const BrowseResult& other) const { return service == other.service; }
};

// Where a browser is. `waiting` means it cannot work now but may recover by itself (the daemon is
// not running, the network is down); `failed` is final.
enum class BrowserState { setup, ready, waiting, failed, cancelled };

inline const char* text(BrowserState state)
{
    switch (state) {
    case BrowserState::setup: return "setup";
    case BrowserState::ready: return "ready";
    case BrowserState::waiting: return "waiting";
    case BrowserState::failed: return "failed";
    case BrowserState::cancelled: return "cancelled";
    }
    return "unknown";
}

// Browses for the instances of one service type in the default domain, with their TXT records.
// Every handler runs on the queue given to start, one at a time: onResults with the complete
// current set after every change, onState on every state change (with a reason for waiting and
// failed). A browser never calls back after cancel() or its destruction.
class ServiceBrowser {
public:
    using ResultsHandler = std::function<void(std::vector<BrowseResult>)>;
    using StateHandler = std::function<void(BrowserState, const std::string& reason)>;

    virtual ~ServiceBrowser() = default;
    virtual void start(std::shared_ptr<Queue> queue, ResultsHandler onResults, StateHandler onState) = 0;
    virtual void cancel() = 0;
};

// Finds the host and port a service instance listens on now. Resolved afresh at every dial, so a
// receiver that restarted on another port is found again.
class ServiceResolver {
public:
    using Handler = std::function<void(tl::expected<HostPort, std::string>)>;

    virtual ~ServiceResolver() = default;
    // `done` runs once on `queue` with the address, or with why it could not be found (within a
    // few seconds at most).
    virtual void resolve(const DnsSdService& service, std::shared_ptr<Queue> queue, Handler done) = 0;
};

// Makes browsers for one program.
class ServiceDiscovery {
public:
    virtual ~ServiceDiscovery() = default;
    virtual std::unique_ptr<ServiceBrowser> makeBrowser(std::string serviceType) = 0;
    virtual std::shared_ptr<ServiceResolver> resolver() = 0;
};

} // namespace tarn
