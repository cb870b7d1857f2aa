/*
 * Builds and reads the names that carry a process id, and converts text between UTF-8 and Latin-1.
 * isLeftover() gets the process id from ownerOf(), so a name that does not parse never counts as a
 * leftover. The way to Latin-1 loses what that set cannot hold; the way back loses nothing.
 */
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
    // The number must be positive and followed by a dash: "TARN-4321-x" gives 4321, "TARN-4321"
    // gives nothing. Zero and negative numbers must not get through, since kill() takes them for
    // process groups.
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

std::string latin1FromUtf8(std::string_view text)
{
    std::string latin1;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        bool whole = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        }
        // Only this one byte is given up, so a whole character right after a broken start is still
        // read.
        if (!whole) {
            latin1 += '?';
            ++i;
            continue;
        }
        if (length == 2 && lead <= 0xc3) {
            // U+0080 to U+00FF: Latin-1's upper half (0xc0 and 0xc1 would be overlong forms).
            const auto code = ((lead & 0x1f) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f);
            // For "é", 0xc3 0xa9 gives 0xc0 | 0x29 = 0xe9.
            latin1 += code >= 0x80 ? static_cast<char>(code) : '?';
        } else {
            latin1 += length == 1 ? text[i] : '?';
        }
        i += length;
    }
    return latin1;
}

std::string utf8FromLatin1(std::string_view text)
{
    std::string utf8;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xc0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return utf8;
}

} // namespace tarn::x11
