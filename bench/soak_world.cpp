/*
 * Runs the programs of a soak test in a private setting and keeps what their output tells. The X
 * server, the moving picture and the daemons come up first; then receivers and the sender can be
 * started, stopped, announced and plugged in. Their output arrives line by line on reader threads,
 * which update shared state under one mutex. A receiver's connections gather in its pending list
 * while it runs; stopping it joins them with its JSON summary and files them. The manual receiver
 * needs its port before a cable is attached, because that port serves as the device port.
 */
#include "soak_world.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "support/avahi_daemon.h"

namespace tarn::bench {
namespace {

using namespace std::chrono_literals;

constexpr int mainWidth = 1280;
constexpr int mainHeight = 720;
constexpr std::size_t keptSenderLines = 400;

// What a sanitizer prints when it finds something, whatever the program.
bool sanitizerFinding(const std::string& line)
{
    // The tests match lines, not findings: one AddressSanitizer finding that prints both an ERROR
    // and a SUMMARY line counts twice.
    return line.find("ERROR: AddressSanitizer") != std::string::npos ||
           line.find("ERROR: LeakSanitizer") != std::string::npos ||
           line.find("SUMMARY: AddressSanitizer") != std::string::npos ||
           line.find("SUMMARY: UndefinedBehaviorSanitizer") != std::string::npos ||
           line.find("WARNING: ThreadSanitizer") != std::string::npos ||
           line.find(": runtime error: ") != std::string::npos;
}

// "PREFIX127.0.0.1:PORT" → PORT.
std::uint16_t portAfter(const std::string& line, const std::string& prefix)
{
    // 0 stands for "no port", the same value a Peer holds until its receiver has reported one.
    if (!line.starts_with(prefix)) {
        return 0;
    }
    return static_cast<std::uint16_t>(std::atoi(line.c_str() + line.rfind(':') + 1));
}

// The manual receiver has to stay first, since soakDevicePort() takes the front of this list.
std::vector<Peer> makeCast()
{
    // Derives the fields that depend on the kind. Receivers that are announced use their name as
    // the service name. The session key must match what the sender prints: "wifi:Wifi One" for a
    // Wi-Fi receiver, "usb:" and the udid for a cable, and the handover phone goes by its cable
    // key.
    auto peer = [](std::string name, PeerKind kind, std::string id, std::string udid, std::string size) {
        Peer made;
        made.name = std::move(name);
        made.kind = kind;
        made.installID = std::move(id);
        made.udid = std::move(udid);
        made.helloSize = std::move(size);
        if (kind == PeerKind::wifi || kind == PeerKind::handover) {
            made.service = made.name;
        }
        made.sessionKey = kind == PeerKind::manual ? "usb:first"
                          : kind == PeerKind::wifi ? "wifi:" + made.service
                                                   : "usb:" + made.udid;
        return made;
    };
    // Screen sizes that fit beside the main one in the server's 8192 pixels however they turn.
    std::vector<Peer> cast;
    // The long edges add up to 1200 + 1024 + 1280 + 1200 + 1080 + 1080 = 6864; with the main
    // monitor's 1280 that is 8144, which leaves 48 pixels. A further or larger receiver would need
    // smaller sizes elsewhere.
    cast.push_back(peer("Desk", PeerKind::manual, "soak-desk", "", "1200x800"));
    cast.push_back(peer("Cable One", PeerKind::cable, "soak-cable-1", "udid-soak-cable-1", "1024x768"));
    cast.push_back(peer("Cable Two", PeerKind::cable, "soak-cable-2", "udid-soak-cable-2", "800x1280"));
    cast.push_back(peer("Hand Phone", PeerKind::handover, "soak-hand", "udid-soak-hand", "1200x960"));
    cast.push_back(peer("Wifi One", PeerKind::wifi, "soak-wifi-1", "", "1080x720"));
    cast.push_back(peer("Wifi Two", PeerKind::wifi, "soak-wifi-2", "", "720x1080"));
    return cast;
}

} // namespace

// Still 0 until the manual receiver has been started and has printed its port.
std::uint16_t soakDevicePort(const std::vector<Peer>& peers) { return peers.front().port; }

World::World(SoakPrograms programs, std::filesystem::path outFolder, std::uint64_t seed)
    : programs(std::move(programs)), outFolder(std::move(outFolder)), generator(seed), cast(makeCast())
{
    // The member is named through this, because the parameter of the same name has been moved
    // from.
    std::filesystem::create_directories(this->outFolder / "receivers");
}

World::~World()
{
    // The sender goes first, then the receivers. Connections still pending are not filed here;
    // stopPeer() does that.
    if (program) {
        program->stop(SIGKILL, 5s);
    }
    for (Peer& peer : cast) {
        if (peer.process) {
            peer.process->stop(SIGKILL, 5s);
        }
        peer.announcement.reset();
    }
}

// Stops at the first step that fails and returns its reason; nothing returned means that all of it
// runs. The usbmuxd double is made last, so usbmuxd() and attach() may be used only after a
// successful start.
std::optional<std::string> World::start()
{
    if (auto missing = test::AvahiDaemon::unavailable()) {
        return "the private avahi-daemon cannot run: " + *missing;
    }
    // Made before any program starts: it names the private system bus every child reads.
    if (!test::AvahiDaemon::shared().start()) {
        return "the private avahi-daemon did not start";
    }
    xorg = std::make_unique<test::XorgDummy>();
    if (xorg->display().empty()) {
        return "X.org with the dummy driver did not start: " + xorg->startFailure();
    }
    // Set for this whole process, because neither the motion program below nor the sender is
    // handed the display by name. It therefore has to come before both.
    xDisplay = xorg->display();
    ::setenv("DISPLAY", xDisplay.c_str(), 1);
    if (!test::setMainMode(xDisplay, mainWidth, mainHeight)) {
        return "the main monitor did not take " + std::to_string(mainWidth) + "x" + std::to_string(mainHeight);
    }
    motion = std::make_unique<test::ChildProcess>(
        programs.motion, std::vector<std::string>{"--fps", "30"},
        test::ChildProcess::Options{.errors = test::ChildProcess::Errors::discard, .noInput = true});
    if (!motion->waitForPrefix("motion: ", 10s)) {
        return "tarn-motion did not start";
    }
    daemon = std::make_unique<test::FakeUsbmuxd>(scene.usbmuxdPath());
    daemon->start();
    return std::nullopt;
}

// Builds the receiver's input script from the shared random generator. The same seed gives the
// same scripts only while the draws keep their order, so an added draw changes everything after
// it.
std::string World::scriptFor(const Peer& peer, const std::string& modeRequest)
{
    const auto x = peer.helloSize.find('x');
    // Pixels to points: "1200x800" at scale 2 gives 600 by 400, the range the touches below are
    // drawn from.
    const double width = std::stod(peer.helloSize.substr(0, x)) / peer.scale;
    const double height = std::stod(peer.helloSize.substr(x + 1)) / peer.scale;
    std::uniform_real_distribution<double> unit(0, 1);
    std::string script = fmt::format("# {} instance {}\n", peer.name, peer.instance);
    // At second 1, ahead of the random steps, which begin at second 2 or later.
    if (!modeRequest.empty()) {
        script += "at 1 display-mode " + modeRequest + "\n";
    }
    static const std::vector<std::string> keys = {"tab", "left", "right", "up", "down", "escape", "backspace"};
    bool rotated = false;
    int texts = 0;
    // The first step falls between seconds 2 and 5, the following ones 2 to 9 seconds apart, up to
    // an hour.
    for (double at = 2 + 3 * unit(generator); at < 3600; at += 2 + 7 * unit(generator)) {
        const double pick = unit(generator);
        if (pick < 0.2) {
            script += fmt::format("at {:.2f} kf\n", at);
        } else if (pick < 0.4) {
            script += fmt::format("at {:.2f} stats\n", at);
        } else if (pick < 0.6) {
            // Keeps touches a tenth away from the edges: at a width of 600, x lies between 60 and
            // 540. The whole touch takes 0.1 s, so it is over before the next step, at least 2 s
            // later.
            const double x0 = width * (0.1 + 0.8 * unit(generator)), y0 = height * (0.1 + 0.8 * unit(generator));
            const double x1 = width * (0.1 + 0.8 * unit(generator)), y1 = height * (0.1 + 0.8 * unit(generator));
            script += fmt::format("at {:.2f} touch began {:.1f} {:.1f}\nat {:.2f} touch moved {:.1f} {:.1f}\n"
                                  "at {:.2f} touch ended {:.1f} {:.1f}\n",
                                  at, x0, y0, at + 0.05, x1, y1, at + 0.1, x1, y1);
        } else if (pick < 0.72) {
            // Numbered, so that each text in a script differs from the one before.
            script += fmt::format("at {:.2f} text-input soak {}\n", at, ++texts);
        } else if (pick < 0.8) {
            script += fmt::format("at {:.2f} key-input {}\n", at, keys[generator() % keys.size()]);
        } else if (pick < 0.86) {
            script += fmt::format("at {:.2f} scroll 0 {:.0f}\n", at, 40 * unit(generator) - 20);
        } else {
            // Turned and back: every other one restores the configured hello.
            script += rotated ? fmt::format("at {:.2f} hello\n", at) : fmt::format("at {:.2f} hello rotated\n", at);
            // Flipped only when a hello was written, so turned and restored hellos alternate
            // whatever steps lie between them.
            rotated = !rotated;
        }
    }
    return script;
}

void World::startPeer(Peer& peer, const std::string& modeRequest)
{
    // Counted up before the file names are made, so that each instance has its own script and
    // summary. fileSummary() builds the same name from this number.
    ++peer.instance;
    const auto base = outFolder / "receivers" / fmt::format("{}-{}", peer.installID, peer.instance);
    const std::string script = scriptFor(peer, modeRequest);
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the receiver starts.
    std::ofstream(base.string() + ".script") << script;
    std::vector<std::string> arguments = {"--listen", fmt::format("127.0.0.1:{}", peer.port), "--duration", "86400",
                                          "--summary-json", base.string() + ".json", "--device", peer.name,
                                          "--id", peer.installID, "--hello-size", peer.helloSize, "--hello-scale",
                                          fmt::format("{}", peer.scale), "--script", base.string() + ".script"};
    // A mode request is asked once; repeating the script would ask it again on later connections.
    if (modeRequest.empty()) {
        arguments.push_back("--repeat-script");
    }
    if (peer.kind == PeerKind::wifi || peer.kind == PeerKind::handover) {
        arguments.insert(arguments.end(), {"--code", soakPairingCode, "--identity", peer.installID});
    }
    if (peer.kind == PeerKind::handover) {
        arguments.insert(arguments.end(), {"--cable-listen", fmt::format("127.0.0.1:{}", peer.cablePort),
                                           "--wifi-code", soakPairingCode});
    }
    {
        // Cleared before the process exists, since its reader thread may report a connection right
        // after the start.
        auto hold = locked();
        peer.connectedAt = 0;
        peer.streamingAt = 0;
        peer.pending.clear();
    }
    // The callback keeps a reference to the peer, so the list of peers must not be resized or
    // reordered while a receiver runs.
    peer.process = std::make_unique<WatchedProcess>(
        programs.receiver, arguments, std::vector<std::string>{}, outFolder / "receivers" / (peer.installID + ".log"),
        [this, &peer](const std::string& line, std::int64_t at) { peerLine(peer, line, at); });
    // The first instance picks its ports; the later ones take the same.
    for (int tries = 0; tries < 500; ++tries) {
        // Waits up to 500 times 20 ms, about 10 s, for the reader thread to store the ports. The
        // lock is given up before the sleep, or peerLine() could not store them. When the time
        // runs out the port stays 0.
        auto hold = locked();
        if (peer.port != 0 && (peer.kind != PeerKind::handover || peer.cablePort != 0)) {
            break;
        }
        hold.unlock();
        std::this_thread::sleep_for(20ms);
    }
}

// Runs on the receiver's reader thread and turns its printed lines into the peer's live fields. A
// line is tested for a sanitizer finding first and can still match one of the prefixes below.
void World::peerLine(Peer& peer, const std::string& line, std::int64_t at)
{
    auto hold = locked();
    if (sanitizerFinding(line)) {
        peerSanitizerLines.push_back(peer.name + ": " + line);
    }
    if (line.starts_with("listening: ")) {
        peer.port = portAfter(line, "listening: ");
    } else if (line.starts_with("listening cable: ")) {
        peer.cablePort = portAfter(line, "listening cable: ");
    } else if (line.starts_with("connected: ")) {
        peer.connectedAt = at;
        peer.streamingAt = 0;
        // Appended in the order the connections were made, which fileSummary() relies on to pair
        // them with the receiver's log by position.
        peer.pending.push_back({.peer = peer.name, .instance = peer.instance, .readyAt = at});
    } else if (line.starts_with("disconnected: ")) {
        peer.connectedAt = 0;
        peer.streamingAt = 0;
        // The first end is kept: a second "disconnected:" does not overwrite its time.
        if (!peer.pending.empty() && !peer.pending.back().endedAt) {
            peer.pending.back().endedAt = at;
        }
    } else if (line.starts_with("video: ") && peer.connectedAt != 0 && peer.streamingAt == 0 &&
               line.find(" fps=0.0 ") == std::string::npos && line.find(" fps=- ") == std::string::npos) {
        // Reached by the first report of a connection whose frame rate is neither 0.0 nor missing;
        // later reports leave the time as it is.
        peer.streamingAt = at;
    } else if (line.starts_with("error: ")) {
        // Counted by receiver and by the text up to the next colon: "error: key: bad" from Desk
        // adds to "Desk: key". Without a second colon the rest of the line is the key.
        faults[peer.name + ": " + line.substr(7, line.find(':', 7) - 7)]++;
    }
}

void World::stopPeer(Peer& peer, int signal)
{
    if (!peer.process) {
        return;
    }
    // The summary is read only after SIGINT and an end within 10 s. After another signal or a
    // timeout the connections are filed without it.
    const bool ended = peer.process->stop(signal, 10s);
    peer.process.reset(); // joins the reader: every line is in
    fileSummary(peer, signal == SIGINT && ended);
}

// Joins what the receiver's summary says of each connection to what the soak saw of it.
void World::fileSummary(Peer& peer, bool written)
{
    const auto path = outFolder / "receivers" / fmt::format("{}-{}.json", peer.installID, peer.instance);
    nlohmann::json summary;
    if (written) {
        std::ifstream file(path);
        // Parsed without exceptions: a missing or broken file gives a value that is not an object,
        // and the log below is then empty.
        summary = nlohmann::json::parse(file, nullptr, false);
    }
    const auto log = summary.is_object() ? summary.value("connectionLog", nlohmann::json::array()) : nlohmann::json::array();
    const std::int64_t now = wallMillis();
    // Taken only after the file has been read, so that the disk does not hold up the reader
    // threads.
    auto hold = locked();
    for (std::size_t index = 0; index < peer.pending.size(); ++index) {
        ConnectionRecord record = peer.pending[index];
        if (!record.endedAt) {
            record.endedAt = now;
        }
        // Paired by position: with three pending connections and two log entries, the third is
        // filed with summarised still false.
        if (index < log.size()) {
            const auto& entry = log[index];
            record.summarised = true;
            record.transport = entry.value("transport", "");
            if (entry.contains("firstPicture") && entry["firstPicture"].is_number_integer()) {
                record.firstPicture = entry["firstPicture"].get<std::int64_t>();
            }
            if (entry.contains("firstCap") && entry["firstCap"].is_number_integer()) {
                record.firstCap = entry["firstCap"].get<std::int64_t>();
            }
        }
        filed.push_back(record);
    }
    peer.pending.clear();
    peer.connectedAt = 0;
    peer.streamingAt = 0;
}

bool World::announce(Peer& peer)
{
    // Announces the port of --listen, so the receiver must have been started before. The cable
    // port of the handover phone is not announced.
    peer.announcement = test::AvahiDaemon::shared().publish(peer.service, "_tarndisplay._tcp", peer.port,
                                                             {"id=" + peer.installID});
    return peer.announcement != nullptr;
}

void World::withdraw(Peer& peer)
{
    if (peer.announcement) {
        peer.announcement->stop(SIGTERM, 5s);
        peer.announcement.reset();
    }
}

void World::attach(Peer& peer)
{
    if (peer.attached) {
        return;
    }
    // A device plugged in again is a new device number, as usbmuxd gives it.
    static std::int64_t nextDeviceID = 100;
    peer.deviceID = ++nextDeviceID;
    // The forwarding is set up before the device appears, so a sender that connects at once finds
    // it. The device port is the same for each device; the device number decides which receiver is
    // reached, and the handover phone is reached on its cable port.
    daemon->forwardPort(peer.deviceID, soakDevicePort(cast),
                        peer.kind == PeerKind::handover ? peer.cablePort : peer.port);
    daemon->attach({peer.deviceID, peer.udid, peer.name});
    peer.attached = true;
}

void World::detach(Peer& peer)
{
    if (!peer.attached) {
        return;
    }
    daemon->detach(peer.deviceID);
    peer.attached = false;
}

void World::startSender(const std::vector<std::string>& arguments)
{
    ++runs;
    std::vector<std::string> all = {"--headless"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The folders belong to the stage, not to the run, so a restarted sender gets the same
    // configuration, state and data as the one before.
    const std::vector<std::string> environment = {
        "XDG_CONFIG_HOME=" + scene.path("config"), "XDG_STATE_HOME=" + scene.path("state"),
        "XDG_DATA_HOME=" + scene.path("data"), "USBMUXD_SOCKET_ADDRESS=UNIX:" + scene.usbmuxdPath(),
        // No Secret Service: the private file store.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + scene.path("no-bus")};
    {
        // What describes the running sender starts afresh. The totals of ended sessions, the mode
        // and its changes carry on across restarts.
        auto hold = locked();
        heard.sessions.clear();
        heard.endedThisRun.clear();
    }
    // The new process is made before the assignment drops the old one, so stop the running sender
    // first if two must not overlap.
    program = std::make_unique<WatchedProcess>(programs.display, all, environment,
                                               outFolder / fmt::format("sender-{}.log", runs),
                                               [this](const std::string& line, std::int64_t) { senderLine(line); });
}

void World::senderLine(const std::string& line)
{
    auto hold = locked();
    heard.lastLines.push_back(line);
    // Keeps the latest 400 lines; one goes for each one added, so a long run does not use more and
    // more memory here.
    if (heard.lastLines.size() > keptSenderLines) {
        heard.lastLines.pop_front();
    }
    if (sanitizerFinding(line)) {
        heard.sanitizerLines.push_back(line);
    }
    if (line.starts_with("session ")) {
        // Looks for a colon with a space, because the key has a colon of its own: "session
        // usb:first: ended" gives the key "usb:first" and the status "ended".
        const auto colon = line.find(": ", 8);
        if (colon == std::string::npos) {
            return;
        }
        const std::string key = line.substr(8, colon - 8);
        const std::string status = line.substr(colon + 2);
        if (status == "ended") {
            heard.sessions.erase(key);
            heard.ended[key]++;
            heard.endedThisRun.insert(key);
        } else {
            heard.sessions[key] = status;
        }
        return;
    }
    if (const auto at = line.find("paired device requested display mode: "); at != std::string::npos) {
        const std::string mode = line.substr(at + 38);
        // Counts changes, not requests: asking for "mirror" at the start adds nothing, "extend"
        // after it adds one, and a repeated "extend" nothing.
        if (mode != heard.mode) {
            heard.mode = mode;
            heard.modeChanges++;
        }
    }
    if (line.find("which a sender that has ended left on the display") != std::string::npos) {
        heard.leftoverRemovals++;
    }
}

std::vector<std::string> World::sanitizerReports()
{
    // Takes the lock itself, so a caller must not already hold it. The sender's lines come first,
    // then those of the receivers with their names.
    auto hold = locked();
    std::vector<std::string> all = heard.sanitizerLines;
    all.insert(all.end(), peerSanitizerLines.begin(), peerSanitizerLines.end());
    return all;
}

} // namespace tarn::bench
