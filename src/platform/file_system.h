#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include <unistd.h>

#include <tl/expected.hpp>

namespace tarn {

// An open file descriptor, closed when the handle goes away.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : descriptor(fd) {}
    FileHandle(FileHandle&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        if (this != &other) {
            close();
            descriptor = std::exchange(other.descriptor, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    int fd() const { return descriptor; }
    explicit operator bool() const { return descriptor >= 0; }
    // Closes now and reports a failure of close(2); the handle is empty afterwards either way.
    std::error_code close()
    {
        if (descriptor < 0) {
            return {};
        }
        // On Linux the descriptor is released even when close(2) fails, so it is never retried.
        const int result = ::close(std::exchange(descriptor, -1));
        return result == 0 ? std::error_code{} : std::error_code(errno, std::system_category());
    }

private:
    int descriptor = -1;
};

enum class FileAccess { write, readWrite };

// The file system. Every file-system effect of the rotating log file goes through this object, so that tests can
// make any single step fail. Implementations must be safe to call from several threads.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Creates the folder and its missing parents; an existing folder is success.
    virtual std::error_code createDirectory(const std::filesystem::path& directory) = 0;
    virtual bool fileExists(const std::filesystem::path& path) = 0;
    // Creates an empty file; fails (and leaves the file alone) when something already exists there.
    virtual std::error_code createFile(const std::filesystem::path& path) = 0;
    // `replacement` takes the place and the name of `original`; the old `original` is discarded.
    virtual std::error_code replaceItem(const std::filesystem::path& original,
                                        const std::filesystem::path& replacement) = 0;
    virtual std::error_code moveItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Opens an existing file without truncating it.
    virtual tl::expected<FileHandle, std::error_code> openFile(const std::filesystem::path& path,
                                                               FileAccess access) = 0;
    // Moves the offset to the end and returns it: the file's length.
    virtual tl::expected<std::uint64_t, std::error_code> seekToEnd(const FileHandle& file) = 0;
    // Writes all of `bytes` at the current offset.
    virtual std::error_code write(const FileHandle& file, std::span<const std::byte> bytes) = 0;
    virtual std::error_code truncate(const FileHandle& file, std::uint64_t length) = 0;
    // An exclusive advisory lock on the whole file (flock); blocks until granted.
    virtual std::error_code lock(const FileHandle& file) = 0;
    virtual std::error_code unlock(const FileHandle& file) = 0;
};

} // namespace tarn
