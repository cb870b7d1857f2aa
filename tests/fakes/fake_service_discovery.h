#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/service_discovery.h"
#include "runtime/queue.h"

namespace tarn::test {

// A browser the test drives: `report` and `setState` deliver on the queue given to start, as
// the real one does.
class FakeServiceBrowser final : public ServiceBrowser {
public:
    void start(std::shared_ptr<Queue> queue, ResultsHandler onResults, StateHandler onState) override
    {
        this->queue = std::move(queue);
        resultsHandler = std::move(onResults);
        stateHandler = std::move(onState);
        started = true;
    }
    void cancel() override { cancelled = true; }

    void report(std::vector<BrowseResult> results)
    {
        queue->async([handler = resultsHandler, results = std::move(results)] { handler(results); });
    }
    void setState(BrowserState state, std::string reason = {})
    {
        queue->async([handler = stateHandler, state, reason] { handler(state, reason); });
    }

    bool started = false;
    bool cancelled = false;

private:
    std::shared_ptr<Queue> queue;
    ResultsHandler resultsHandler;
    StateHandler stateHandler;
};

// Answers each service name from `addresses`, at once on the given queue; unknown names fail.
class FakeServiceResolver final : public ServiceResolver {
public:
    void resolve(const DnsSdService& service, std::shared_ptr<Queue> queue, Handler done) override
    {
        resolved.push_back(service);
        auto found = addresses.find(service.name);
        tl::expected<HostPort, std::string> answer = tl::make_unexpected(std::string("not found"));
        if (found != addresses.end()) {
            answer = found->second;
        }
        queue->async([done = std::move(done), answer] { done(answer); });
    }

    std::map<std::string, HostPort> addresses;
    std::vector<DnsSdService> resolved;
};

// Hands out FakeServiceBrowsers and keeps them visible to the test (`browsers`, in order made).
class FakeServiceDiscovery final : public ServiceDiscovery {
public:
    std::unique_ptr<ServiceBrowser> makeBrowser(std::string serviceType) override
    {
        types.push_back(std::move(serviceType));
        auto browser = std::make_unique<FakeServiceBrowser>();
        browsers.push_back(browser.get());
        return browser;
    }
    std::shared_ptr<ServiceResolver> resolver() override { return fakeResolver; }

    std::vector<std::string> types;
    std::vector<FakeServiceBrowser*> browsers; // owned by whoever made them
    std::shared_ptr<FakeServiceResolver> fakeResolver = std::make_shared<FakeServiceResolver>();
};

// A browse result as the tests write it: a service on the loopback interface, with a TXT id
// when `installID` is given.
inline BrowseResult browseResult(std::string name, std::optional<std::string> installID = std::nullopt)
{
    BrowseResult result{{std::move(name), "_tarndisplay._tcp", "local", 1}, std::nullopt};
    if (installID) {
        result.txt = TxtRecord{{"id", std::move(installID)}};
    }
    return result;
}

} // namespace tarn::test
