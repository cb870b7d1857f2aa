#include "platform/linux/x11/randr_names.h"

#include <cerrno>
#include <charconv>

#include <signal.h>
#include <unistd.h>

namespace tarn::x11 {

std::string ownName(std::string_view what)
{
    return std::string(ownNamePrefix) + std::to_string(::getpid()) + "-" + std::string(what);
}

std::optional<std::int64_t> ownerOf(std::string_view name)
{
    if (!name.starts_with(ownNamePrefix)) {
        return std::nullopt;
    }
    name.remove_prefix(ownNamePrefix.size());
    std::int64_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc{} || end == name.data() || end == name.data() + name.size() || *end != '-' || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

bool isLeftover(std::string_view name)
{
    const auto owner = ownerOf(name);
    if (!owner) {
        return false;
    }
    // A process we may not signal still runs; only "no such process" means it is gone.
    return ::kill(static_cast<pid_t>(*owner), 0) != 0 && errno == ESRCH;
}

} // namespace tarn::x11
