#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "controller/session_sender.h"
#include "runtime/one_shot.h"
#include "runtime/queue.h"

namespace tarn::test {

// A session that records every call the controller makes ("start", "stop",
// "switchTransport", "serviceWithdrawn", "reconnectNow"), keeps the callbacks for the test to
// fire, and starts the way the test says: at once by default, or when `finishStart` is called.
class FakeSessionSender final : public SessionSender {
public:
    FakeSessionSender(SessionParameters parameters, std::shared_ptr<Queue> queue, bool startWaits)
        : parameters(std::move(parameters)), queue(std::move(queue)), startWaits(startWaits)
    {
    }

    void setCallbacks(SessionCallbacks value) override { callbacks = std::move(value); }

    Task<tl::expected<void, std::error_code>> start() override
    {
        calls.emplace_back("start");
        if (!startWaits) {
            started.resume();
        }
        return waitForStart(started, *queue);
    }

    void stop(std::function<void()> done) override
    {
        calls.emplace_back("stop");
        stopped = true;
        started.cancel();
        if (holdTeardown) {
            tornDown = std::move(done);
        } else {
            done();
        }
    }

    void switchTransport(SenderTransport transport) override
    {
        calls.emplace_back("switchTransport");
        transports.push_back(std::move(transport));
    }
    void serviceWithdrawn() override { calls.emplace_back("serviceWithdrawn"); }
    void reconnectNow() override { calls.emplace_back("reconnectNow"); }

    // Ends a start that waits: with success, or with `error`.
    void finishStart(std::error_code error = {})
    {
        if (error) {
            started.fail(error);
        } else {
            started.resume();
        }
    }

    int count(std::string_view call) const
    {
        int n = 0;
        for (const auto& made : calls) {
            n += made == call ? 1 : 0;
        }
        return n;
    }

    SessionParameters parameters;
    SessionCallbacks callbacks;
    std::vector<std::string> calls;
    std::vector<SenderTransport> transports; // given to switchTransport, in order
    bool stopped = false;
    // When true, stop keeps `tornDown` for the test to run (or never run: a hung teardown).
    bool holdTeardown = false;
    std::function<void()> tornDown;

private:
    static Task<tl::expected<void, std::error_code>> waitForStart(OneShot<void>& started, Queue& queue)
    {
        co_return co_await started.wait(queue);
    }

    std::shared_ptr<Queue> queue;
    bool startWaits;
    OneShot<void> started;
};

// Makes FakeSessionSenders on `queue` and keeps every one it made, in order.
class FakeSessionFactory final : public SessionFactory {
public:
    explicit FakeSessionFactory(std::shared_ptr<Queue> queue) : queue(std::move(queue)) {}

    std::shared_ptr<SessionSender> makeSession(SessionParameters parameters) override
    {
        auto session = std::make_shared<FakeSessionSender>(std::move(parameters), queue, startsWait);
        session->holdTeardown = holdTeardowns;
        made.push_back(session);
        return session;
    }

    // The session made last.
    FakeSessionSender& last() { return *made.back(); }

    std::vector<std::shared_ptr<FakeSessionSender>> made;
    bool startsWait = false;
    bool holdTeardowns = false;

private:
    std::shared_ptr<Queue> queue;
};

} // namespace tarn::test
