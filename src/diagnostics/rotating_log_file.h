#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

#include "diagnostics/posix_file_system.h"

namespace tarn {

// How a failure to prepare the log files for showing them is reported, before the reason.
// Fixed text: users and support look for this line.
inline constexpr std::string_view logsNotPreparedReport = "could not prepare logs for Finder: ";

// Receives every failure of a log file. The log never writes its own failures into itself.
using ErrorReporter = std::function<void(const std::string& text)>;

// Writes "Korvane log: " + text + a line feed to standard error; a failed write is ignored.
void defaultErrorReporter(const std::string& text);

// One size-capped log file with a single previous generation, shared safely between threads
// (a process-wide mutex) and between processes (flock on a separate, always empty lock file).
// When an entry would push the live file past `maxBytes`, the live file becomes the previous
// file and a fresh live file receives the entry. Any thread may call it; the shared instance is
// only ever driven from the log queue.
class RotatingLogFile {
public:
    // Touches no file. `maxBytes` must be greater than zero.
    RotatingLogFile(std::filesystem::path directory, std::string_view baseName, std::uint64_t maxBytes,
                    std::shared_ptr<FileSystem> fileSystem = defaultFileSystem(),
                    ErrorReporter reportError = defaultErrorReporter);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // Adds one entry. An entry longer than `maxBytes` keeps only its last `maxBytes` bytes.
    void append(std::string_view entry);

    // Runs `body` while holding both the process-wide mutex and the lock file's flock, or does
    // not run it at all (the reason goes to the error reporter).
    template <class Body>
    void withLock(Body&& body)
    {
        using BodyType = std::remove_reference_t<Body>;
        withLockCalling([](void* context) { (*static_cast<BodyType*>(context))(); }, &body);
    }

    // The log files that exist, live file first, after making sure the live file exists.
    // Call it inside withLock.
    std::vector<std::filesystem::path> filesToReveal();

    const std::filesystem::path& directory() const { return folder; }
    const std::filesystem::path& fileURL() const { return livePath; }
    const std::filesystem::path& rotatedURL() const { return previousPath; }
    const std::filesystem::path& lockURL() const { return lockPath; }
    std::uint64_t maxBytes() const { return cap; }

private:
    using Failure = std::error_code;

    void withLockCalling(void (*body)(void*), void* context);
    tl::expected<void, Failure> appendLocked(std::string_view entry);
    tl::expected<void, Failure> writeAtEnd(std::string_view entry);
    tl::expected<void, Failure> openLogHandle();
    tl::expected<void, Failure> openLockHandle();
    tl::expected<void, Failure> openHandle(FileHandle& handle, const std::filesystem::path& path,
                                           FileAccess access);
    void closeLogHandle();
    tl::expected<void, Failure> rotate();

    std::filesystem::path folder;
    std::filesystem::path livePath;
    std::filesystem::path previousPath;
    std::uint64_t cap;
    std::filesystem::path lockPath;
    std::shared_ptr<FileSystem> fileSystem;
    ErrorReporter reportError;
    FileHandle handle;
    FileHandle lockHandle;
};

// True only if `path` names a file whose device and inode are those of the open `file`.
bool refersToSameFile(const FileHandle& file, const std::filesystem::path& path);

} // namespace tarn
