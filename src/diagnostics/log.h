#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "diagnostics/posix_file_system.h"
#include "diagnostics/rotating_log_file.h"
#include "runtime/clock.h"
#include "runtime/queue.h"

namespace tarn {

class DesktopServices;

// The program's one log. Every line is "[HH:mm:ss.SSS] message", echoed on standard output and
// appended, on the serial queue "log", to a rotated file of at most 8 MiB in logDirectory().
// The shared objects (folder, queue, file) come into being on first use and live until the
// process ends; nothing flushes them at exit.
namespace Log {

inline constexpr std::uint64_t maxBytes = 8 * 1024 * 1024;
inline constexpr std::string_view baseName = "korvane";

// What the log works with. Empty members mean the real thing.
struct Setup {
    // Where revealLogFile drives the file browser. Without them revealLogFile does nothing.
    std::shared_ptr<Queue> mainQueue{};
    std::shared_ptr<DesktopServices> desktop{};

    // For tests and tools.
    std::optional<std::filesystem::path> directory{};     // logDirectory()
    const Clock* clock = nullptr;                         // SystemClock::shared(); must outlive the setup
    std::function<void(std::string_view line)> output{};  // standard output
    std::shared_ptr<Queue> queue{};                       // a serial queue labelled "log", made on first use
    std::shared_ptr<FileSystem> fileSystem{};           // the real file system
    ErrorReporter reportError{};                          // defaultErrorReporter
};

// Installs `setup` for every later call. The composition root calls it once at start-up, before
// any session exists. Objects made from an earlier setup are released; entries still queued on
// the earlier log queue are not waited for (drain first when they matter).
void configure(Setup setup);

// Returns to the real defaults, releasing the shared objects (tests end with it).
void reset();

// Stamps `message` with the local time of day now, echoes the line and queues its append.
// Any thread; never waits for the disk.
void write(std::string_view message);

// Shows the log files in the file browser: the existing files selected, or the log folder when
// they cannot be prepared. Any thread; returns at once; the browser is driven on the main queue,
// where `done` then learns whether the desktop took the request (false too without a desktop).
void revealLogFile(std::function<void(bool shown)> done = nullptr);

// Blocks until everything queued on the log queue so far has run. For tools and tests with a
// real log queue; calling it from the log queue itself returns at once.
void drain();

// The log folder of the current setup.
std::filesystem::path directory();

} // namespace Log

} // namespace tarn
