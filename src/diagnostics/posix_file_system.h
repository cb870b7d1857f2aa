/*
 * Declares the POSIX-backed FileSystem and the shared instance the log uses when its setup names
 * no other.
 */
#pragma once

#include <memory>

#include "platform/file_system.h"

namespace tarn {

// The real file system through POSIX calls.
class PosixFileSystem : public FileSystem {
public:
    std::error_code createDirectory(const std::filesystem::path& directory) override;
    bool fileExists(const std::filesystem::path& path) override;
    // Fails when the path already exists and leaves that file as it was.
    std::error_code createFile(const std::filesystem::path& path) override;
    // Afterwards original holds the replacement's content and the replacement path is gone.
    std::error_code replaceItem(const std::filesystem::path& original,
                                const std::filesystem::path& replacement) override;
    std::error_code moveItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
    tl::expected<FileHandle, std::error_code> openFile(const std::filesystem::path& path,
                                                       FileAccess access) override;
    // Also moves the offset, so a write that follows appends.
    tl::expected<std::uint64_t, std::error_code> seekToEnd(const FileHandle& file) override;
    std::error_code write(const FileHandle& file, std::span<const std::byte> bytes) override;
    std::error_code truncate(const FileHandle& file, std::uint64_t length) override;
    // Blocks while another open file holds the lock, even one in this process.
    std::error_code lock(const FileHandle& file) override;
    std::error_code unlock(const FileHandle& file) override;
};

// The process-wide PosixFileSystem.
std::shared_ptr<FileSystem> defaultFileSystem();

} // namespace tarn
