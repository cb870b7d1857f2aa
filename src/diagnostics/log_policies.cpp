/*
 * Turns the policies' decisions and counts into log text; nothing is logged or counted here. The
 * overload taking an Action picks the line by the variant's type and leaves the writing to its
 * caller.
 */
#include "diagnostics/log_policies.h"

#include <fmt/format.h>

namespace tarn {

std::string unknownControlTypeLine(std::string_view type)
{
    return fmt::format("unknown control message type: {} — ignoring (logged once)", type);
}

std::string unknownControlTypesSuppressedLine(std::int64_t capacity)
{
    return fmt::format("additional unknown control message types suppressed after {} distinct types", capacity);
}

std::optional<std::string> unknownControlTypeLine(const UnknownControlTypeLogPolicy::Action& action)
{
    if (const auto* logType = std::get_if<UnknownControlTypeLogPolicy::LogType>(&action)) {
        return unknownControlTypeLine(logType->type);
    }
    if (const auto* suppression = std::get_if<UnknownControlTypeLogPolicy::LogSuppression>(&action)) {
        return unknownControlTypesSuppressedLine(suppression->capacity);
    }
    // None is the one alternative left, and an empty optional tells the caller to write nothing.
    return std::nullopt;
}

std::string encodeFailureLine(std::int32_t status, std::int64_t count)
{
    // Status -5 with count 3 ends in "failed: -5 (3 since last report)".
    return fmt::format("VTCompressionSessionEncodeFrame failed: {} ({} since last report)", status, count);
}

std::string unparseableControlLine(std::int64_t length, std::int64_t count)
{
    return fmt::format("unparseable control message ({} bytes, {} since last report)", length, count);
}

} // namespace tarn
