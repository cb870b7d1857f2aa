/*
 * Reads small files whole under a size cap, and replaces them by filling a temporary file beside
 * the target and renaming it into place. None of these functions takes the lock itself, so a
 * caller that reads, changes and writes back holds lockExclusively across the whole sequence. The
 * store's folder stays open meanwhile: its descriptor serves for syncing renames and for looking
 * up names when a file is set aside.
 */
#include "platform/linux/stored_file.h"

#include <cerrno>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

namespace {

// The text of the open regular file `fd`, nothing once it grows past `maxBytes`.
tl::expected<std::string, StoredFileFailure> readText(int fd, std::size_t maxBytes)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return tl::make_unexpected(StoredFileFailure::refused);
        }
        if (count == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        // Checked after each read, because the file may grow after readStoredFile looked at its
        // size. With maxBytes 10000, full reads bring the text to 4096, 8192, then 12288, and the
        // third one fails.
        if (text.size() > maxBytes) {
            return tl::make_unexpected(StoredFileFailure::unreadable);
        }
    }
}

bool writeAll(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing counts as failure, or the loop would never end.
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace

tl::expected<std::string, StoredFileFailure> readStoredFile(const std::filesystem::path& path, std::size_t maxBytes)
{
    // O_NOFOLLOW fails on a symbolic link in the last component. O_NONBLOCK keeps a FIFO without a
    // writer from blocking the open, so that fstat gets to reject it.
    FileHandle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return tl::make_unexpected(errno == ENOENT ? StoredFileFailure::missing : StoredFileFailure::refused);
    }
    struct stat status {};
    if (::fstat(fd.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return tl::make_unexpected(StoredFileFailure::refused);
    }
    if (static_cast<std::size_t>(status.st_size) > maxBytes) {
        return tl::make_unexpected(StoredFileFailure::unreadable);
    }
    return readText(fd.fd(), maxBytes);
}

bool replaceStoredFile(int folder, const std::filesystem::path& path, std::string_view text, mode_t mode)
{
    std::string temporary = path.string() + ".tmp-XXXXXX";
    // mkostemp creates the file with O_EXCL and mode 0600.
    FileHandle fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    // The order matters: the content must be on disk before the rename, or a crash could leave the
    // final name on an incomplete file. fchmod sets the mode exactly, whatever the umask.
    const bool written = ::fchmod(fd.fd(), mode) == 0 && writeAll(fd.fd(), text) && ::fsync(fd.fd()) == 0 &&
                         ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    ::fsync(folder);
    return true;
}

FileHandle openStoreFolder(const std::filesystem::path& folder, mode_t mode)
{
    std::error_code error;
    // An error here is dropped on purpose of the next step: without its parent, mkdir fails and
    // reports it.
    std::filesystem::create_directories(folder.parent_path(), error);
    // A folder that exists already keeps the mode it has. If the name belongs to something else,
    // O_DIRECTORY makes the open fail.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        return FileHandle();
    }
    return FileHandle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool lockExclusively(const FileHandle& fd)
{
    if (!fd) {
        return false;
    }
    for (;;) {
        // The lock belongs to the open description and lasts until that is unlocked or closed, so
        // the handle must outlive the work it guards.
        if (::flock(fd.fd(), LOCK_EX) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

std::string utcStamp(WallTime when)
{
    const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
    std::tm utc{};
    char text[32] = "";
    if (::gmtime_r(&seconds, &utc) != nullptr) {
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    }
    return text;
}

std::optional<std::string> setAsideUnreadable(int folder, const std::string& name, WallTime now)
{
    const std::string base = name + ".unreadable-" + utcStamp(now);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        struct stat existing {};
        // renameat would silently replace an existing file, hence the look first. A dangling
        // symbolic link counts as a taken name too.
        if (::fstatat(folder, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            continue;
        }
        // Only ENOENT proves the name free; after any other error nothing is moved.
        if (errno != ENOENT || ::renameat(folder, name.c_str(), folder, candidate.c_str()) != 0) {
            return std::nullopt;
        }
        ::fsync(folder);
        return candidate;
    }
    return std::nullopt;
}

} // namespace tarn
