#pragma once

#include <memory>
#include <set>
#include <string>

#include <tl/expected.hpp>

struct AvahiClient;
struct AvahiThreadedPoll;
struct AvahiTimeout;

namespace tarn {

// What a user of the Avahi client does when the client comes and goes. Called on the Avahi
// thread with the link's lock held; it may make and free Avahi objects on the client it is given,
// and must not take the lock again or block.
class AvahiClientUser {
public:
    virtual ~AvahiClientUser() = default;
    // The client is connected to the daemon: make the Avahi objects now.
    virtual void clientRunning(AvahiClient* client) = 0;
    // The client is gone or not connected (the daemon stopped or is not there yet), `reason` says
    // which. Every Avahi object made on it is about to be freed: forget them, do not free them.
    virtual void clientLost(const std::string& reason) = 0;
};

// One connection to the Avahi daemon with its own thread (Avahi's threaded poll), shared by the
// browsers and the resolver of one program. When the daemon goes away the client is rebuilt and
// waits for the daemon to come back, so that its users see clientLost and, later, clientRunning
// again, without anyone restarting the program.
//
// Threads: every Avahi call and every AvahiClientUser call happens under the link's lock: on the
// Avahi thread, which holds it while it dispatches, or on any other thread inside withLock.
class AvahiLink : public std::enable_shared_from_this<AvahiLink> {
public:
    // Starts the thread and the client. Fails when neither can be made (no D-Bus system bus, say);
    // a daemon that is not running is not a failure.
    static tl::expected<std::shared_ptr<AvahiLink>, std::string> make();
    ~AvahiLink();
    AvahiLink(const AvahiLink&) = delete;
    AvahiLink& operator=(const AvahiLink&) = delete;

    // Runs `work` under the lock, from any thread but the Avahi thread; `work` gets the client when
    // it is connected to the daemon, else null.
    template <typename Work>
    auto withLock(Work&& work)
    {
        Lock guard(*this);
        return work(runningClient());
    }

    // Adds a user; if the client is connected, clientRunning comes at once (under the lock
    // withLock holds, so call this from inside withLock or from the Avahi thread).
    void addUser(AvahiClientUser* user);
    // Removes a user; under the lock, as addUser. The user gets no more calls.
    void removeUser(AvahiClientUser* user);

    // The client while it is connected to the daemon, else null. Under the lock.
    AvahiClient* runningClient() const { return running ? client : nullptr; }
    // Why there is no running client now. Under the lock.
    const std::string& notRunningReason() const { return reason; }

private:
    struct Lock {
        explicit Lock(AvahiLink& link);
        ~Lock();
        AvahiLink& link;
    };

    AvahiLink() = default;
    void stateChanged(AvahiClient* client, int state);
    static void rebuildCallback(AvahiTimeout* timeout, void* userdata);
    void scheduleRebuild(int delaySeconds);
    bool buildClient(std::string& error);
    void lose(std::string why);

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    bool running = false;
    bool lost = false; // it ran, and has not run since it was lost
    std::string reason = "the Avahi daemon is not running";
    AvahiTimeout* rebuild = nullptr;
    std::set<AvahiClientUser*> users;
};

} // namespace tarn
