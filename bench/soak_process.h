#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::bench {

// A program the soak runs for a long time (tarn-display, the receivers): started with posix_spawn,
// its standard output and error read line by line on a thread of its own as they come, each line
// stamped with the wall clock when it was read, handed to `onLine` and appended to a transcript
// file. Nothing is kept in memory, so an hour of output costs nothing. Stopped by its PID only;
// the destructor kills it (SIGKILL) when it still runs and joins the reader.
// Any thread may call signal(), stop() and exited(); `onLine` runs on the reader thread.
class WatchedProcess {
public:
    using LineHandler = std::function<void(const std::string& line, std::int64_t wallMillis)>;

    // Throws std::runtime_error when the program cannot be started. `environment` ("NAME=value")
    // goes on top of this process's own.
    WatchedProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::filesystem::path& transcript,
                   LineHandler onLine);
    ~WatchedProcess();
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    pid_t processId() const { return pid; }

    void signal(int number);
    // Sends `number`, waits up to `grace` for the end, then kills; true when it ended within the grace.
    bool stop(int number, std::chrono::milliseconds grace);
    // The wait status once the process has ended (it is reaped then); nothing while it runs.
    std::optional<int> exited();
    // Waits up to `limit` for the end; the wait status, or nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

private:
    void read(int output, LineHandler onLine);

    pid_t pid = -1;
    std::mutex reapLock; // guards pid reaping and `status`
    std::optional<int> status;
    std::ofstream transcriptFile; // written by the reader thread only
    std::thread reader;
};

// "exited with N", "killed by SIGNAME"…, for reports.
std::string describeWaitStatus(int status);

} // namespace tarn::bench
