/*
 * Exercises DNS-SD browsing, resolving and announcing against a running Avahi daemon, with
 * services published from outside or by the program itself. The fixture gives a test its own
 * discovery object and serial queue; browser callbacks, handed that queue, write into a
 * mutex-guarded log. The test thread blocks on that log until a wanted result list or state turns
 * up, within a limit, instead of sleeping for a fixed time. Resolves go through the same queue,
 * and their callback answers become values the test can check. The daemon is shared by the tests,
 * which is why the one that stops it is defined last.
 */
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/linux/avahi/avahi_announcement.h"
#include "platform/linux/avahi/avahi_service_discovery.h"
#include "runtime/serial_queue.h"
#include "support/avahi_daemon.h"
#include "support/child_process.h"
#include "support/waitable.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;

const std::string serviceType = "_tarndisplay._tcp";

// What a browser reported, in order, awaited from the test thread.
class BrowseLog {
public:
    // Each report replaces the whole list instead of adding to it. The count rises even when the
    // list is unchanged, so a waiter can tell a new report from an old one.
    void results(std::vector<BrowseResult> now)
    {
        std::lock_guard guard(mutex);
        latest = std::move(now);
        ++resultCount;
        changed.notify_all();
    }
    void state(BrowserState state, const std::string& reason)
    {
        std::lock_guard guard(mutex);
        states.push_back(state);
        reasons.push_back(reason);
        changed.notify_all();
    }

    // The latest results once `match` holds for them, within `limit`.
    std::optional<std::vector<BrowseResult>> waitForResults(
        const std::function<bool(const std::vector<BrowseResult>&)>& match, std::chrono::milliseconds limit = 15s,
        int after = 0)
    {
        std::unique_lock guard(mutex);
        // The predicate is tested before sleeping, so a matching report that is already in returns
        // at once. Requiring more than `after` reports keeps the initially empty list from
        // satisfying a match such as `lacksNamed`. With `after` at 3, nothing before the fourth
        // report counts.
        if (!changed.wait_for(guard, limit, [&] { return resultCount > after && match(latest); })) {
            return std::nullopt;
        }
        // The copy is made while the lock is held, so a later report cannot change what the caller
        // examines.
        return latest;
    }
    // Searches the history, not just the current state, so a state that was passed through quickly
    // still counts. `after` is the number of leading entries to ignore.
    bool waitForState(BrowserState wanted, std::size_t after = 0, std::chrono::milliseconds limit = 15s)
    {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, limit, [&] {
            // Clamping `after` to the size keeps the start iterator within the vector: with 2
            // states and `after` at 2 the range is empty, and the wait goes on until a third
            // arrives.
            return std::find(states.begin() + static_cast<std::ptrdiff_t>(std::min(after, states.size())),
                             states.end(), wanted) != states.end();
        });
    }
    // Taken as a baseline before an action, and passed as `after` to accept only later reports.
    int resultsSoFar()
    {
        std::lock_guard guard(mutex);
        return resultCount;
    }
    std::vector<BrowserState> statesSoFar()
    {
        std::lock_guard guard(mutex);
        return states;
    }

private:
    // Guards all the fields below, which the callbacks write while the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BrowseResult> latest;
    int resultCount = 0;
    // Only ever appended to, so a size taken earlier stays valid as a starting index.
    std::vector<BrowserState> states;
    std::vector<std::string> reasons;
};

// The pointer leads into `results`, so the caller must keep that vector alive and unchanged while
// using it. With several matches the first is returned.
const BrowseResult* findNamed(const std::vector<BrowseResult>& results, const std::string& name)
{
    const auto found = std::find_if(results.begin(), results.end(),
                                    [&](const BrowseResult& result) { return result.service.name == name; });
    return found == results.end() ? nullptr : &*found;
}

// The name is captured by copy, so the predicate does not depend on the argument's lifetime.
auto hasNamed(const std::string& name)
{
    return [name](const std::vector<BrowseResult>& results) { return findNamed(results, name) != nullptr; };
}

// Also true for an empty list.
auto lacksNamed(const std::string& name)
{
    return [name](const std::vector<BrowseResult>& results) { return findNamed(results, name) == nullptr; };
}

class AvahiDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        TARN_REQUIRE_AVAHI_DAEMON();
        auto made = makeAvahiServiceDiscovery();
        // A fatal failure here makes GoogleTest skip the test body, so the tests use `discovery`
        // without checking it.
        ASSERT_TRUE(made.has_value()) << made.error();
        discovery = std::move(*made);
    }

    // Called by the tests that browse; the others leave `browser` null.
    void startBrowsing()
    {
        browser = discovery->makeBrowser(serviceType);
        browser->start(
            queue, [this](std::vector<BrowseResult> results) { log.results(std::move(results)); },
            [this](BrowserState state, const std::string& reason) { log.state(state, reason); });
    }

    // Turns the asynchronous resolve into a blocking call. A timeout becomes the error "no
    // answer", so callers handle one kind of failure.
    tl::expected<HostPort, std::string> resolve(const DnsSdService& service)
    {
        test::Waitable<tl::expected<HostPort, std::string>> answer;
        discovery->resolver()->resolve(service, queue, [&](auto result) { answer.set(std::move(result)); });
        return answer.wait(20s).value_or(tl::make_unexpected(std::string("no answer")));
    }

    std::shared_ptr<Queue> queue = makeSerialQueue("avahi.test");
    std::unique_ptr<ServiceDiscovery> discovery;
    std::unique_ptr<ServiceBrowser> browser;
    BrowseLog log;
};

TEST_F(AvahiDiscovery, BrowsingFindsAnAnnouncedServiceWithItsTxtRecordUntilItIsWithdrawn)
{
    startBrowsing();
    ASSERT_TRUE(log.waitForState(BrowserState::ready));
    // The TXT entries cover three cases: a key with a value, a key without one, and a key that
    // repeats the first in other letter case. The checks below expect "abc123" to win over
    // "second", and "flag" to be present with no value.
    auto publisher = test::AvahiDaemon::shared().publish("Anna's iPad", serviceType, 9000, {"id=abc123", "flag", "ID=second"});
    ASSERT_NE(publisher, nullptr);

    const auto found = log.waitForResults(hasNamed("Anna's iPad"));
    ASSERT_TRUE(found.has_value());
    const BrowseResult* result = findNamed(*found, "Anna's iPad");
    EXPECT_EQ(result->service.type, serviceType);
    EXPECT_EQ(result->service.domain, "local");
    EXPECT_GT(result->service.interfaceIndex, 0);
    ASSERT_TRUE(result->txt.has_value());
    EXPECT_EQ(result->txt->at("id"), "abc123");
    EXPECT_EQ(result->txt->at("flag"), std::nullopt);
    // The instance must be listed once, even if the daemon sees it in more than one way.
    EXPECT_EQ(std::count_if(found->begin(), found->end(),
                            [](const BrowseResult& each) { return each.service.name == "Anna's iPad"; }),
              1);

    publisher->stop(SIGTERM);
    // No baseline is needed: the latest list held the name, so only a newer report without it can
    // match.
    EXPECT_TRUE(log.waitForResults(lacksNamed("Anna's iPad")).has_value());
    const auto states = log.statesSoFar();
    EXPECT_EQ(states.front(), BrowserState::setup);
}

TEST_F(AvahiDiscovery, TheResolverFindsTheServiceAgainOnTheNewPortAfterARestart)
{
    startBrowsing();
    auto publisher = test::AvahiDaemon::shared().publish("Resolvable", serviceType, 9100, {"id=r1"});
    ASSERT_NE(publisher, nullptr);
    const auto found = log.waitForResults(hasNamed("Resolvable"));
    ASSERT_TRUE(found.has_value());
    // Copied out of the results and used for both resolves, so the second must learn the new port
    // from the daemon and not from a fresh browse result.
    const DnsSdService service = findNamed(*found, "Resolvable")->service;

    const auto first = resolve(service);
    ASSERT_TRUE(first.has_value()) << first.error();
    // The daemon has the loopback address of both families for its host: the IPv4 one is taken.
    EXPECT_EQ(first->host, "127.0.0.1");
    EXPECT_EQ(first->port, 9100);

    publisher->stop(SIGTERM);
    // The disappearance has to be seen before publishing again; otherwise the wait for the name
    // below could be met by the old listing.
    ASSERT_TRUE(log.waitForResults(lacksNamed("Resolvable")).has_value());
    publisher = test::AvahiDaemon::shared().publish("Resolvable", serviceType, 9200, {"id=r1"});
    ASSERT_NE(publisher, nullptr);
    ASSERT_TRUE(log.waitForResults(hasNamed("Resolvable")).has_value());
    const auto second = resolve(service);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->port, 9200);
}

// A receiver listening on IPv4 only refuses every dial of its IPv6 address, so a host announced
// with both is dialled at its IPv4 one, whichever the daemon found first; a host with IPv6 alone
// is still reached.
TEST_F(AvahiDiscovery, AHostWithBothFamiliesResolvesToItsIPv4AddressAndOneWithIPv6AloneToThat)
{
    startBrowsing();
    // The address record lasts only as long as its `avahi-publish` process, so the caller keeps
    // the returned object. The check is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    const auto hostRecord = [](const std::string& host, const std::string& address) {
        auto publisher = std::make_unique<test::ChildProcess>(
            "/usr/bin/avahi-publish", std::vector<std::string>{"-a", "-R", host, address},
            test::ChildProcess::Options{.errors = test::ChildProcess::Errors::toOutput, .noInput = true});
        EXPECT_TRUE(publisher->waitForPrefix("Established under name", 20s)) << publisher->transcript();
        return publisher;
    };
    struct Case {
        const char* name;
        const char* host;
        std::vector<std::string> addresses; // in the order they are announced
        std::string expected;
    };
    for (const Case& c : {Case{"Both Families", "both-families.local", {"::1", "127.0.0.1"}, "127.0.0.1"},
                          Case{"Only Six", "only-six.local", {"::1"}, "::1"}}) {
        SCOPED_TRACE(c.name);
        // Has to outlive the resolves below, or the host would lose its addresses.
        std::vector<std::unique_ptr<test::ChildProcess>> records;
        for (const auto& address : c.addresses) {
            records.push_back(hostRecord(c.host, address));
        }
        auto service = std::make_unique<test::ChildProcess>(
            "/usr/bin/avahi-publish", std::vector<std::string>{"-s", "-H", c.host, c.name, serviceType, "9600", "id=d1"},
            test::ChildProcess::Options{.errors = test::ChildProcess::Errors::toOutput, .noInput = true});
        ASSERT_TRUE(service->waitForPrefix("Established under name", 20s)) << service->transcript();
        const auto found = log.waitForResults(hasNamed(c.name));
        ASSERT_TRUE(found.has_value());
        // Repeated because the order in which addresses are found may vary, and one right answer
        // could be luck.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto address = resolve(findNamed(*found, c.name)->service);
            ASSERT_TRUE(address.has_value()) << address.error();
            EXPECT_EQ(address->host, c.expected);
            EXPECT_EQ(address->port, 9600);
        }
    }
}

TEST_F(AvahiDiscovery, AnInstanceThatIsNotThereFailsToResolveInsteadOfHanging)
{
    // The interface index -1 is Avahi's value for no particular interface.
    const auto answer = resolve({"Nobody Here", serviceType, "local", -1});
    EXPECT_FALSE(answer.has_value());
}

TEST_F(AvahiDiscovery, AResolveStillPendingWhenDiscoveryGoesIsAnsweredAsFailed)
{
    test::Waitable<tl::expected<HostPort, std::string>> answer;
    // Calls the resolver directly, since the fixture's `resolve` would block until the answer and
    // leave no moment to drop `discovery` while the request is pending.
    discovery->resolver()->resolve({"Nobody Here", serviceType, "local", -1}, queue,
                                   [&](auto result) { answer.set(std::move(result)); });
    discovery.reset();
    const auto result = answer.wait(2s);
    // Two levels are checked: the outer value says that an answer came within the limit, the inner
    // one whether the resolve succeeded.
    ASSERT_TRUE(result.has_value()) << "no answer";
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "DNS-SD has stopped");
}

TEST_F(AvahiDiscovery, TheProgramsOwnAnnouncementIsBrowsedWithItsTxtRecord)
{
    startBrowsing();
    auto announcement = AvahiAnnouncement::make({"Own Receiver", serviceType, 9300, {{"id", "own-id"}}});
    ASSERT_TRUE(announcement.has_value()) << announcement.error();
    const auto found = log.waitForResults(hasNamed("Own Receiver"));
    ASSERT_TRUE(found.has_value());
    const BrowseResult* result = findNamed(*found, "Own Receiver");
    ASSERT_TRUE(result->txt.has_value());
    EXPECT_EQ(result->txt->at("id"), "own-id");
    const auto address = resolve(result->service);
    ASSERT_TRUE(address.has_value()) << address.error();
    EXPECT_EQ(address->port, 9300);

    // The arrow reaches the value inside the expected, so this lets go of the announcement itself,
    // after which the service must vanish from the browse.
    announcement->reset();
    EXPECT_TRUE(log.waitForResults(lacksNamed("Own Receiver")).has_value());
}

// Runs last in the binary's order of definition: it takes the daemon away and brings it back.
TEST_F(AvahiDiscovery, BrowsingWaitsWhileTheDaemonIsGoneAndHealsWhenItIsBack)
{
    auto& daemon = test::AvahiDaemon::shared();
    startBrowsing();
    ASSERT_TRUE(log.waitForState(BrowserState::ready));
    auto publisher = daemon.publish("Survivor", serviceType, 9400, {"id=s1"});
    ASSERT_NE(publisher, nullptr);
    ASSERT_TRUE(log.waitForResults(hasNamed("Survivor")).has_value());

    // Counted before the daemon stops, so that only a waiting state recorded from here on is
    // accepted. If the log holds setup and ready, the search starts at index 2.
    const std::size_t before = log.statesSoFar().size();
    ASSERT_TRUE(daemon.stop());
    ASSERT_TRUE(log.waitForState(BrowserState::waiting, before));
    EXPECT_FALSE(resolve({"Survivor", serviceType, "local", -1}).has_value());

    // Both baselines are taken before the daemon starts again. The earlier ready state and the
    // earlier listing of "Survivor" are still in the log and would otherwise end the waits below
    // at once.
    const std::size_t waiting = log.statesSoFar().size();
    const int reported = log.resultsSoFar();
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(log.waitForState(BrowserState::ready, waiting));
    // avahi-publish announces again once the daemon is back; the browse finds it afresh.
    const auto again = log.waitForResults(hasNamed("Survivor"), 30s, reported);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(findNamed(*again, "Survivor")->txt->at("id"), "s1");
}

} // namespace
} // namespace tarn::testing
