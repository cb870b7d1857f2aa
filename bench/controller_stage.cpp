/*
 * Reads processor use from /proc, waits for lines in the output of child processes, and starts the
 * display program and receivers inside one temporary folder. A figure writes the preferences,
 * starts the children, and follows them through the line matchers built here. It measures by
 * taking two readings of a counter, or two summary points, and dividing their difference by the
 * time between them. The receiver's JSON summary is read last, after the receiver has been ended.
 */
#include "controller_stage.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tarn::bench {

using namespace std::chrono_literals;

std::int64_t wallMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<double> cpuSeconds(int pid)
{
    const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold spaces; the fields after it are plain.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    // Splitting starts after the last closing parenthesis, since the name itself may contain one
    // too.
    std::istringstream fields(stat.substr(end + 1));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    // utime and stime are fields 14 and 15 of the line; the first after the name is field 3.
    if (values.size() < 13) {
        return std::nullopt;
    }
    // Field n sits at index n - 3, so 14 and 15 are at 11 and 12. With 100 ticks per second, 250
    // user and 50 system ticks make 3 seconds.
    const double ticks = std::stod(values[11]) + std::stod(values[12]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

MachineCpu machineCpu()
{
    std::istringstream lines(test::readFile("/proc/stat"));
    MachineCpu result;
    double total = 0;
    double idle = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        // The line named exactly "cpu" sums all processors, while "cpu0", "cpu1" and so on stand
        // for one each and are merely counted.
        if (name == "cpu") {
            // user nice system idle iowait irq softirq steal …
            double value = 0;
            // Stops after eight fields: the guest times that follow are already contained in user
            // and nice, and would be counted twice.
            for (int index = 0; index < 8 && fields >> value; ++index) {
                total += value;
                idle += (index == 3 || index == 4) ? value : 0;
            }
        } else if (name.starts_with("cpu")) {
            ++result.cores;
        }
    }
    // Summed over all processors, so the value can grow faster than the clock: 25 more busy
    // seconds within 10 seconds mean 2.5 cores.
    result.busy = (total - idle) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return result;
}

std::string loadAverage()
{
    std::istringstream fields(test::readFile("/proc/loadavg"));
    std::string one, five, fifteen;
    fields >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::optional<std::string> nthLine(ChildProcess& child, int nth, const Match& match, std::chrono::milliseconds limit)
{
    int seen = 0;
    // The count rises only on a match, because && skips the increment otherwise. The predicate
    // carries state, so it relies on being offered each line once, from the child's first.
    return child.waitForLine([&](const std::string& line) { return match(line) && ++seen == nth; }, limit);
}

std::optional<std::string> nextLine(ChildProcess& child, const Match& match, std::chrono::milliseconds limit)
{
    const std::size_t known = child.lines().size();
    std::size_t index = 0;
    // The increment stands left of && so that old lines are counted as well. With 3 lines known,
    // indexes 0 to 2 are passed over and index 3 is the first one tried.
    return child.waitForLine([&](const std::string& line) { return index++ >= known && match(line); }, limit);
}

Match startsWith(std::string prefix)
{
    // The closure owns its text, so a matcher stays valid after the argument it was built from is
    // gone.
    return [prefix = std::move(prefix)](const std::string& line) { return line.starts_with(prefix); };
}

Match contains(std::string part)
{
    return [part = std::move(part)](const std::string& line) { return line.find(part) != std::string::npos; };
}

Match equals(std::string whole)
{
    return [whole = std::move(whole)](const std::string& line) { return line == whole; };
}

std::optional<std::uint16_t> listeningPort(ChildProcess& receiver, const std::string& transport)
{
    const auto line = receiver.waitForPrefix(transport.empty() ? "listening: " : "listening " + transport + ": ");
    if (!line) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
}

std::optional<SummaryPoint> summaryPoint(const std::string& line)
{
    // The leading space keeps the search from hitting a longer key that ends in the same letters.
    const auto t = line.find(" t=");
    const auto video = line.find(" video=");
    if (!line.starts_with("summary: ") || t == std::string::npos || video == std::string::npos) {
        return std::nullopt;
    }
    // The offsets 3 and 7 are the lengths of " t=" and " video=". Conversion stops at the first
    // character that is not part of the number, so the rest of the line does no harm.
    return SummaryPoint{std::stod(line.substr(t + 3)), std::stoll(line.substr(video + 7))};
}

Stage::Stage(const std::string& name) : folder("tarn-" + name) {}

void Stage::writePreferences(const nlohmann::json& preferences) const
{
    std::filesystem::create_directories(folder / "config" / "TarnDisplay");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a program started afterwards reads it. The folder matches the XDG_CONFIG_HOME that display()
    // sets.
    std::ofstream(folder / "config" / "TarnDisplay" / "preferences.json") << preferences.dump();
}

// Arguments passed here replace the default list, so a caller with its own must include --headless
// again.
ChildProcess Stage::display(const std::vector<std::string>& arguments) const
{
    ChildProcess::Options options;
    options.errors = ChildProcess::Errors::toOutput;
    options.noInput = true;
    // The socket address has to name the same path the usbmuxd double is created on, which is why
    // both take it from usbmuxdPath().
    options.environment = {"XDG_CONFIG_HOME=" + path("config"), "XDG_STATE_HOME=" + path("state"),
                           "XDG_DATA_HOME=" + path("data"), "USBMUXD_SOCKET_ADDRESS=UNIX:" + usbmuxdPath(),
                           // No Secret Service: the private file store.
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=" + path("no-bus")};
    return ChildProcess(TARN_DISPLAY_PATH, arguments, options);
}

ChildProcess Stage::receiver(const std::string& summaryName, const std::vector<std::string>& extra) const
{
    // The duration is only an upper bound; endReceiver() normally ends the process much earlier.
    std::vector<std::string> arguments = {"--duration", "3600", "--summary-json", path(summaryName)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return ChildProcess(TARN_RECEIVER_PATH, arguments,
                        ChildProcess::Options{.errors = ChildProcess::Errors::toOutput, .noInput = true});
}

// Call this after endReceiver(), since the receiver writes the file as it ends.
nlohmann::json Stage::summary(const std::string& summaryName) const
{
    std::ifstream file(folder / summaryName);
    return nlohmann::json::parse(file, nullptr, false);
}

bool endReceiver(ChildProcess& receiver) { return receiver.stop(SIGINT, 10s); }

} // namespace tarn::bench
