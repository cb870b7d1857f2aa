/*
 * Translates a session's English status line into the interface language and picks a dot colour
 * for it, both by matching the wording. text() tries the beginnings that carry a detail, then the
 * fixed rules of plainKey(), and last the status itself as a key. dot() matches the wording
 * separately, so a reworded status has to be checked against both. Matching is case-sensitive.
 */
#include "app/shell/display_status.h"

#include <array>

#include "app/l10n/l10n.h"

namespace tarn::app {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr() shortens the count to what is there, so a text shorter than the prefix simply does
    // not match.
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Statuses that carry a detail after a fixed beginning: the detail fills the key's %1.
constexpr std::array<std::string_view, 7> detailPrefixes{
    "Extending to ", "Mirroring to ", "Receiving ", "Failed: ", "Rotation failed: ", "Capture stopped: ",
    "Listener failed: "};
// l10n-keys: begin
constexpr std::array<std::string_view, 7> detailKeys{
    "status.extendingTo",    "status.mirroringTo",     "status.receiving",      "status.failed",
    "status.rotationFailed", "status.captureStopped", "status.listenerFailed"};
// l10n-keys: end

// The key of a status without a detail, or nothing.
std::string_view plainKey(std::string_view status)
{
    // Searched for anywhere in the text and ahead of the beginnings below, so it wins over them.
    // text() has already taken out statuses such as "Failed: " with a detail, even if they mention
    // this.
    if (contains(status, "Screen Recording")) {
        return "status.screenPermission";
    }
    if (startsWith(status, "Extending \u2014")) {
        return "status.accessibility";
    }
    constexpr std::array<std::string_view, 5> beginnings{"Connected", "Starting", "Waiting for", "Preparing virtual",
                                                         "Connection lost"};
    // l10n-keys: begin
    constexpr std::array<std::string_view, 5> beginningKeys{"status.connected", "status.starting", "status.waiting",
                                                            "status.preparing", "status.retrying"};
    // l10n-keys: end
    for (std::size_t i = 0; i < beginnings.size(); ++i) {
        // The two arrays are paired by index: "Waiting for" at 2 gives status.waiting. Whatever
        // follows the beginning is dropped.
        if (startsWith(status, beginnings[i])) {
            return beginningKeys[i];
        }
    }
    if (contains(status, "is asleep")) {
        return "status.sleeping";
    }
    if (contains(status, "is silent")) {
        return "status.silent";
    }
    if (status == "Listener failed \u2014 restarting\u2026") {
        return "status.listenerRestarting";
    }
    return {};
}

} // namespace

QString DisplayStatus::text(std::string_view status)
{
    for (std::size_t i = 0; i < detailPrefixes.size(); ++i) {
        if (startsWith(status, detailPrefixes[i])) {
            // "Mirroring to iPad" leaves "iPad" to fill status.mirroringTo. No prefix in the table
            // is the beginning of another, so their order does not matter.
            const auto rest = status.substr(detailPrefixes[i].size());
            return L10n::format(detailKeys[i], QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size())));
        }
    }
    if (auto key = plainKey(status); !key.empty()) {
        return L10n::text(key);
    }
    return L10n::text(status);
}

DisplayStatus::Dot DisplayStatus::dot(std::string_view status)
{
    // Checked first, so a device name containing "stopped" cannot turn "Extending to" red.
    // "Connection lost" does not match "Connected" and ends up orange.
    if (startsWith(status, "Extending") || startsWith(status, "Mirroring") || startsWith(status, "Connected")) {
        return Dot::green;
    }
    if (startsWith(status, "Failed") || contains(status, "stopped")) {
        return Dot::red;
    }
    return Dot::orange;
}

QColor dotColor(DisplayStatus::Dot dot)
{
    switch (dot) {
    case DisplayStatus::Dot::green:
        return QColor(0x34, 0xc7, 0x59);
    case DisplayStatus::Dot::red:
        return QColor(0xff, 0x3b, 0x30);
    case DisplayStatus::Dot::orange:
        break;
    }
    // Orange leaves the switch to get here, which also gives the function a result on every path.
    return QColor(0xff, 0x95, 0x00);
}

} // namespace tarn::app
