/*
 * Performs the file work that RotatingLogFile asks for, turning errno into std::error_code. That
 * class opens and locks its lock file, opens the log, calls seekToEnd and then write; rotation
 * adds a rename or, failing that, truncate. No state is kept between calls: the offset and the
 * lock belong to the open file behind the FileHandle passed in.
 */
#include "diagnostics/posix_file_system.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

} // namespace

// Missing parents are created, and a folder that is already there is no error, which lets a caller
// repeat the call before each use.
std::error_code PosixFileSystem::createDirectory(const std::filesystem::path& directory)
{
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    return error;
}

// False means only that stat failed, so a path that cannot be reached looks the same as a missing
// one.
bool PosixFileSystem::fileExists(const std::filesystem::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::error_code PosixFileSystem::createFile(const std::filesystem::path& path)
{
    // O_EXCL: a file that another process created a moment ago is never truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return lastError();
    }
    // The file stays on disk, empty; callers open it again through openFile with the access they
    // need.
    return FileHandle(fd).close();
}

std::error_code PosixFileSystem::replaceItem(const std::filesystem::path& original,
                                              const std::filesystem::path& replacement)
{
    return ::rename(replacement.c_str(), original.c_str()) == 0 ? std::error_code{} : lastError();
}

std::error_code PosixFileSystem::moveItem(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : lastError();
}

tl::expected<FileHandle, std::error_code> PosixFileSystem::openFile(const std::filesystem::path& path,
                                                                     FileAccess access)
{
    const int flags = (access == FileAccess::write ? O_WRONLY : O_RDWR) | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        return tl::unexpected(lastError());
    }
    return FileHandle(fd);
}

// The returned offset equals the file's length, and the descriptor stays there for the next write.
tl::expected<std::uint64_t, std::error_code> PosixFileSystem::seekToEnd(const FileHandle& file)
{
    const off_t end = ::lseek(file.fd(), 0, SEEK_END);
    if (end < 0) {
        return tl::unexpected(lastError());
    }
    return static_cast<std::uint64_t>(end);
}

std::error_code PosixFileSystem::write(const FileHandle& file, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.fd(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes written in earlier rounds stay in the file.
            return lastError();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// With the offset at 100, cutting to 0 and writing without a seek would leave 100 zero bytes in
// front.
std::error_code PosixFileSystem::truncate(const FileHandle& file, std::uint64_t length)
{
    return ::ftruncate(file.fd(), static_cast<off_t>(length)) == 0 ? std::error_code{} : lastError();
}

std::error_code PosixFileSystem::lock(const FileHandle& file)
{
    // A signal arriving while we wait for another process is not a refusal: wait again.
    while (::flock(file.fd(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return lastError();
        }
    }
    return {};
}

std::error_code PosixFileSystem::unlock(const FileHandle& file)
{
    return ::flock(file.fd(), LOCK_UN) == 0 ? std::error_code{} : lastError();
}

std::shared_ptr<FileSystem> defaultFileSystem()
{
    static const auto manager = std::make_shared<PosixFileSystem>();
    return manager;
}

} // namespace tarn
