/*
 * Appends log entries to a live file and keeps it within a byte cap by moving it to a single
 * previous file when the next entry would not fit. Work on the files runs under two locks: a mutex
 * for this process and flock on a separate lock file for the others. openHandle checks a cached
 * handle against its path on each use. A failure goes to reportError rather than to append's
 * caller.
 */
#include "diagnostics/rotating_log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <utility>

#include <sys/stat.h>

namespace tarn {

namespace {

// Serialises the locked sections of every instance in this process. flock alone would not:
// two instances hold two open lock files, and the kernel would make them wait on each other
// forever if the same thread asked twice.
std::mutex& processLock()
{
    static std::mutex lock;
    return lock;
}

std::span<const std::byte> bytesOf(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

std::string describe(const std::error_code& error) { return error.message(); }

} // namespace

void defaultErrorReporter(const std::string& text)
{
    const std::string line = "Korvane log: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool refersToSameFile(const FileHandle& file, const std::filesystem::path& path)
{
    struct stat open {};
    struct stat named {};
    // Device and inode together identify a file. A failed stat, as after a deletion, counts as
    // different, which makes openHandle reopen.
    if (::fstat(file.fd(), &open) != 0 || ::stat(path.c_str(), &named) != 0) {
        return false;
    }
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Touches no disk; the files are made on first use. The paths are built from folder, so folder
// must be declared before them in the class.
RotatingLogFile::RotatingLogFile(std::filesystem::path directory, std::string_view baseName,
                                 std::uint64_t maxBytes, std::shared_ptr<FileSystem> fileSystem,
                                 ErrorReporter reportError)
    : folder(std::move(directory)),
      livePath(folder / (std::string(baseName) + ".log")),
      previousPath(folder / (std::string(baseName) + "-previous.log")),
      cap(maxBytes),
      lockPath(folder / ("." + std::string(baseName) + ".lock")),
      fileSystem(std::move(fileSystem)),
      reportError(std::move(reportError))
{
    if (cap == 0) {
        std::fputs("RotatingLogFile: maxBytes must be greater than zero\n", stderr);
        std::abort();
    }
}

RotatingLogFile::~RotatingLogFile()
{
    handle.close();
    lockHandle.close();
}

void RotatingLogFile::append(std::string_view entry)
{
    // With a cap of 10, a 14-byte entry loses its first 4 bytes.
    if (entry.size() > cap) {
        // The newest bytes carry the end of the message; the timestamp at the head is given up.
        entry.remove_prefix(entry.size() - cap);
        reportError("entry exceeded the log cap; only its newest " + std::to_string(cap) + " bytes were kept");
    }
    withLock([&] {
        if (auto written = appendLocked(entry); !written) {
            // Dropping the handle makes the next append open the file afresh; this entry is not
            // retried.
            closeLogHandle();
            reportError("could not append to " + livePath.string() + ": " + describe(written.error()));
        }
    });
}

// Needs both locks held, or another writer could grow or rename the file between the length check
// and the write.
tl::expected<void, RotatingLogFile::Failure> RotatingLogFile::appendLocked(std::string_view entry)
{
    if (auto opened = openLogHandle(); !opened) {
        return opened;
    }
    const auto length = fileSystem->seekToEnd(handle);
    if (!length) {
        return tl::unexpected(length.error());
    }
    // entry.size() <= cap here, so the subtraction cannot wrap.
    if (*length <= cap - entry.size()) {
        // With a cap of 100 and 70 bytes in the file, 30 more fit exactly and are written here; 31
        // go on to rotate.
        if (auto error = fileSystem->write(handle, bytesOf(entry))) {
            return tl::unexpected(error);
        }
        return {};
    }
    if (auto rotated = rotate(); !rotated) {
        return rotated;
    }
    return writeAtEnd(entry);
}

tl::expected<void, RotatingLogFile::Failure> RotatingLogFile::writeAtEnd(std::string_view entry)
{
    if (auto opened = openLogHandle(); !opened) {
        return opened;
    }
    // The seek is needed after a failed rename too: truncate empties the file but leaves the
    // offset where it was.
    if (auto length = fileSystem->seekToEnd(handle); !length) {
        return tl::unexpected(length.error());
    }
    if (auto error = fileSystem->write(handle, bytesOf(entry))) {
        return tl::unexpected(error);
    }
    return {};
}

// body is skipped when the lock file cannot be opened or locked. It runs with a non-recursive
// mutex held, so neither it nor a reporter it calls may come back in here.
void RotatingLogFile::withLockCalling(void (*body)(void*), void* context)
{
    std::lock_guard process(processLock());
    if (auto opened = openLockHandle(); !opened) {
        reportError("could not open the log lock: " + describe(opened.error()));
        return;
    }
    if (auto error = fileSystem->lock(lockHandle)) {
        reportError("could not lock the log: " + describe(error));
        return;
    }
    body(context);
    if (auto error = fileSystem->unlock(lockHandle)) {
        reportError("could not unlock the log: " + describe(error));
    }
}

std::vector<std::filesystem::path> RotatingLogFile::filesToReveal()
{
    // Opening first creates a missing live file. An empty result is how a failure shows, and
    // revealLogFile then opens the folder instead.
    if (auto opened = openLogHandle(); !opened) {
        reportError(std::string(logsNotPreparedReport) + describe(opened.error()));
        return {};
    }
    std::vector<std::filesystem::path> files;
    for (const auto& path : {livePath, previousPath}) {
        if (fileSystem->fileExists(path)) {
            files.push_back(path);
        }
    }
    return files;
}

tl::expected<void, RotatingLogFile::Failure> RotatingLogFile::openLogHandle()
{
    return openHandle(handle, livePath, FileAccess::write);
}

// The lock has a file of its own because rotate renames the log, and a lock on a renamed file
// would no longer guard livePath.
tl::expected<void, RotatingLogFile::Failure> RotatingLogFile::openLockHandle()
{
    return openHandle(lockHandle, lockPath, FileAccess::readWrite);
}

tl::expected<void, RotatingLogFile::Failure> RotatingLogFile::openHandle(FileHandle& file,
                                                                         const std::filesystem::path& path,
                                                                         FileAccess access)
{
    // Repeated on every use, since the folder may have been removed while the handle was cached.
    if (auto error = fileSystem->createDirectory(folder)) {
        return tl::unexpected(error);
    }
    // Another process may have rotated the file or someone deleted it since the last use: the
    // handle is kept only while it still names the file at `path`.
    if (file && refersToSameFile(file, path)) {
        return {};
    }
    file.close();
    if (!fileSystem->fileExists(path)) {
        // If creation fails but the file now exists, another process made it first, and it is
        // opened as usual.
        if (auto error = fileSystem->createFile(path); error && !fileSystem->fileExists(path)) {
            return tl::unexpected(error);
        }
    }
    auto opened = fileSystem->openFile(path, access);
    if (!opened) {
        return tl::unexpected(opened.error());
    }
    file = std::move(*opened);
    return {};
}

void RotatingLogFile::closeLogHandle() { handle.close(); }

tl::expected<void, RotatingLogFile::Failure> RotatingLogFile::rotate()
{
    closeLogHandle();
    // An older previous file is overwritten, so one generation is kept.
    const std::error_code moved = fileSystem->fileExists(previousPath)
                                      ? fileSystem->replaceItem(previousPath, livePath)
                                      : fileSystem->moveItem(livePath, previousPath);
    if (!moved) {
        // livePath is free now, so this creates a new empty file.
        return openLogHandle();
    }
    reportError("could not rotate " + livePath.string() + ": " + describe(moved));
    // The live file cannot move aside, so it is emptied: the cap holds at the cost of its content.
    if (auto opened = openLogHandle(); !opened) {
        return opened;
    }
    if (auto error = fileSystem->truncate(handle, 0)) {
        return tl::unexpected(error);
    }
    return openLogHandle();
}

} // namespace tarn
