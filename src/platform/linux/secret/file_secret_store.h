#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/secret_store.h"
#include "runtime/clock.h"

namespace tarn {

// Secrets in one JSON file readable only by the user, {"service": {"account": "secret"}}, for
// machines without a Secret Service. The folder is made with mode 0700 when missing; the file is
// written with mode 0600, beside itself under a fresh name and renamed over the old one after
// fsync, so a reader sees the old or the new file, never part of one. A symbolic link or anything
// else that is not a regular file in the file's place is refused, for reading and for writing.
// Accounts and services are JSON data only, never parts of a path.
//
// A regular file that cannot be parsed (not a JSON object, or larger than 1 MiB) reads as failed,
// and is left alone by reading. The next write sets it aside, renamed in its folder to
// "<name>.unreadable-20261216T193500Z" (the UTC time of the write) with its content and
// permissions kept, logs where it went, and starts a fresh file: one broken file does not make
// every later save fail. Safe on any thread; writers in other processes are kept out by a lock on
// the folder.
class FileSecretStore final : public SecretStore {
public:
    // `file`: the store's file; its folder is made on the first write. `clock` dates the names of
    // files set aside and must outlive the store.
    explicit FileSecretStore(std::filesystem::path file, const Clock& clock = SystemClock::shared());

    const std::filesystem::path& path() const { return file; }

    tl::expected<std::string, SecretStoreError> find(std::string_view service, std::string_view account) override;
    tl::expected<void, SecretStoreError> update(std::string_view service, std::string_view account,
                                                std::string_view secret) override;
    tl::expected<void, SecretStoreError> add(std::string_view service, std::string_view account,
                                             std::string_view label, std::string_view secret) override;
    tl::expected<void, SecretStoreError> remove(std::string_view service, std::string_view account) override;

private:
    enum class Change { update, add, remove };
    tl::expected<void, SecretStoreError> change(Change kind, std::string_view service, std::string_view account,
                                                std::string_view secret);

    std::filesystem::path file;
    const Clock& clock;
    std::mutex lock; // one read-modify-write at a time within this process
};

// $XDG_DATA_HOME/TarnDisplay/wireless-codes.json, with ~/.local/share when XDG_DATA_HOME is unset
// or not absolute; nothing when neither it nor HOME gives a folder.
std::optional<std::filesystem::path> defaultSecretFilePath();

} // namespace tarn
