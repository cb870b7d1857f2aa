/*
 * Carries out file operations through POSIX calls and returns failures as std::error_code values.
 * openFile hands out a FileHandle that owns one descriptor, and seekToEnd, write, truncate, lock
 * and unlock borrow it. The offset belongs to the open descriptor, so seekToEnd decides where the
 * next write lands.
 */
#include "diagnostics/file_manager.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

namespace {

// Must run straight after the failing call, since a later library call may overwrite errno.
std::error_code lastError() { return {errno, std::system_category()}; }

} // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // Without this check a self-move would close the descriptor and leave the handle empty.
    if (this != &other) {
        close();
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

FileHandle::~FileHandle() { close(); }

std::error_code FileHandle::close()
{
    if (descriptor < 0) {
        return {};
    }
    // On Linux the descriptor is released even when close(2) fails, so it is never retried.
    const int result = ::close(std::exchange(descriptor, -1));
    // The handle already holds -1 here, so a second close returns success without touching a
    // descriptor.
    return result == 0 ? std::error_code{} : lastError();
}

// Missing parents are made too, and an existing directory counts as success.
std::error_code PosixFileManager::createDirectory(const std::filesystem::path& directory)
{
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    return error;
}

bool PosixFileManager::fileExists(const std::filesystem::path& path)
{
    // A stat failure of any kind reads as absent, so a dangling symbolic link or an unsearchable
    // folder gives false.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::error_code PosixFileManager::createFile(const std::filesystem::path& path)
{
    // O_EXCL: a file that another process created a moment ago is never truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return lastError();
    }
    return FileHandle(fd).close();
}

std::error_code PosixFileManager::replaceItem(const std::filesystem::path& original,
                                              const std::filesystem::path& replacement)
{
    // rename swaps the name in one step, so other processes see the old file or the new one, never
    // a gap. Both paths must be on one file system.
    return ::rename(replacement.c_str(), original.c_str()) == 0 ? std::error_code{} : lastError();
}

std::error_code PosixFileManager::moveItem(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : lastError();
}

tl::expected<FileHandle, std::error_code> PosixFileManager::openFile(const std::filesystem::path& path,
                                                                     FileAccess access)
{
    // Without O_CREAT a missing path is an error; O_CLOEXEC keeps the descriptor out of programs
    // started by exec.
    const int flags = (access == FileAccess::write ? O_WRONLY : O_RDWR) | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        return tl::unexpected(lastError());
    }
    return FileHandle(fd);
}

tl::expected<std::uint64_t, std::error_code> PosixFileManager::seekToEnd(const FileHandle& file)
{
    const off_t end = ::lseek(file.fd(), 0, SEEK_END);
    if (end < 0) {
        return tl::unexpected(lastError());
    }
    return static_cast<std::uint64_t>(end);
}

std::error_code PosixFileManager::write(const FileHandle& file, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.fd(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        // write may take fewer bytes than asked: if 4 of 10 go out, the loop continues with the
        // last 6.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// Leaves the file offset alone, so seek before the next write.
std::error_code PosixFileManager::truncate(const FileHandle& file, std::uint64_t length)
{
    return ::ftruncate(file.fd(), static_cast<off_t>(length)) == 0 ? std::error_code{} : lastError();
}

std::error_code PosixFileManager::lock(const FileHandle& file)
{
    // A signal arriving while we wait for another process is not a refusal: wait again.
    while (::flock(file.fd(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return lastError();
        }
    }
    return {};
}

std::error_code PosixFileManager::unlock(const FileHandle& file)
{
    return ::flock(file.fd(), LOCK_UN) == 0 ? std::error_code{} : lastError();
}

std::shared_ptr<FileManager> defaultFileManager()
{
    static const auto manager = std::make_shared<PosixFileManager>();
    return manager;
}

} // namespace tarn
