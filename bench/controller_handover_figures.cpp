// Figures of the program connecting by itself: from a phone's Attached event to its first picture,
// and the gap in the pictures when its session moves from the cable to Wi-Fi and back.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "controller_figures.h"
#include "controller_stage.h"
#include "support/avahi_daemon.h"
#include "support/fake_usbmuxd.h"

namespace tarn::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t devicePort = 7100;
const std::string phoneUDID = "udid-bench";

std::string millisList(const std::vector<std::int64_t>& values)
{
    return values.empty() ? "none" : fmt::format("{}", fmt::join(values, ", "));
}

std::string percentiles(std::vector<std::int64_t> values)
{
    if (values.empty()) {
        return "none";
    }
    std::sort(values.begin(), values.end());
    return fmt::format("p50 {} ms, max {} ms", values[(values.size() - 1) / 2], values.back());
}

std::optional<std::int64_t> member(const nlohmann::json& record, const char* name)
{
    const auto found = record.find(name);
    return found != record.end() && found->is_number_integer() ? std::optional(found->get<std::int64_t>())
                                                                 : std::nullopt;
}

// What the receiver's log says about each move from one connection to the next.
void reportHandovers(const nlohmann::json& log, const std::vector<std::int64_t>& movedAt)
{
    std::vector<std::int64_t> gaps[2], capGaps[2], firstAfter[2];
    for (std::size_t index = 1; index < log.size(); ++index) {
        const int kind = log[index].value("transport", "") == "wifi" ? 0 : 1;
        const auto last = member(log[index - 1], "lastPicture");
        const auto first = member(log[index], "firstPicture");
        if (last && first) {
            gaps[kind].push_back(*first - *last);
        }
        const auto lastCap = member(log[index - 1], "lastCap");
        const auto firstCap = member(log[index], "firstCap");
        if (lastCap && firstCap) {
            capGaps[kind].push_back(*firstCap - *lastCap);
        }
        if (first && index - 1 < movedAt.size()) {
            firstAfter[kind].push_back(*first - movedAt[index - 1]);
        }
    }
    const char* names[2] = {"failover gap (→ Wi-Fi)  ", "migration gap (→ cable) "};
    const char* events[2] = {"detach", "attach"};
    for (int kind = 0; kind < 2; ++kind) {
        std::printf("%s   max %s ms of pictures [%s]; capture times [%s]; %s → first picture [%s] ms\n", names[kind],
                    gaps[kind].empty() ? "-" : std::to_string(*std::max_element(gaps[kind].begin(), gaps[kind].end())).c_str(),
                    millisList(gaps[kind]).c_str(), millisList(capGaps[kind]).c_str(), events[kind],
                    millisList(firstAfter[kind]).c_str());
    }
}

// The program's CPU over five seconds past its start, with nothing to do.
void reportIdleCpu(ChildProcess& program)
{
    const auto before = cpuSeconds(program.processId());
    const auto started = std::chrono::steady_clock::now();
    pause(5s);
    const auto after = cpuSeconds(program.processId());
    const std::chrono::duration<double> idle = std::chrono::steady_clock::now() - started;
    if (before && after) {
        std::printf("idle cpu, no device        %.3f cores over %.0f s\n", (*after - *before) / idle.count(), idle.count());
    }
}

// One round of the attach figure: a program of its own, the phone attached, a second and a half
// of video, the program stopped and the phone detached. False when the round went wrong.
bool attachOnce(const Stage& stage, test::FakeUsbmuxd& daemon, ChildProcess& phone, std::uint16_t port, int round,
                std::vector<std::int64_t>& attachedAt)
{
    auto program = stage.display();
    if (!program.waitForLine(equals("devices: none"), 20s)) {
        std::printf("attach %d: the program did not start\n%s", round + 1, program.transcript().c_str());
        return false;
    }
    pause(2500ms); // past the launch window
    if (round == 0) {
        reportIdleCpu(program);
    }
    const std::int64_t deviceID = 10 + round;
    daemon.forwardPort(deviceID, devicePort, port);
    attachedAt.push_back(wallMillis());
    daemon.attach({deviceID, phoneUDID, "Bench Phone"});
    if (!nthLine(phone, round + 1, startsWith("connected: "), 20s)) {
        std::printf("attach %d: no connection\n%s", round + 1, program.transcript().c_str());
        return false;
    }
    pause(1500ms);
    program.stop(SIGTERM, 15s);
    daemon.detach(deviceID);
    nthLine(phone, round + 1, startsWith("disconnected: "), 20s);
    return true;
}

// The cable pulled and plugged in again, `rounds` times, two seconds of video after each move;
// the wall time of each move, in order.
std::vector<std::int64_t> moveBackAndForth(test::FakeUsbmuxd& daemon, ChildProcess& program, ChildProcess& phone,
                                           std::uint16_t cablePort, std::int64_t deviceID, int rounds)
{
    std::vector<std::int64_t> movedAt;
    for (int round = 0; round < rounds; ++round) {
        daemon.detach(deviceID);
        movedAt.push_back(wallMillis());
        nthLine(program, round + 1, contains("failing over to WiFi"), 20s);
        nthLine(phone, 2 * round + 2, startsWith("connected: "), 20s);
        pause(2s);
        daemon.forwardPort(++deviceID, devicePort, cablePort);
        movedAt.push_back(wallMillis());
        daemon.attach({deviceID, phoneUDID, "Bench Phone"});
        nthLine(program, round + 1, contains("migrating to USB"), 20s);
        nthLine(phone, 2 * round + 3, startsWith("connected: "), 20s);
        pause(2s);
    }
    return movedAt;
}

} // namespace

// A phone attached to a program that runs with nothing else to do, `rounds` times; each round has
// a program of its own, because a detach alone does not end a session (it waits for Wi-Fi).
void attachFigures(int rounds)
{
    Stage stage("controller-attach");
    auto phone = stage.receiver("attach.json", {"--listen", "127.0.0.1:0", "--id", "install-1"});
    const auto port = listeningPort(phone);
    test::FakeUsbmuxd daemon(stage.usbmuxdPath());
    daemon.start();
    stage.writePreferences({{"port", std::to_string(devicePort)}, {"mode", "mirror"}});
    std::vector<std::int64_t> attachedAt;
    for (int round = 0; round < rounds && port && attachOnce(stage, daemon, phone, *port, round, attachedAt); ++round) {
    }
    endReceiver(phone);
    const auto summary = stage.summary("attach.json");
    const auto log = summary.value("connectionLog", nlohmann::json::array());
    std::vector<std::int64_t> delays;
    for (std::size_t index = 0; index < log.size() && index < attachedAt.size(); ++index) {
        if (const auto first = member(log[index], "firstPicture")) {
            delays.push_back(*first - attachedAt[index]);
        }
    }
    std::printf("attached → first picture   %s (%zu of %d attaches: %s)\n", percentiles(delays).c_str(), delays.size(),
                rounds, millisList(delays).c_str());
    std::printf("  of it, ready → 1st video %s ms\n",
                millisList(summary.value("firstVideoAfterMillis", std::vector<std::int64_t>{})).c_str());
}

// One phone on the cable and announced over Wi-Fi (one receiver with both listeners): the cable
// pulled and plugged in again, `rounds` times.
void handoverFigures(int rounds)
{
    Stage stage("controller-handover");
    auto phone = stage.receiver("handover.json", {"--listen", "127.0.0.1:0", "--code", pairingCode, "--identity",
                                                  "install-7", "--cable-listen", "127.0.0.1:0", "--wifi-code", pairingCode});
    const auto wifiPort = listeningPort(phone);
    const auto cablePort = listeningPort(phone, "cable");
    if (!wifiPort || !cablePort) {
        std::printf("handover gaps              not measured: the receiver did not listen\n");
        return;
    }
    auto announcement = test::AvahiDaemon::shared().publish("Bench Phone", "_tarndisplay._tcp", *wifiPort, {"id=install-7"});
    test::FakeUsbmuxd daemon(stage.usbmuxdPath());
    daemon.attach({4, phoneUDID, "Bench Phone"});
    daemon.forwardPort(4, devicePort, *cablePort);
    daemon.start();
    stage.writePreferences({{"port", std::to_string(devicePort)}, {"mode", "mirror"}});
    auto program = stage.display();
    if (!announcement || !program.waitForPrefix("session usb:" + phoneUDID + ": Connected to ", 20s) ||
        !program.waitForLine(equals("device: device:" + phoneUDID + " \"Bench Phone\" USB \u00B7 WiFi"), 20s)) {
        std::printf("handover gaps              not measured: the phone was not seen on both transports\n%s",
                    program.transcript().c_str());
        return;
    }
    pause(2s);
    const auto movedAt = moveBackAndForth(daemon, program, phone, *cablePort, 4, rounds);
    program.stop(SIGTERM, 15s);
    endReceiver(phone);
    const auto log = stage.summary("handover.json").value("connectionLog", nlohmann::json::array());
    if (log.size() != movedAt.size() + 1) {
        std::printf("handover: %zu connections for %zu moves; the receiver's log: %s\n", log.size(), movedAt.size(),
                    log.dump().c_str());
    }
    reportHandovers(log, movedAt.size() + 1 == log.size() ? movedAt : std::vector<std::int64_t>{});
}

} // namespace tarn::bench
