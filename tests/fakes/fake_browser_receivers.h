#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/browser_receivers.h"
#include "runtime/queue.h"

namespace tarn::test {

// The browser server as the controller, the dialler and the window see it: start answers what the
// test set (a port in `busyPorts` fails as the real server does, `failure` fails every start),
// the address holds `urls` (one .local address on the port by default) and `fingerprint`, waits
// are kept until the test lets a page arrive, and start, stop and setToken are recorded in `calls`.
class FakeBrowserReceivers final : public BrowserReceivers {
public:
    struct Wait {
        std::shared_ptr<Queue> queue;
        PageConnectionHandler done;
        std::shared_ptr<bool> live = std::make_shared<bool>(true);
    };

    void setPageHandler(PageHandler handler) override { pageHandler = std::move(handler); }

    tl::expected<BrowserAddress, std::string> start(BrowserServerSettings settings) override
    {
        starts.push_back(settings);
        calls.emplace_back("start");
        if (failure) {
            return tl::unexpected(*failure);
        }
        if (busyPorts.contains(settings.port)) {
            return tl::unexpected("cannot listen on port " + std::to_string(settings.port) + ": Address already in use");
        }
        isRunning = true;
        token = settings.token;
        port = settings.port == 0 ? freePort : settings.port;
        return *address();
    }
    void stop() override
    {
        ++stops;
        calls.emplace_back("stop");
        isRunning = false;
    }
    bool running() const override { return isRunning; }
    void setToken(std::string value) override
    {
        calls.emplace_back("setToken");
        token = std::move(value);
    }
    std::optional<BrowserAddress> address() const override
    {
        if (!isRunning) {
            return std::nullopt;
        }
        BrowserAddress address{.urls = urls.value_or(std::vector<std::string>{"https://box.local:" + std::to_string(port) + "/"}),
                               .fingerprint = fingerprint,
                               .port = port};
        for (const auto& url : address.urls) {
            address.pairingUrls.push_back(url + "#t=" + token);
        }
        return address;
    }
    std::string makeToken() override { return "token-" + std::to_string(++tokensMade); }

    std::shared_ptr<void> awaitPage(std::shared_ptr<Queue> queue, std::string pageId, PageConnectionHandler done) override
    {
        auto& wait = waits[pageId];
        *wait.live = false;
        wait = Wait{std::move(queue), std::move(done)};
        return std::shared_ptr<void>(nullptr, [live = wait.live](void*) { *live = false; });
    }

    // True while a wait for `pageId` is there and not withdrawn.
    bool waiting(const std::string& pageId) const
    {
        auto found = waits.find(pageId);
        return found != waits.end() && *found->second.live;
    }
    // The page opens its WebSocket: the waiting session gets `connection` on its queue.
    void arrive(const std::string& pageId, std::shared_ptr<Connection> connection)
    {
        auto found = waits.find(pageId);
        if (found == waits.end() || !*found->second.live) {
            return;
        }
        *found->second.live = false;
        found->second.queue->async([done = found->second.done, connection = std::move(connection)] { done(connection); });
    }
    // What the server tells the controller of a page that connected.
    void announce(const BrowserPage& page)
    {
        if (pageHandler) {
            pageHandler(page);
        }
    }

    std::set<std::uint16_t> busyPorts;
    std::optional<std::string> failure;
    std::optional<std::vector<std::string>> urls;
    std::string fingerprint = "AB:CD";
    std::vector<std::string> calls;
    std::uint16_t freePort = 40001;
    std::vector<BrowserServerSettings> starts;
    int stops = 0;
    bool isRunning = false;
    std::string token;
    std::uint16_t port = 0;
    int tokensMade = 0;
    PageHandler pageHandler;
    std::map<std::string, Wait> waits;
};

} // namespace tarn::test
