/*
 * Works out the log folder: the environment is read first, the password database fills in for a
 * missing home, and logDirectoryFor joins the path without touching the disk.
 */
#include "diagnostics/log_directory.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace tarn {

namespace {

std::string_view environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

std::string homeFromPasswordDatabase()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no fixed limit, and 16384 bytes are used instead.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the user has no entry, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    // pw_dir points into buffer; the returned string copies it before buffer goes.
    return found->pw_dir;
}

} // namespace

std::filesystem::path logDirectoryFor(std::string_view xdgStateHome, std::string_view home)
{
    const std::filesystem::path stateHome(xdgStateHome);
    if (!xdgStateHome.empty() && stateHome.is_absolute()) {
        return stateHome / "TarnDisplay";
    }
    return std::filesystem::path(home) / ".local" / "state" / "TarnDisplay";
}

std::filesystem::path logDirectory()
{
    std::string home(environment("HOME"));
    if (home.empty()) {
        home = homeFromPasswordDatabase();
    }
    return logDirectoryFor(environment("XDG_STATE_HOME"), home);
}

} // namespace tarn
