#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// Policies that keep a failure repeating many times a second from filling the log. They are
// plain values: no clock, queue, lock or logging of their own. The owner passes the time in,
// acts on the decision, and serialises its calls.

namespace tarn {

namespace detail {
[[noreturn]] inline void policyPreconditionFailed(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}
} // namespace detail

// Logs each distinct unknown control message type once, up to `capacity` types, then one line
// saying that further types are suppressed, then nothing.
class UnknownControlTypeLogPolicy {
public:
    struct LogType {
        std::string type;
        bool operator==(const LogType&) const = default;
    };
    struct LogSuppression {
        std::int64_t capacity;
        bool operator==(const LogSuppression&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };
    // logType: log this type by name now; logSuppression: log the one suppression line now.
    using Action = std::variant<LogType, LogSuppression, None>;

    // `capacity` must be at least 1.
    explicit UnknownControlTypeLogPolicy(std::int64_t capacity = 16) : capacity(capacity)
    {
        if (capacity < 1) {
            detail::policyPreconditionFailed("UnknownControlTypeLogPolicy: capacity must be at least 1");
        }
    }

    Action action(std::string_view type)
    {
        if (loggedTypes.contains(type)) {
            return None{};
        }
        if (static_cast<std::int64_t>(loggedTypes.size()) < capacity) {
            loggedTypes.emplace(type);
            return LogType{std::string(type)};
        }
        if (!reportedSuppression) {
            reportedSuppression = true;
            return LogSuppression{capacity};
        }
        return None{};
    }

private:
    std::int64_t capacity;
    std::set<std::string, std::less<>> loggedTypes;
    bool reportedSuppression = false;
};

// At most one report per `interval` for a recurring failure. Occurrences inside the interval are
// counted and folded into one delayed report carrying the newest detail. `Detail` is a small value
// (a status code, a length).
template <class Detail>
    requires std::equality_comparable<Detail> && std::default_initializable<Detail>
class ThrottledLogPolicy {
public:
    struct Report {
        Detail detail;       // the newest occurrence's
        std::int64_t count;  // occurrences since the previous report, this one included
        bool operator==(const Report&) const = default;
    };
    // Call flush after `delay` seconds and log what it returns.
    struct Schedule {
        double delay;
        bool operator==(const Schedule&) const = default;
    };
    // Nothing to log now; a report is already scheduled.
    struct None {
        bool operator==(const None&) const = default;
    };
    using Action = std::variant<Report, Schedule, None>;

    // `interval` is in seconds and must be greater than 0.
    explicit ThrottledLogPolicy(double interval = 1.0) : interval(interval)
    {
        if (!(interval > 0)) {
            detail::policyPreconditionFailed("ThrottledLogPolicy: interval must be greater than 0");
        }
    }

    // `now` is the caller's monotonic clock in seconds, read at the occurrence.
    Action record(Detail detail, double now)
    {
        // Earlier details are dropped; the count keeps growing until the next report.
        pendingDetail = std::move(detail);
        ++pendingCount;
        if (hasReported) {
            if (reportScheduled) {
                return None{};
            }
            if (now - lastReportAt < interval) {
                reportScheduled = true;
                return Schedule{std::max(0.0, lastReportAt + interval - now)};
            }
        }
        return handOut(now);
    }

    // Runs when a scheduled delay has passed.
    std::optional<Report> flush(double now)
    {
        reportScheduled = false;
        if (pendingCount == 0) {
            return std::nullopt;
        }
        return handOut(now);
    }

private:
    Report handOut(double now)
    {
        Report report{std::exchange(pendingDetail, Detail{}), pendingCount};
        pendingCount = 0;
        hasReported = true;
        lastReportAt = now;
        return report;
    }

    double interval;
    // When the last report was handed out; meaningful once hasReported.
    bool hasReported = false;
    double lastReportAt = 0;
    // What accumulated since the last report: nothing while pendingCount is 0.
    Detail pendingDetail{};
    std::int64_t pendingCount = 0;
    bool reportScheduled = false;
};

// The log lines the session writes for these policies' decisions.
std::string unknownControlTypeLine(std::string_view type);
std::string unknownControlTypesSuppressedLine(std::int64_t capacity);
// The line for a logType or logSuppression decision; nothing for none.
std::optional<std::string> unknownControlTypeLine(const UnknownControlTypeLogPolicy::Action& action);
std::string encodeFailureLine(std::int32_t status, std::int64_t count);
std::string unparseableControlLine(std::int64_t length, std::int64_t count);

} // namespace tarn
