// The soak's closing figures and its judgement.
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "soak_phases.h"

namespace tarn::bench {
namespace {

// RSS may grow this much an hour after the warm-up.
constexpr double rssGrowthLimit = 2.0;

// Flushed after each line, so that a reader at the far end of a pipe sees it at once and it is not
// lost in the buffer if the process dies later.
void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// "key 2, other 1", or "none".
std::string listed(const std::map<std::string, int>& counts)
{
    std::vector<std::string> items;
    for (const auto& [key, count] : counts) {
        items.push_back(fmt::format("{} {}", key, count));
    }
    return items.empty() ? "none" : fmt::format("{}", fmt::join(items, ", "));
}

// KiB to MiB with one decimal: 51712 KiB is printed as 50.5.
std::string mib(std::int64_t kib) { return fmt::format("{:.1f}", static_cast<double>(kib) / 1024); }

} // namespace

// Judges first, then prints: the checks that call violation() run before the closing line, which
// counts the violations, and before the return value, which is 1 as soon as there is one. A new
// check belongs above those two.
int Soak::report()
{
    // Called before the lock is taken below: sanitizerReports() locks the same mutex, which is not
    // recursive.
    for (const auto& line : world.sanitizerReports()) {
        violation("sanitizer: " + line);
    }
    std::vector<ConnectionRecord> connections;
    std::map<std::string, int> faults;
    std::map<std::string, int> ended;
    int modeChanges = 0;
    {
        // Copied in one go under the lock, because reader threads write to these. The figures and
        // files below then work on the copies without holding those threads up.
        auto hold = world.locked();
        connections = world.connections();
        faults = world.receiverFaults();
        ended = world.news().ended;
        modeChanges = world.news().modeChanges;
    }
    const auto pictures = pictureFigures(connections);
    for (const auto& text : pictures.late) {
        violation("late picture: " + text);
    }
    for (const auto& text : pictures.stale) {
        violation("stale picture: " + text);
    }
    const double warmup = *options.warmup;
    const auto growth = rssGrowthPerHour(samples, warmup);
    // Without a growth figure there is no verdict, so a short run does not fail here. Exactly 2.0
    // MiB an hour still passes.
    if (growth && *growth > rssGrowthLimit) {
        violation(fmt::format("RSS grows {:.2f} MiB an hour after the warm-up (at most {:.1f})", *growth, rssGrowthLimit));
    }
    // The member pointer picks the field to check and the name goes into the text. A returned text
    // is the violation; nothing means the count stayed flat.
    for (auto [name, member] : {std::pair{"fds", &ProcessFigures::fds}, std::pair{"threads", &ProcessFigures::threads}}) {
        if (auto text = notFlat(samples, warmup, name, member)) {
            violation(*text);
        }
    }
    writeCsv(samples, options.out / "soak.csv");
    // A plot that was not written changes the wording further down but is not a violation.
    const bool plotted = writePlot(samples, options.out / "soak.png");

    // The before and after figures come from the samples labelled minute or end. The pointers
    // reach into samples, which must not grow while they are in use.
    std::vector<const Sample*> calm;
    std::int64_t logMost = 0;
    for (const auto& sample : samples) {
        if (sample.label == "minute" || sample.label == "end") {
            calm.push_back(&sample);
        }
        logMost = std::max(logMost, sample.logBytes);
    }
    // With a warm-up of 10, calm samples at minutes 5, 9, 11 and 30 give 11 as the first and 30 as
    // the last. Had the run ended at 9, first would stay null and the closing line would say there
    // were no samples.
    const Sample* first = nullptr;
    for (const auto* sample : calm) {
        if (sample->minute >= warmup) {
            first = sample;
            break;
        }
    }
    const Sample* last = calm.empty() ? nullptr : calm.back();
    say(fmt::format("soak: {} changes by the driver, {} mode switches, sessions ended {}", driver.changes(), modeChanges,
                    listed(ended)));
    say(fmt::format("soak: {} connections: {} measured, {} not (receiver killed), {} ended within 1 s without a "
                    "picture; ready → first picture {}",
                    pictures.connections, pictures.measured, pictures.unmeasured, pictures.tooShort,
                    percentiles(pictures.delays)));
    // For information: failed stream checks are printed here without becoming violations.
    if (!faults.empty()) {
        say(fmt::format("soak: receivers' stream checks failed: {}", listed(faults)));
    }
    for (const auto& text : unsettled) {
        say("soak: not settled: " + text);
    }
    if (!samples.empty()) {
        say("soak: X resources of the sender at its start: " +
            (samples.front().resources ? describe(*samples.front().resources) : "-"));
    }
    for (const auto& sample : samples) {
        if (sample.label == "no session" || sample.label == "manual only") {
            say("soak: X resources of the sender at the end, " + sample.label + ": " +
                (sample.resources ? describe(*sample.resources) : "-") + "; RandR " +
                (sample.randr ? summarize(*sample.randr) : "-"));
        }
    }
    say(fmt::format("soak: {} samples in {}; plot {}", samples.size(), (options.out / "soak.csv").string(),
                    plotted ? (options.out / "soak.png").string() : "not written"));
    const std::string memory =
        first && last ? fmt::format("RSS {} → {} MiB ({}), fds {} → {}, threads {} → {}", mib(first->process.rssKiB),
                                    mib(last->process.rssKiB),
                                    growth ? fmt::format("{:+.2f} MiB/h after {:.0f} min", *growth, warmup)
                                           : std::string("too short for a growth figure"),
                                    first->process.fds, last->process.fds, first->process.threads, last->process.threads)
                      : std::string("no samples after the warm-up");
    // The integer division drops the rest of a KiB: 1535 bytes of logs are shown as 1 KiB.
    say(fmt::format("soak: {:.1f} minutes, seed {}, {}; {} connections, first picture {}, {} late, {} stale; "
                    "log folder at most {} KiB; kill and restart: {}; {} violations",
                    churnMinutes, options.seed, memory, pictures.connections, percentiles(pictures.delays),
                    pictures.late.size(), pictures.stale.size(), logMost / 1024, killResult, violations.size()));
    return violations.empty() ? 0 : 1;
}

} // namespace tarn::bench
