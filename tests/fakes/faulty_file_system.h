/*
 * Wraps the real file operations so a test can make chosen steps fail with chosen errors. A test
 * registers a fault for a step; each overridden operation looks for a matching fault first and,
 * when there is one, returns its error without calling the real operation. Unlocking is the
 * exception, because it does the real work first. One mutex guards the faults and the action run
 * before a file is created, and it is released before the real operation starts.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_system.h"

namespace tarn::testing {

// Each value stands for one overridden operation and is the key its fault is stored under, so a
// new override needs a value of its own here.
enum class FileStep { createDirectory, createFile, replaceItem, moveItem, openFile, seekToEnd, write, truncate, lock, unlock };

// The real file system, except for the steps a test makes fail.
class FaultyFileSystem final : public PosixFileSystem {
public:
    // Every later `step` fails with `error`; for path-taking steps, only on `onlyFor` when given.
    void fail(FileStep step, std::errc error = std::errc::io_error, std::optional<std::filesystem::path> onlyFor = {})
    {
        std::lock_guard lock(mutex);
        // There is one fault per step, so a second call for the same step replaces the first, path
        // included. Failing openFile for "a" and then for "b" leaves only "b" failing.
        faults[step] = Fault{std::make_error_code(error), std::move(onlyFor)};
    }
    void heal()
    {
        std::lock_guard lock(mutex);
        // Clears the faults only. The action given to onCreateFile stays until it is replaced, for
        // instance by an empty function.
        faults.clear();
    }
    // Runs inside createFile before a failure is injected: another process creating the file.
    void onCreateFile(std::function<void(const std::filesystem::path&)> action)
    {
        std::lock_guard lock(mutex);
        beforeCreate = std::move(action);
    }

    std::error_code createDirectory(const std::filesystem::path& directory) override
    {
        if (auto error = injected(FileStep::createDirectory, directory)) {
            return *error;
        }
        return PosixFileSystem::createDirectory(directory);
    }
    std::error_code createFile(const std::filesystem::path& path) override
    {
        // Copied under the lock but run after its release, because the mutex is not recursive: an
        // action that calls fail or heal on this object would otherwise deadlock.
        std::function<void(const std::filesystem::path&)> action;
        {
            std::lock_guard lock(mutex);
            action = beforeCreate;
        }
        if (action) {
            action(path);
        }
        if (auto error = injected(FileStep::createFile, path)) {
            return *error;
        }
        return PosixFileSystem::createFile(path);
    }
    std::error_code replaceItem(const std::filesystem::path& original,
                                const std::filesystem::path& replacement) override
    {
        // A path limit is compared with the file being replaced, not with the replacement.
        if (auto error = injected(FileStep::replaceItem, original)) {
            return *error;
        }
        return PosixFileSystem::replaceItem(original, replacement);
    }
    std::error_code moveItem(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // Only the source path is compared with the limit; the destination plays no part.
        if (auto error = injected(FileStep::moveItem, from)) {
            return *error;
        }
        return PosixFileSystem::moveItem(from, to);
    }
    tl::expected<FileHandle, std::error_code> openFile(const std::filesystem::path& path, FileAccess access) override
    {
        if (auto error = injected(FileStep::openFile, path)) {
            return tl::unexpected(*error);
        }
        return PosixFileSystem::openFile(path, access);
    }
    tl::expected<std::uint64_t, std::error_code> seekToEnd(const FileHandle& file) override
    {
        // Steps on an open handle pass no path, so a fault limited to a non-empty path does not
        // fire for them.
        if (auto error = injected(FileStep::seekToEnd)) {
            return tl::unexpected(*error);
        }
        return PosixFileSystem::seekToEnd(file);
    }
    std::error_code write(const FileHandle& file, std::span<const std::byte> bytes) override
    {
        if (auto error = injected(FileStep::write)) {
            return *error;
        }
        return PosixFileSystem::write(file, bytes);
    }
    std::error_code truncate(const FileHandle& file, std::uint64_t length) override
    {
        if (auto error = injected(FileStep::truncate)) {
            return *error;
        }
        return PosixFileSystem::truncate(file, length);
    }
    std::error_code lock(const FileHandle& file) override
    {
        if (auto error = injected(FileStep::lock)) {
            return *error;
        }
        return PosixFileSystem::lock(file);
    }
    std::error_code unlock(const FileHandle& file) override
    {
        // The real unlock runs even when a failure is reported, so the next test step is not blocked.
        auto real = PosixFileSystem::unlock(file);
        // An injected error hides the real result, which is returned only when no fault is set.
        return injected(FileStep::unlock).value_or(real);
    }

private:
    struct Fault {
        std::error_code error;
        std::optional<std::filesystem::path> onlyFor;
    };

    std::optional<std::error_code> injected(FileStep step, const std::filesystem::path& path = {})
    {
        std::lock_guard lock(mutex);
        const auto found = faults.find(step);
        // Paths compare as written, without normalizing, so a fault for "dir/file" does not fire
        // for "dir/./file".
        if (found == faults.end() || (found->second.onlyFor && *found->second.onlyFor != path)) {
            return std::nullopt;
        }
        // The fault stays registered, so the step keeps failing until heal or a new fault for it.
        return found->second.error;
    }

    std::mutex mutex;
    std::map<FileStep, Fault> faults;
    std::function<void(const std::filesystem::path&)> beforeCreate;
};

} // namespace tarn::testing
