#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "controller_stage.h"
#include "soak_process.h"
#include "support/fake_usbmuxd.h"
#include "support/xorg_dummy.h"

namespace tarn::bench {

// Where the soak finds the programs it runs.
struct SoakPrograms {
    std::string display = TARN_DISPLAY_PATH;
    std::string receiver = TARN_RECEIVER_PATH;
    std::string motion = TARN_MOTION_PATH;
};

// How a receiver reaches the sender.
enum class PeerKind {
    manual,   // the manual target (preferences "host" and "port")
    cable,    // through the usbmuxd double only
    wifi,     // announced through the private avahi-daemon only, TLS with a pairing code
    handover, // both: one phone on the cable that is also announced, paired by its cable hello
};

// One connection a receiver made ready, as the soak saw it and as the receiver summed it up.
struct ConnectionRecord {
    std::string peer;
    int instance = 0;
    std::int64_t readyAt = 0;                  // wall ms, when "connected:" was read
    std::optional<std::int64_t> endedAt;       // wall ms of "disconnected:" or of the receiver's end
    std::optional<std::int64_t> firstPicture;  // from the receiver's summary
    std::optional<std::int64_t> firstCap;      // capture time of its first video message
    std::string transport;
    bool summarised = false;                   // false: the receiver was killed before it wrote one
};

// One receiver of the soak and the processes that play it: one tarn-receiver after another (each
// an "instance", restarted on the same ports), and for Wi-Fi its announcement.
struct Peer {
    std::string name;
    PeerKind kind = PeerKind::manual;
    std::string installID;
    std::string udid;        // on the cable
    std::string service;     // the announced name
    std::string helloSize;   // "WxH"
    double scale = 2;
    std::uint16_t port = 0;      // --listen
    std::uint16_t cablePort = 0; // --cable-listen of the handover phone
    std::string sessionKey;      // the sender's name for its session

    std::unique_ptr<WatchedProcess> process;
    std::unique_ptr<test::ChildProcess> announcement;
    int instance = 0;
    bool attached = false;
    std::int64_t deviceID = 0;

    // Kept by the reader thread, under World::lock.
    std::int64_t connectedAt = 0; // wall ms of the current connection's start; 0 while none
    std::int64_t streamingAt = 0; // wall ms of the first report with pictures on it
    std::vector<ConnectionRecord> pending; // the current instance's connections
};

// What the sender's output has told so far. Kept by the reader thread, under World::lock.
struct SenderNews {
    std::map<std::string, std::string> sessions; // key → last status
    std::map<std::string, int> ended;            // key → how many times it ended, in every run
    std::set<std::string> endedThisRun;          // keys that ended in the running sender
    std::string mode = "mirror";
    int modeChanges = 0;
    int leftoverRemovals = 0;                     // lines about what an ended sender left
    std::vector<std::string> sanitizerLines;
    std::deque<std::string> lastLines;
};

// The soak's private world: an X server (X.org, dummy driver) with a moving picture, the usbmuxd
// double, the private avahi-daemon, the receivers, and tarn-display --headless in one Stage.
class World {
public:
    World(SoakPrograms programs, std::filesystem::path outFolder, std::uint64_t seed);
    ~World();

    // Starts the X server, the picture and the daemons; why not, when they could not start.
    std::optional<std::string> start();

    const std::string& display() const { return xDisplay; }
    Stage& stage() { return scene; }
    std::vector<Peer>& peers() { return cast; }
    test::FakeUsbmuxd& usbmuxd() { return *daemon; }
    std::mt19937_64& random() { return generator; }
    const std::filesystem::path& out() const { return outFolder; }

    // The receiver's next instance with a fresh script of random steps for every connection, or
    // with `modeRequest` ("mirror", "extend") asked once on its first connection instead.
    void startPeer(Peer& peer, const std::string& modeRequest = "");
    // Ends the instance by `signal` (SIGINT: it writes its summary) and files its connections.
    void stopPeer(Peer& peer, int signal);
    bool announce(Peer& peer);
    void withdraw(Peer& peer);
    void attach(Peer& peer);
    void detach(Peer& peer);

    // tarn-display --headless with the stage's preferences; `arguments` after --headless.
    void startSender(const std::vector<std::string>& arguments = {});
    WatchedProcess* sender() { return program.get(); }
    pid_t senderPID() const { return program ? program->processId() : -1; }
    int senderRuns() const { return runs; }

    std::unique_lock<std::mutex> locked() { return std::unique_lock(lock); }
    SenderNews& news() { return heard; }                     // under locked()
    std::vector<ConnectionRecord>& connections() { return filed; } // under locked()
    std::map<std::string, int>& receiverFaults() { return faults; } // under locked()

    // Every line of every program that reported a sanitizer finding, with its source.
    std::vector<std::string> sanitizerReports();

private:
    void senderLine(const std::string& line);
    void peerLine(Peer& peer, const std::string& line, std::int64_t at);
    void fileSummary(Peer& peer, bool written);
    std::string scriptFor(const Peer& peer, const std::string& modeRequest);

    SoakPrograms programs;
    std::filesystem::path outFolder;
    std::mt19937_64 generator;
    Stage scene{"soak"};
    std::unique_ptr<test::XorgDummy> xorg;
    std::string xDisplay;
    std::unique_ptr<test::ChildProcess> motion;
    std::unique_ptr<test::FakeUsbmuxd> daemon;
    std::vector<Peer> cast;
    std::unique_ptr<WatchedProcess> program;
    int runs = 0;

    std::mutex lock; // guards what the reader threads keep: `heard`, `filed`, `faults`, the peers' live fields
    SenderNews heard;
    std::vector<ConnectionRecord> filed;
    std::map<std::string, int> faults;
    std::vector<std::string> peerSanitizerLines;
};

// The code every Wi-Fi receiver of the soak pairs with.
inline constexpr const char* soakPairingCode = "ABCDEFGHJKLMNPQRSTUV";

// The device port of the cable and the manual target (the preferences' "port").
std::uint16_t soakDevicePort(const std::vector<Peer>& peers);

} // namespace tarn::bench
