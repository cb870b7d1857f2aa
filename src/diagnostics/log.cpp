#include "diagnostics/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/log_directory.h"
#include "platform/desktop_services.h"
#include "runtime/serial_queue.h"

namespace tarn::Log {

namespace {

// The shared objects made from one setup, on first use.
struct Objects {
    std::filesystem::path directory;
    const Clock* clock = nullptr;
    std::function<void(std::string_view)> output;
    std::shared_ptr<Queue> queue;
    std::shared_ptr<RotatingLogFile> file;
    std::shared_ptr<Queue> mainQueue;
    std::shared_ptr<DesktopServices> desktop;
};

struct Shared {
    std::mutex mutex;
    Setup setup;
    std::shared_ptr<const Objects> objects;
};

// Never destroyed: threads may still log while static objects are torn down at exit.
Shared& shared()
{
    static auto* instance = new Shared;
    return *instance;
}

void writeToStandardOutput(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::shared_ptr<const Objects> makeObjects(const Setup& setup)
{
    auto made = std::make_shared<Objects>();
    made->directory = setup.directory ? *setup.directory : logDirectory();
    made->clock = setup.clock != nullptr ? setup.clock : &SystemClock::shared();
    made->output = setup.output ? setup.output : writeToStandardOutput;
    made->queue = setup.queue ? setup.queue : makeSerialQueue("log");
    made->file = std::make_shared<RotatingLogFile>(
        made->directory, baseName, maxBytes, setup.fileSystem ? setup.fileSystem : defaultFileSystem(),
        setup.reportError ? setup.reportError : defaultErrorReporter);
    made->mainQueue = setup.mainQueue;
    made->desktop = setup.desktop;
    return made;
}

std::shared_ptr<const Objects> objects()
{
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    if (!state.objects) {
        state.objects = makeObjects(state.setup);
    }
    return state.objects;
}

// "HH:mm:ss.SSS" in local time; the milliseconds are truncated, never rounded up into the next second.
std::string timestamp(WallTime time)
{
    const auto sinceEpoch = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    ::localtime_r(&whole, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

} // namespace

void configure(Setup setup)
{
    std::shared_ptr<const Objects> previous;
    {
        auto& state = shared();
        std::lock_guard lock(state.mutex);
        std::swap(state.setup, setup);
        previous = std::exchange(state.objects, nullptr);
    }
    // Released outside the lock: stopping the old queue waits for work that may itself be logging.
}

void reset() { configure(Setup{}); }

void write(std::string_view message)
{
    const auto log = objects();
    std::string line = fmt::format("[{}] {}\n", timestamp(log->clock->now()), message);
    log->output(line);
    // The work holds the file, never the queue: the queue must not be released by its own work.
    log->queue->async([file = log->file, line = std::move(line)] { file->append(line); });
}

void revealLogFile(std::function<void(bool shown)> done)
{
    const auto log = objects();
    log->queue->async([file = log->file, mainQueue = log->mainQueue, desktop = log->desktop,
                       directory = log->directory, done = std::move(done)]() mutable {
        std::vector<std::filesystem::path> files;
        file->withLock([&] { files = file->filesToReveal(); });
        if (!mainQueue) {
            return;
        }
        mainQueue->async([desktop, directory, files = std::move(files), done = std::move(done)] {
            bool shown = false;
            if (desktop) {
                shown = !files.empty() ? desktop->showFiles(files) : desktop->openFolder(directory);
            }
            if (done) {
                done(shown);
            }
        });
    });
}

void drain()
{
    const auto log = objects();
    if (log->queue->isCurrent()) {
        return;
    }
    // The work owns the promise, so that it outlives set_value even once this call has returned.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    log->queue->async([done] { done->set_value(); });
    finished.wait();
}

std::filesystem::path directory() { return objects()->directory; }

} // namespace tarn::Log
