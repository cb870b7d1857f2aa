#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <tl/expected.hpp>

#include "platform/file_system.h"
#include "runtime/clock.h"

namespace tarn {

// The small files in which the program keeps what it learned (preferences, pairing codes): read
// whole, replaced whole under a lock, and set aside rather than overwritten when they cannot be
// parsed. Plain functions; each call is safe on any thread.

// Why a stored file's text could not be had.
enum class StoredFileFailure {
    missing,    // no file yet
    unreadable, // a regular file, but larger than allowed
    refused,    // a symbolic link, a FIFO or anything else not a regular file, or an error of the system
};

// The whole text of the regular file `path`, refused without opening it for reading when it is
// not one, unreadable once it is larger than `maxBytes`.
tl::expected<std::string, StoredFileFailure> readStoredFile(const std::filesystem::path& path, std::size_t maxBytes);

// Writes `text` to a new file with mode `mode` beside `path`, syncs it and renames it over `path`,
// so a reader sees the old or the new file, never part of one. `folder` is the open folder of
// `path`, synced after the rename. False when any step failed; no temporary file is left.
bool replaceStoredFile(int folder, const std::filesystem::path& path, std::string_view text, mode_t mode);

// The folder, made with `mode` when missing (and its parents as needed), opened for syncing.
FileHandle openStoreFolder(const std::filesystem::path& folder, mode_t mode);

// Takes an exclusive flock on the open file or folder `fd`, waiting for other holders. False when
// the lock could not be had.
bool lockExclusively(const FileHandle& fd);

// "20261216T193500Z": `when` in UTC, to the second.
std::string utcStamp(WallTime when);

// Renames the file `name` in `folder` to "<name>.unreadable-<stamp>", or, when one set aside
// earlier in the same second has that name, to "<stamp>-2", "-3"…. The file keeps its inode, so
// its content and permissions stay as they were. The caller holds the store's lock, so no writer
// of ours takes the name between the look and the rename. The new name; nothing when it could not
// be moved.
std::optional<std::string> setAsideUnreadable(int folder, const std::string& name, WallTime now);

} // namespace tarn
