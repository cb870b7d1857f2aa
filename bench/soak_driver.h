#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "soak_world.h"

namespace tarn::bench {

// Changes the soak's world at random every few seconds, from the world's seeded generator:
// cables pulled and plugged in again, Wi-Fi receivers leaving and coming back, receivers killed,
// the daemons restarted, announcements withdrawn for a moment, and mode requests (a receiver
// started again with a request on its first connection). Each receiver's own script sends the
// rest: rotated hellos, keyframe requests, stats, touches, scrolls, keys and text.
// Main thread only; the world's reader threads only report.
class Driver {
public:
    Driver(World& world, std::ofstream& events) : world(world), events(events) {}

    // One random change, then the pause before the next.
    void step();
    // Plugs every cable in again and asks for mirror mode; then waits until every receiver with
    // a session shows pictures. Returns the receivers that did not, as "NAME (why)".
    std::vector<std::string> settle(std::chrono::seconds limit);
    // Every receiver and announcement up, every cable in.
    void bringUp();
    // Every receiver stopped (SIGINT), its announcement withdrawn and its cable pulled.
    void takeDown();

    // The receivers restarted to ask for a mode.
    void requestMode(const std::string& mode);

    void note(const std::string& text);
    int changes() const { return count; }

private:
    void pullCable();
    void plugDueCables(bool all);
    void wifiLeave();
    void killReceiver();
    void restartAvahi();
    void restartUsbmuxd();
    void blipAnnouncement();
    void restart(Peer& peer, int signal, std::chrono::milliseconds away, const std::string& modeRequest = "");
    Peer& pick(const std::vector<Peer*>& among);
    // The receivers announced on Wi-Fi (the Wi-Fi ones and the one on both).
    std::vector<Peer*> wirelessPeers();
    double uniform(double from, double to);

    struct DueCable {
        Peer* peer;
        std::chrono::steady_clock::time_point at;
    };

    World& world;
    std::ofstream& events;
    std::vector<DueCable> unplugged;
    int count = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Waits on the wall clock: the soak runs in real time.
void soakPause(std::chrono::milliseconds length);

} // namespace tarn::bench
