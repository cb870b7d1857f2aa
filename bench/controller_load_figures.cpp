// The program's CPU while it mirrors to three receivers at once, one per way of connecting, and
// the frame rate each of them gets.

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

// The frames per second between two of the receiver's summary lines; the receivers do not
// decode here, so that they leave both cores to the program, and count video messages.
std::string rate(const std::optional<SummaryPoint>& from, const std::optional<SummaryPoint>& to)
{
    if (!from || !to || to->seconds <= from->seconds) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(to->video - from->video) / (to->seconds - from->seconds));
    return text;
}

std::vector<Peer> startPeers(const Stage& stage, bool withWifi)
{
    std::vector<Peer> peers;
    const auto add = [&](std::string name, std::string session, std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--listen", "127.0.0.1:0", "--no-decode"});
        peers.push_back({std::move(name), std::move(session),
                         std::make_unique<ChildProcess>(stage.receiver(name + ".json", extra)), std::nullopt});
    };
    add("manual", "usb:first", {});
    add("cable", "usb:udid-three", {"--id", "cable-1"});
    if (withWifi) {
        add("wifi", "wifi:Wifi Pad", {"--code", pairingCode, "--identity", "wifi-2"});
    }
    return peers;
}

} // namespace

void loadFigures(int seconds, bool withWifi)
{
    Stage stage("controller-load");
    auto peers = startPeers(stage, withWifi);
    const auto manualPort = listeningPort(*peers[0].receiver);
    const auto cablePort = listeningPort(*peers[1].receiver);
    const auto wifiPort = withWifi ? listeningPort(*peers[2].receiver) : std::optional<std::uint16_t>(1);
    if (!manualPort || !cablePort || !wifiPort) {
        std::printf("three sessions             not measured: a receiver did not listen\n");
        return;
    }
    std::unique_ptr<ChildProcess> announcement;
    std::vector<std::string> arguments = {"--headless"};
    if (withWifi) {
        announcement = test::AvahiDaemon::shared().publish("Wifi Pad", "_tarndisplay._tcp", *wifiPort, {"id=wifi-2"});
        test::writeFile(stage.path("code"), pairingCode + "\n");
        arguments.insert(arguments.end(), {"--pair", "Wifi Pad", "--code-file", stage.path("code")});
    }
    // The manual target and the cable share the "port" setting.
    test::FakeUsbmuxd daemon(stage.usbmuxdPath());
    daemon.attach({6, "udid-three", "Cable Pad"});
    daemon.forwardPort(6, *manualPort, *cablePort);
    daemon.start();
    stage.writePreferences({{"host", "127.0.0.1"}, {"port", std::to_string(*manualPort)}, {"mode", "mirror"}});
    auto program = stage.display(arguments);
    for (const Peer& peer : peers) {
        if (!program.waitForPrefix("session " + peer.session + ": Mirroring to ", 30s)) {
            std::printf("three sessions             not measured: no session for the %s receiver\n%s", peer.name.c_str(),
                        program.transcript().c_str());
            return;
        }
    }
    pause(3s); // past the first keyframes and the encoders' start
    for (Peer& peer : peers) {
        const auto line = nextLine(*peer.receiver, startsWith("summary: "), 5s);
        peer.from = line ? summaryPoint(*line) : std::nullopt;
    }
    const auto before = cpuSeconds(program.processId());
    const auto started = std::chrono::steady_clock::now();
    pause(std::chrono::seconds(seconds));
    const auto after = cpuSeconds(program.processId());
    const std::chrono::duration<double> span = std::chrono::steady_clock::now() - started;
    std::string rates;
    for (Peer& peer : peers) {
        const auto line = nextLine(*peer.receiver, startsWith("summary: "), 5s);
        rates += " " + peer.name + " " + rate(peer.from, line ? summaryPoint(*line) : std::nullopt);
    }
    std::printf("%s sessions             %.2f cores over %.0f s; frames/s:%s\n", withWifi ? "three" : "two  ",
                before && after ? (*after - *before) / span.count() : -1.0, span.count(), rates.c_str());
    program.stop(SIGTERM, 15s);
    for (Peer& peer : peers) {
        endReceiver(*peer.receiver);
    }
}

} // namespace tarn::bench
