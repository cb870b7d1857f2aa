/*
 * Runs the soak from the first look at the X server to the exit status, judging the sender by
 * comparing later looks with earlier ones. The RandR state is taken before any sender runs, the
 * sender's X resources while no receiver is up, and the toolkit's holdings at the first sample
 * that shows them. A violation is collected and the run goes on, but a failed pairing or start
 * ends it with status 2. The order of phases matters: each baseline must exist before it is
 * compared, and one sender is stopped or killed before the next is started. The interrupt flag
 * cuts the churn and the polling waits short.
 */
#include "soak_phases.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "support/avahi_daemon.h"

namespace tarn::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The log's live file and the one before it, 8 MiB each.
constexpr std::int64_t logFolderCap = 16 * 1024 * 1024;

// Qt's xcb cursor cache holds one X cursor per shape; the test pattern windows use one, the arrow.
constexpr int toolkitCachedCursors = 1;

// Flushed so that progress shows at once when the output goes to a file or pipe.
void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

Soak::Soak(World& world, Driver& driver, SoakOptions options, volatile std::sig_atomic_t& interrupted)
    : world(world), driver(driver), options(std::move(options)), interrupted(interrupted), probe(world.display()),
      codeFile(world.stage().path("code"))
{
    // Tests whether a value was given, so an explicit warmup of 0 is kept. Without one, a 15
    // minute run gets 5 and a 14 minute run gets 1. The member needs this-> because the parameter
    // of the same name has been moved from.
    if (!this->options.warmup) {
        this->options.warmup = this->options.minutes >= 15 ? 5.0 : 1.0;
    }
}

// Counts from churnStart, which startSender sets, so the pairing run is not included.
double Soak::minutesSinceStart() const
{
    return std::chrono::duration<double>(Clock::now() - churnStart).count() / 60;
}

// Does not stop the run, so one soak can show several violations.
void Soak::violation(const std::string& text)
{
    violations.push_back(text);
    say("soak: VIOLATION: " + text);
    driver.note("violation: " + text);
}

// Asks the condition before looking at the clock or the flag, so one that already holds succeeds
// even after an interrupt. A timeout and an interrupt both give false. The lock is not held here:
// a condition that reads the news must take it itself.
bool Soak::waitFor(const std::function<bool()>& holds, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!holds()) {
        if (Clock::now() >= deadline || interrupted) {
            return false;
        }
        soakPause(200ms);
    }
    return true;
}

// Callers ask only while the sender ought to be running, so any exit found here is a violation,
// even one with status 0. With no sender at all the answer is false and nothing is recorded.
bool Soak::senderAlive(const std::string& during)
{
    auto* sender = world.sender();
    if (sender == nullptr) {
        return false;
    }
    if (auto status = sender->exited()) {
        std::string last;
        {
            // Held just long enough to copy the lines; the violation is written after its release.
            auto hold = world.locked();
            for (const auto& line : world.news().lastLines) {
                last += "\n    " + line;
            }
        }
        violation(fmt::format("the sender ended by itself {}: {}; its last lines:{}", during, describeWaitStatus(*status),
                              last));
        return false;
    }
    return true;
}

std::optional<int> Soak::stopSender(const std::string& which)
{
    auto* sender = world.sender();
    // Comes before the signal, so a sender that died earlier is reported as having ended by itself
    // and not as failing to stop. It also covers a null sender.
    if (!senderAlive("before " + which)) {
        return std::nullopt;
    }
    // Sanitizer builds write their leak report at exit, which takes a while.
    const bool inTime = sender->stop(SIGTERM, 60s);
    const auto status = sender->exited();
    // Clean means in time, by a normal exit and with status 0; a sender that SIGTERM itself killed
    // fails the second test.
    if (!inTime || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        violation(fmt::format("{} did not end cleanly on SIGTERM: {}", which,
                              status ? describeWaitStatus(*status) : "killed after 60 s"));
    }
    return status;
}

// Both calls come when no sender is running, so the next one starts with the file already written.
void Soak::setMode(const std::string& mode)
{
    const auto path = world.stage().path("config/TarnDisplay/preferences.json");
    std::ifstream file(path);
    // Parsed without exceptions: a missing or broken file gives a value that is not an object, and
    // an empty object takes its place. Otherwise the host, port and test pattern entries survive
    // the change.
    auto preferences = nlohmann::json::parse(file, nullptr, false);
    if (!preferences.is_object()) {
        preferences = nlohmann::json::object();
    }
    preferences["mode"] = mode;
    world.stage().writePreferences(preferences);
    // The news is changed by hand too, so that settle does not act on the mode of the sender
    // before.
    auto hold = world.locked();
    world.news().mode = mode;
}

// A probe that gets no answer leaves its part empty, so comparisons must test for presence first.
Sample Soak::sample(const std::string& label)
{
    Sample taken;
    taken.minute = minutesSinceStart();
    taken.label = label;
    if (auto figures = processFigures(world.senderPID())) {
        taken.process = *figures;
    }
    taken.resources = probe.resourcesOf(world.senderPID());
    taken.randr = probe.randr();
    taken.logBytes = folderBytes(world.stage().path("state/TarnDisplay"));
    {
        auto hold = world.locked();
        taken.sessions = static_cast<int>(world.news().sessions.size());
    }
    return taken;
}

void Soak::record(const Sample& taken)
{
    samples.push_back(taken);
    say(sampleLine(taken));
    // The cap is 16777216 bytes, and a folder of exactly that size passes.
    if (taken.logBytes > logFolderCap) {
        violation(fmt::format("the log folder holds {} bytes at {:.1f} min, over its cap of {}", taken.logBytes,
                              taken.minute, logFolderCap));
    }
}

bool Soak::pairFirstWifi()
{
    // startSender passes the same file again for its own pairing, so it has to stay in place after
    // this run.
    test::writeFile(codeFile, std::string(soakPairingCode) + "\n");
    // Position in the peer list matters: this run pairs entry 4 and startSender pairs entry 5, so
    // reordering the list would pair other receivers.
    Peer& first = world.peers()[4];
    world.startPeer(first);
    if (!world.announce(first)) {
        say("soak: the first Wi-Fi receiver was not announced");
        return false;
    }
    world.startSender({"--pair", first.service, "--code-file", codeFile.string()});
    const bool paired = waitFor(
        [&] {
            auto hold = world.locked();
            // The first pictures are the proof of pairing; an announcement or a session alone is
            // not enough.
            return first.streamingAt != 0;
        },
        60s);
    if (!paired) {
        say("soak: pairing " + first.service + " did not connect it");
        return false;
    }
    // The sender goes before its receiver, so this run ends with nothing up and startSender can
    // measure an idle sender.
    stopSender("the pairing run");
    world.withdraw(first);
    world.stopPeer(first, SIGINT);
    return true;
}

bool Soak::startSender()
{
    // Nothing is up yet, so what the sender holds now is what it holds without a session.
    churnStart = Clock::now();
    world.startSender({"--pair", world.peers()[5].service, "--code-file", codeFile.string()});
    // Lets the sender finish starting, so that the baseline holds what it keeps and not a
    // half-made state.
    soakPause(2500ms);
    if (!senderAlive("at its start")) {
        return false;
    }
    // Must be taken before bringUp, or the resources of receiver sessions would become part of the
    // baseline.
    const Sample start = sample("start");
    resourcesBefore = start.resources;
    record(start);
    // Remembered Wi-Fi receivers are dialled only in the first 12 seconds: they come first.
    driver.bringUp();
    unsettled = driver.settle(90s);
    // Missing pictures are a violation here, where nothing has been disturbed yet; during the
    // churn they are only recorded.
    if (!unsettled.empty()) {
        violation("receivers without pictures after the start: " + fmt::format("{}", fmt::join(unsettled, ", ")));
    }
    return senderAlive("at its start");
}

void Soak::churn()
{
    // Measured from churnStart, so bringing the receivers up uses part of the time. A run of 1.5
    // minutes ends 90000 ms after it.
    const auto end = churnStart + std::chrono::milliseconds(static_cast<long>(options.minutes * 60000));
    // Already due, so the first pass takes a sample before the first change.
    auto nextSample = churnStart;
    while (Clock::now() < end && !interrupted) {
        if (Clock::now() >= nextSample) {
            const auto waiting = driver.settle(60s);
            if (!waiting.empty()) {
                const auto text = fmt::format("{:.1f} min: {}", minutesSinceStart(), fmt::join(waiting, ", "));
                unsettled.push_back(text);
                say("soak: not settled at " + text);
            }
            soakPause(2s);
            const Sample taken = sample("minute");
            record(taken);
            checkToolkit(taken);
            // Compared only when both looks got an answer. The settle above asked for mirror mode,
            // in which the sender should leave the server's RandR state as it found it.
            if (randrBefore && taken.randr && !(*taken.randr == *randrBefore)) {
                violation(fmt::format("in mirror mode at {:.1f} min the X server is not as before the sender: {}",
                                      taken.minute, difference(*randrBefore, *taken.randr)));
            }
            // Moves on by a fixed minute and not from now, so slow settling does not make the
            // schedule drift. If a pass took longer than a minute, the next one samples at once.
            nextSample += 1min;
        }
        driver.step();
        if (!senderAlive(fmt::format("at {:.1f} min", minutesSinceStart()))) {
            // Leaves without an end sample, as there is no live sender to measure; run then skips
            // the later phases too.
            return;
        }
    }
    // Read before the last settle, so that waiting does not count as churn.
    churnMinutes = minutesSinceStart();
    driver.settle(60s);
    soakPause(2s);
    record(sample("end"));
}

void Soak::waitForNoSession(std::chrono::seconds limit)
{
    waitFor(
        [&] {
            auto hold = world.locked();
            return world.news().sessions.empty();
        },
        limit);
    // A session can leave the news before the sender has freed all that belonged to it.
    soakPause(3s);
}

void Soak::checkToolkit(const Sample& taken)
{
    // A look without a toolkit connection has nothing to compare, and must not become the
    // baseline.
    if (!taken.resources || taken.resources->toolkit.clients == 0) {
        return;
    }
    if (!toolkitBefore) {
        toolkitBefore = taken.resources->toolkit;
        return;
    }
    // Qt keeps the cursor of a shape it once set on a window of the main screen (the arrow of a
    // test pattern window shown before its screen was known) for the life of the process: one
    // CURSOR is its cache, a second one would be a leak. It frees the cursors of screens that
    // went away only minutes later, so the first look may have found more than that one: the
    // CURSORs are judged by that limit alone, never against the first look.
    XHoldings seen = taken.resources->toolkit;
    // Copies, because CURSOR is erased from both and the stored baseline must keep its counts.
    XHoldings before = *toolkitBefore;
    const int cursors = seen.counts.contains("CURSOR") ? seen.counts.at("CURSOR") : 0;
    seen.counts.erase("CURSOR");
    before.counts.erase("CURSOR");
    // With the other counts equal, one CURSOR passes and two fail, even if the first look had
    // found three.
    if (seen == before && cursors <= toolkitCachedCursors) {
        return;
    }
    std::string what = difference(before, seen);
    if (cursors > toolkitCachedCursors) {
        what += fmt::format("{}CURSOR {} (Qt's cache holds {})", what.empty() ? "" : ", ", cursors, toolkitCachedCursors);
    }
    const auto text = fmt::format("Qt's X connection in the sender holds other resources at {:.1f} min ({}) than "
                                  "when first seen with no extend screen: {}",
                                  taken.minute, taken.label, what);
    // Qt frees the cursors of screens that went away some minutes later, so a minute's look may
    // find some; with every session gone they must be gone too.
    if (taken.label == "minute") {
        // The sample's label decides how severe this is, so renaming "minute" at its caller would
        // turn notes into violations.
        say("soak: note: " + text);
    } else {
        violation(text);
    }
}

void Soak::endWithoutSessions()
{
    driver.takeDown();
    waitForNoSession(40s);
    const Sample none = sample("no session");
    record(none);
    checkToolkit(none);
    if (randrBefore && none.randr && !(*none.randr == *randrBefore)) {
        violation("with no session the X server is not as before the sender: " + difference(*randrBefore, *none.randr));
    }
    // At its start the sender had one session: the manual target's, capturing while it dials a
    // receiver that is not there yet. A new announcement makes it look at its targets again.
    auto stranger = test::AvahiDaemon::shared().publish("Stranger", "_tarndisplay._tcp", 9, {"id=soak-stranger"});
    // Waits for the manual target's session to return, since the baseline was taken with that
    // session dialling.
    waitFor(
        [&] {
            auto hold = world.locked();
            return world.news().sessions.contains("usb:first");
        },
        20s);
    soakPause(2500ms);
    const Sample dialling = sample("manual only");
    record(dialling);
    // Kept published until the sample is taken, so its withdrawal cannot disturb the measurement.
    stranger.reset();
    // Compares the program's own resources only; the toolkit's were judged by checkToolkit above.
    if (resourcesBefore && dialling.resources && !(dialling.resources->program == resourcesBefore->program)) {
        violation("with only the manual target's session, dialling, the sender holds other X resources than at its "
                  "start: " + difference(resourcesBefore->program, dialling.resources->program));
    }
    stopSender("the soaked sender");
}

void Soak::killAndRestart()
{
    setMode("extend");
    // The receivers are up before the sender starts, so they are there during the short time in
    // which it dials remembered ones.
    driver.bringUp();
    world.startSender();
    const std::size_t screens = world.peers().size();
    const bool extended = waitFor(
        [&] {
            const auto state = probe.randr();
            // With one monitor before and six peers, at least 1 + 6 - 1 = 6 monitors must be up.
            return state && randrBefore && state->monitors.size() >= randrBefore->monitors.size() + screens - 1;
        },
        90s);
    const auto up = probe.randr();
    // Read before the kill, since the restart below puts another sender in its place.
    const pid_t killed = world.senderPID();
    world.sender()->stop(SIGKILL, 5s);
    // Looked at before the next sender starts, so this is what the killed one left behind.
    const auto left = probe.randr();
    say(fmt::format("soak: killed sender {} with {}extend screens up: {}", killed, extended ? "" : "not all ",
                    left ? summarize(*left) : "-"));
    if (!extended) {
        violation("the extend screens did not all come up before the kill: " + (up ? summarize(*up) : "-"));
    }
    // In mirror mode the next sender makes no extend screens of its own, which would look like
    // leftovers in the comparison.
    setMode("mirror");
    const auto restartedAt = Clock::now();
    world.startSender();
    const bool clean = waitFor(
        [&] {
            const auto state = probe.randr();
            // The whole state must equal the one from before the first sender; a matching number
            // of monitors is not enough.
            return state && randrBefore && *state == *randrBefore;
        },
        30s);
    const auto after = probe.randr();
    const double seconds = std::chrono::duration<double>(Clock::now() - restartedAt).count();
    if (clean) {
        killResult = fmt::format("what sender {} left ({}) was gone {:.1f} s after the next start", killed,
                                 left && randrBefore ? difference(*randrBefore, *left) : "-", seconds);
    } else {
        killResult = "leftovers remained: " + (after && randrBefore ? difference(*randrBefore, *after) : "-");
        violation("after a SIGKILL the next sender did not remove what the killed one left: " +
                  (after && randrBefore ? difference(*randrBefore, *after) : "-"));
    }
    say("soak: kill and restart: " + killResult);
    // The receivers are still up from before the kill, so this also shows that the new sender
    // serves them again.
    driver.settle(60s);
    record(sample("restarted"));
    driver.takeDown();
    waitForNoSession(40s);
    record(sample("restarted, none"));
    stopSender("the restarted sender");
}

int Soak::run()
{
    // Taken before any sender has run, as every later RandR comparison relies on it.
    randrBefore = probe.randr();
    if (!randrBefore) {
        say("soak: the X server answers no RandR question");
        return 2;
    }
    say("soak: X server before the sender: " + summarize(*randrBefore));
    // Written before the pairing run, so each sender finds them; setMode later changes only the
    // mode.
    world.stage().writePreferences({{"host", "127.0.0.1"},
                                    {"port", std::to_string(soakDevicePort(world.peers()))},
                                    {"mode", "mirror"},
                                    {"testPattern", true}});
    // The second start is tried only if pairing worked. The report is still written, but its own
    // status gives way to 2.
    if (!pairFirstWifi() || !startSender()) {
        report();
        return 2;
    }
    churn();
    // churn also returns when the sender has died, and then there is no process left for the later
    // phases to measure or stop.
    if (!interrupted && world.sender() != nullptr && !world.sender()->exited()) {
        endWithoutSessions();
        if (!interrupted) {
            killAndRestart();
        }
    }
    return report();
}

} // namespace tarn::bench
