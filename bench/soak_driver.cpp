/*
 * Applies one weighted random disturbance at a time to the soak's world and brings that world back
 * to a known state on request. A step draws from the world's generator, acts through the world's
 * start, stop, attach and announce calls, and blocks until its pause is over. A pulled cable
 * outlives its step: it waits in a list with a due time until a later step or a settle puts it
 * back. Settling reads what the reader threads report under the world's lock, and releases that
 * lock before it sleeps or restarts a receiver.
 */
#include "soak_driver.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "support/avahi_daemon.h"

namespace tarn::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A handover peer counts here and in onCable, so bringUp both announces it and attaches its cable.
bool onWifi(const Peer& peer) { return peer.kind == PeerKind::wifi || peer.kind == PeerKind::handover; }
bool onCable(const Peer& peer) { return peer.kind == PeerKind::cable || peer.kind == PeerKind::handover; }

// Fractions of a millisecond are cut off: 1.2345 s becomes 1234 ms.
std::chrono::milliseconds seconds(double value) { return std::chrono::milliseconds(static_cast<long>(value * 1000)); }

} // namespace

void soakPause(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

// Shares one generator with step and pick, so an added or removed draw shifts the choices that
// follow for the same seed.
double Driver::uniform(double from, double to)
{
    return std::uniform_real_distribution<double>(from, to)(world.random());
}

// The list must not be empty, as the index is a remainder by its size; pullCable returns early for
// that reason.
Peer& Driver::pick(const std::vector<Peer*>& among) { return *among[world.random()() % among.size()]; }

// The pointers refer to the world's own peers, so a restart through them changes the real entry.
std::vector<Peer*> Driver::wirelessPeers()
{
    std::vector<Peer*> wireless;
    for (Peer& peer : world.peers()) {
        if (onWifi(peer)) {
            wireless.push_back(&peer);
        }
    }
    return wireless;
}

// Time counts from the driver's construction, before pairing, so it runs ahead of the minutes in
// the samples. Each line is flushed, which keeps the log complete up to the last event if the soak
// dies.
void Driver::note(const std::string& text)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const auto line = fmt::format("[{:8.1f} s] {}", seconds, text);
    events << line << std::endl;
}

void Driver::step()
{
    // Cables go back only here and in settle, so one due after 1 s stays out until the next step,
    // at least 3 s later.
    plugDueCables(false);
    // Weights: cables most, then receivers leaving and dying, then the daemons and mode requests.
    const int pickValue = static_cast<int>(world.random()() % 11);
    // Of the values 0 to 10, three pull a cable, two make a Wi-Fi receiver leave, two kill one,
    // and 7, 8, 9 and 10 have one change each.
    if (pickValue < 3) {
        pullCable();
    } else if (pickValue < 5) {
        wifiLeave();
    } else if (pickValue < 7) {
        killReceiver();
    } else if (pickValue == 7) {
        restartAvahi();
    } else if (pickValue == 8) {
        restartUsbmuxd();
    } else if (pickValue == 9) {
        std::string mode;
        {
            // Only the read is locked; the restart below blocks and must not hold up the reader
            // threads.
            auto hold = world.locked();
            mode = world.news().mode == "mirror" ? "extend" : "mirror";
        }
        std::vector<Peer*> all;
        for (Peer& peer : world.peers()) {
            all.push_back(&peer);
        }
        Peer& peer = pick(all);
        note(fmt::format("mode request: {} asks for {}", peer.name, mode));
        restart(peer, SIGINT, 0ms, mode);
    } else {
        blipAnnouncement();
    }
    ++count;
    soakPause(seconds(uniform(3, 8)));
}

void Driver::pullCable()
{
    std::vector<Peer*> plugged;
    for (Peer& peer : world.peers()) {
        if (onCable(peer) && peer.attached) {
            plugged.push_back(&peer);
        }
    }
    // Several pulls can come before the first cable is due, so none may be left to pull.
    if (plugged.empty()) {
        return;
    }
    Peer& peer = pick(plugged);
    const double away = uniform(1, 15);
    note(fmt::format("cable detach: {} for {:.1f} s", peer.name, away));
    world.detach(peer);
    // The double keeps a tunnel open after a detach; a real cable takes the connection with it.
    if (peer.kind == PeerKind::cable) {
        restart(peer, SIGINT, 0ms);
    }
    // The due time is taken after the restart above, so the restart does not shorten the time
    // away.
    unplugged.push_back({&peer, Clock::now() + seconds(away)});
}

void Driver::plugDueCables(bool all)
{
    for (auto due = unplugged.begin(); due != unplugged.end();) {
        if (all || due->at <= Clock::now()) {
            note("cable attach: " + due->peer->name);
            world.attach(*due->peer);
            // erase already gives the next entry; advancing as well would skip one.
            due = unplugged.erase(due);
        } else {
            ++due;
        }
    }
}

void Driver::wifiLeave()
{
    Peer& peer = pick(wirelessPeers());
    // Each dial of a receiver that is away is refused at once on loopback, and the third refusal
    // in a row ends the session for good: the receiver comes back before that.
    const double away = uniform(0.3, 1.5);
    note(fmt::format("wifi leave: {} for {:.1f} s", peer.name, away));
    restart(peer, SIGINT, seconds(away));
}

void Driver::killReceiver()
{
    std::vector<Peer*> all;
    for (Peer& peer : world.peers()) {
        all.push_back(&peer);
    }
    Peer& peer = pick(all);
    const double away = uniform(0.2, 1.0);
    note(fmt::format("SIGKILL: {} (back after {:.1f} s)", peer.name, away));
    restart(peer, SIGKILL, seconds(away));
}

void Driver::restartAvahi()
{
    note("avahi-daemon restart");
    auto& daemon = test::AvahiDaemon::shared();
    daemon.stop();
    if (!daemon.start()) {
        note("avahi-daemon did not start again; retrying");
        soakPause(1s);
        daemon.start();
    }
}

void Driver::restartUsbmuxd()
{
    const double away = uniform(0.2, 1.5);
    note(fmt::format("usbmuxd restart ({:.1f} s away)", away));
    world.usbmuxd().stop();
    soakPause(seconds(away));
    world.usbmuxd().start();
}

void Driver::blipAnnouncement()
{
    Peer& peer = pick(wirelessPeers());
    note("announcement withdrawn and made again: " + peer.name);
    world.withdraw(peer);
    if (!world.announce(peer)) {
        note("announcement of " + peer.name + " not established");
    }
}

// Blocks the main thread for the whole time away, so no other change happens while this receiver
// is down.
void Driver::restart(Peer& peer, int signal, std::chrono::milliseconds away, const std::string& modeRequest)
{
    world.stopPeer(peer, signal);
    soakPause(away);
    world.startPeer(peer, modeRequest);
}

// Restarts only the first peer in the list; settle then watches the news for the sender's mode to
// follow.
void Driver::requestMode(const std::string& mode)
{
    Peer& desk = world.peers().front();
    note(fmt::format("mode request: {} asks for {}", desk.name, mode));
    restart(desk, SIGINT, 0ms, mode);
}

std::vector<std::string> Driver::settle(std::chrono::seconds limit)
{
    plugDueCables(true);
    // Zero accepts pictures from before this call. After a switch, only a streamingAt at or after
    // the request counts: with since at 5000, a receiver at 4900 is still waited for.
    std::int64_t since = 0;
    bool switched = true;
    {
        auto hold = world.locked();
        switched = world.news().mode == "mirror";
    }
    if (!switched) {
        // Taken before the restart, which blocks, so that pictures arriving meanwhile still count.
        since = wallMillis();
        requestMode("mirror");
    }
    const auto deadline = Clock::now() + limit;
    std::vector<std::string> waiting;
    for (;;) {
        // Built anew on each pass, so the result describes the last look and not every receiver
        // that was ever late.
        waiting.clear();
        {
            auto hold = world.locked();
            auto& news = world.news();
            if (news.mode != "mirror") {
                waiting.push_back("the sender (mode " + news.mode + ")");
            }
            for (const Peer& peer : world.peers()) {
                const auto session = news.sessions.find(peer.sessionKey);
                if (session == news.sessions.end()) {
                    // A Wi-Fi receiver whose session ended is not dialled again: nothing to wait for.
                    if (peer.kind == PeerKind::wifi && news.endedThisRun.contains(peer.sessionKey)) {
                        continue;
                    }
                    waiting.push_back(peer.name + " (no session)");
                } else if (peer.streamingAt == 0 || peer.streamingAt < since) {
                    waiting.push_back(peer.name + " (" + session->second + ")");
                }
            }
        }
        // Checked after a full look, so even a limit of zero gives a true answer.
        if (waiting.empty() || Clock::now() >= deadline) {
            return waiting;
        }
        soakPause(250ms);
    }
}

// Receivers already running or announced are left alone. Processes start before announcements and
// cables, so the sender does not hear of a receiver that was not started.
void Driver::bringUp()
{
    for (Peer& peer : world.peers()) {
        if (!peer.process) {
            world.startPeer(peer);
        }
    }
    for (Peer& peer : world.peers()) {
        if (onWifi(peer) && !peer.announcement && !world.announce(peer)) {
            note("announcement of " + peer.name + " not established");
        }
    }
    for (Peer& peer : world.peers()) {
        if (onCable(peer)) {
            world.attach(peer);
        }
    }
    // Every cable is in, so an old due entry would attach one a second time.
    unplugged.clear();
}

void Driver::takeDown()
{
    // Dropped first, or a later step would plug in cables that are meant to stay out.
    unplugged.clear();
    for (Peer& peer : world.peers()) {
        if (onCable(peer)) {
            world.detach(peer);
        }
        world.withdraw(peer);
        world.stopPeer(peer, SIGINT);
    }
}

} // namespace tarn::bench
