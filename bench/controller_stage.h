#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace tarn::bench {

using test::ChildProcess;
using Match = std::function<bool(const std::string&)>;

// Milliseconds of the wall clock, the clock tarn-receiver stamps its pictures with.
std::int64_t wallMillis();

// Seconds of CPU (user and system) the process has used, from /proc/PID/stat; nothing once it is gone.
std::optional<double> cpuSeconds(int pid);

// Seconds the machine's processors spent busy (all but idle and waiting for I/O) since boot,
// from /proc/stat, and how many processors there are.
struct MachineCpu {
    double busy = 0;
    int cores = 0;
};
MachineCpu machineCpu();

// The first field of /proc/loadavg and the two after it, as they stand.
std::string loadAverage();

// The `nth` line (1 for the first) from the child's start that `match` accepts.
std::optional<std::string> nthLine(ChildProcess& child, int nth, const Match& match, std::chrono::milliseconds limit);

// The first line that `match` accepts among those the child prints from now on.
std::optional<std::string> nextLine(ChildProcess& child, const Match& match, std::chrono::milliseconds limit);

Match startsWith(std::string prefix);
Match contains(std::string part);
Match equals(std::string whole);

// "listening TRANSPORT: HOST:PORT" (or "listening: …" for an empty transport) → PORT.
std::optional<std::uint16_t> listeningPort(ChildProcess& receiver, const std::string& transport = "");

// The "video=N" of a "summary: t=… video=N …" line, with its "t".
struct SummaryPoint {
    double seconds = 0;
    std::int64_t video = 0;
};
std::optional<SummaryPoint> summaryPoint(const std::string& line);

// One figure's private world: a folder for the preferences, logs, secrets and the usbmuxd
// socket, and tarn-display --headless started in it, as a user's session would run it.
class Stage {
public:
    explicit Stage(const std::string& name);

    std::string path(const std::string& leaf) const { return (folder / leaf).string(); }
    std::string usbmuxdPath() const { return path("usbmuxd"); }

    void writePreferences(const nlohmann::json& preferences) const;

    // tarn-display with this stage's preferences, state, secret file and usbmuxd socket.
    ChildProcess display(const std::vector<std::string>& arguments = {"--headless"}) const;

    // tarn-receiver until SIGINT (an hour at most), writing its summary to `summaryName`.
    ChildProcess receiver(const std::string& summaryName, const std::vector<std::string>& extra) const;

    // The summary a receiver wrote at its end; null when there is none.
    nlohmann::json summary(const std::string& summaryName) const;

private:
    test::TempFolder folder;
};

// Ends a receiver with SIGINT so that it writes its summary; false when it did not end in time.
bool endReceiver(ChildProcess& receiver);

} // namespace tarn::bench
