#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::bench {

// What the kernel says a process holds: resident memory, open descriptors and threads.
struct ProcessFigures {
    std::int64_t rssKiB = 0;
    int fds = 0;
    int threads = 0;
};

// From /proc/PID; nothing once the process is gone.
std::optional<ProcessFigures> processFigures(pid_t pid);

// What some connections of a program hold in the X server, summed over them (XRes).
struct XHoldings {
    int clients = 0;                   // connections
    std::map<std::string, int> counts; // resource type (WINDOW, PIXMAP, GC, PICTURE…) → how many
    std::int64_t pixmapBytes = 0;

    int total() const;
    bool operator==(const XHoldings&) const = default;
};

// What one program holds in the X server: its own connections (capture, input, RandR…) apart
// from the toolkit's. Qt opens its connection, with a leader and a clipboard window, the first
// time it shows a window (the extend screens' test pattern) and keeps it for the life of the
// process; it is told apart by the XKB state it alone asks for.
struct XResources {
    XHoldings program;
    XHoldings toolkit;

    int total() const { return program.total() + toolkit.total(); }
    bool operator==(const XResources&) const = default;
};

// The server's RandR state: outputs that drive a CRTC, every mode it knows, its monitors and the
// size of the root window.
struct RandrState {
    std::vector<std::string> activeOutputs; // "NAME WxH+X+Y"
    std::vector<std::string> modes;
    std::vector<std::string> monitors;      // "NAME WxH+X+Y"
    int rootWidth = 0;
    int rootHeight = 0;

    bool operator==(const RandrState&) const = default;
};

// A client of one X display that asks and closes its connection after each question, so that it
// holds nothing in the server between them.
class XProbe {
public:
    explicit XProbe(std::string display) : display(std::move(display)) {}

    // Nothing when the server cannot be reached or lacks the extension.
    std::optional<XResources> resourcesOf(pid_t pid) const;
    std::optional<RandrState> randr() const;

private:
    std::string display;
};

// "3 clients, 41 resources (WINDOW 12, PIXMAP 4 …), 1200 KiB of pixmaps".
std::string describe(const XHoldings& holdings);
// The program's and then Qt's holdings.
std::string describe(const XResources& resources);
// "outputs 1, modes 3, monitors 1, root 1280x720".
std::string summarize(const RandrState& state);
// What `now` has that `before` had not and the other way round, as "+mode X, -monitor Y"; empty when equal.
std::string difference(const RandrState& before, const RandrState& now);
std::string difference(const XHoldings& before, const XHoldings& now);

// The bytes of every file in the folder and below it.
std::int64_t folderBytes(const std::filesystem::path& folder);

} // namespace tarn::bench
