// The program's CPU while it mirrors to three receivers at once, one per way of connecting, and
// the frame rate each of them gets.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "controller_figures.h"
#include "controller_stage.h"
#include "support/avahi_daemon.h"
#include "support/fake_usbmuxd.h"

namespace tarn::bench {
namespace {

using namespace std::chrono_literals;

struct Peer {
    std::string name;
    std::string session; // the program's key for its session
    std::unique_ptr<ChildProcess> receiver;
    std::optional<SummaryPoint> from;
};

// Everything the figure runs, in the order it starts; it ends in the reverse order.
struct Rig {
    Stage stage{"controller-load"};
    std::vector<Peer> peers;
    std::unique_ptr<ChildProcess> announcement;
    std::unique_ptr<test::FakeUsbmuxd> daemon;
    std::unique_ptr<ChildProcess> program;
};

// The frames per second between two of the receiver's summary lines. The receivers do not decode
// here, so that they leave the cores to the program: they count video messages, one per frame.
std::string rate(const std::optional<SummaryPoint>& from, const std::optional<SummaryPoint>& to)
{
    if (!from || !to || to->seconds <= from->seconds) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(to->video - from->video) / (to->seconds - from->seconds));
    return text;
}

void addPeer(Rig& rig, std::string name, std::string session, std::vector<std::string> extra)
{
    extra.insert(extra.begin(), {"--listen", "127.0.0.1:0", "--no-decode"});
    auto receiver = std::make_unique<ChildProcess>(rig.stage.receiver(name + ".json", extra));
    rig.peers.push_back({std::move(name), std::move(session), std::move(receiver), std::nullopt});
}

// Starts the receivers, the announcement, the phone on the cable and the program; why it could
// not, when it could not.
std::optional<std::string> start(Rig& rig, bool withWifi)
{
    addPeer(rig, "manual", "usb:first", {});
    addPeer(rig, "cable", "usb:udid-three", {"--id", "cable-1"});
    std::vector<std::uint16_t> ports;
    for (Peer& peer : rig.peers) {
        ports.push_back(listeningPort(*peer.receiver).value_or(0));
    }
    std::vector<std::string> arguments = {"--headless"};
    if (withWifi) {
        addPeer(rig, "wifi", "wifi:Wifi Pad", {"--code", pairingCode, "--identity", "wifi-2"});
        const auto port = listeningPort(*rig.peers.back().receiver).value_or(0);
        rig.announcement = test::AvahiDaemon::shared().publish("Wifi Pad", "_tarndisplay._tcp", port, {"id=wifi-2"});
        test::writeFile(rig.stage.path("code"), pairingCode + "\n");
        arguments.insert(arguments.end(), {"--pair", "Wifi Pad", "--code-file", rig.stage.path("code")});
        ports.push_back(rig.announcement ? port : 0);
    }
    if (std::find(ports.begin(), ports.end(), 0) != ports.end()) {
        return "a receiver did not listen or was not announced";
    }
    // The manual target and the cable share the "port" setting.
    rig.daemon = std::make_unique<test::FakeUsbmuxd>(rig.stage.usbmuxdPath());
    rig.daemon->attach({6, "udid-three", "Cable Pad"});
    rig.daemon->forwardPort(6, ports[0], ports[1]);
    rig.daemon->start();
    rig.stage.writePreferences({{"host", "127.0.0.1"}, {"port", std::to_string(ports[0])}, {"mode", "mirror"}});
    rig.program = std::make_unique<ChildProcess>(rig.stage.display(arguments));
    for (const Peer& peer : rig.peers) {
        if (!rig.program->waitForPrefix("session " + peer.session + ": Mirroring to ", 30s)) {
            return "no session for the " + peer.name + " receiver\n" + rig.program->transcript();
        }
    }
    return std::nullopt;
}

} // namespace

void loadFigures(int seconds, bool withWifi)
{
    Rig rig;
    if (const auto failure = start(rig, withWifi)) {
        std::printf("three sessions             not measured: %s\n", failure->c_str());
        return;
    }
    pause(3s); // past the first keyframes and the encoders' start
    for (Peer& peer : rig.peers) {
        const auto line = nextLine(*peer.receiver, startsWith("summary: "), 5s);
        peer.from = line ? summaryPoint(*line) : std::nullopt;
    }
    const auto before = cpuSeconds(rig.program->processId());
    const auto machineBefore = machineCpu();
    const auto started = std::chrono::steady_clock::now();
    pause(std::chrono::seconds(seconds));
    const auto after = cpuSeconds(rig.program->processId());
    const auto machineAfter = machineCpu();
    const std::chrono::duration<double> span = std::chrono::steady_clock::now() - started;
    std::string rates;
    for (Peer& peer : rig.peers) {
        const auto line = nextLine(*peer.receiver, startsWith("summary: "), 5s);
        rates += " " + peer.name + " " + rate(peer.from, line ? summaryPoint(*line) : std::nullopt);
    }
    std::printf("%s sessions             %.2f cores over %.0f s (the machine: %.2f of %d cores busy); frames/s:%s\n",
                withWifi ? "three" : "two  ", before && after ? (*after - *before) / span.count() : -1.0, span.count(),
                (machineAfter.busy - machineBefore.busy) / span.count(), machineAfter.cores, rates.c_str());
    rig.program->stop(SIGTERM, 15s);
    for (Peer& peer : rig.peers) {
        endReceiver(*peer.receiver);
    }
}

} // namespace tarn::bench
