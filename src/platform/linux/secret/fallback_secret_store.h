#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace tarn {

// The Secret Service when it can be used, a file when it cannot, without either hiding the other.
//
// Writes go to the Secret Service when it is running and its default collection is unlocked;
// after each such write the account's item in the file is deleted. When the Secret Service is
// unavailable (absent or locked) writes go to the file. So an item in the file is always newer
// than one in the Secret Service for the same account, and reads prefer the file's item, then
// the Secret Service's: a code saved while the keyring was locked is found once it is unlocked,
// and one saved in the keyring later replaces it.
//
// Logs "wireless pairing codes are kept in the Secret Service" or "wireless pairing codes are kept
// in PATH" on first use and when the place changes; never a secret. Safe on any thread.
class FallbackSecretStore final : public SecretStore {
public:
    // `keyring` may be null (no session bus); `file` is required. `filePlace` names the file in
    // the log line.
    FallbackSecretStore(std::unique_ptr<SecretStore> keyring, std::unique_ptr<SecretStore> file, std::string filePlace);

    tl::expected<std::string, SecretStoreError> find(std::string_view service, std::string_view account) override;
    tl::expected<void, SecretStoreError> update(std::string_view service, std::string_view account,
                                                std::string_view secret) override;
    tl::expected<void, SecretStoreError> add(std::string_view service, std::string_view account,
                                             std::string_view label, std::string_view secret) override;
    tl::expected<void, SecretStoreError> remove(std::string_view service, std::string_view account) override;

private:
    enum class Place { keyring, file };
    // Called after each answer of the keyring (or when there is none): unavailable means the file.
    void noteKeyringAnswer(std::optional<SecretStoreError> error);
    // After a write to the keyring: the file's older item must not shadow it.
    tl::expected<void, SecretStoreError> forgetInFile(std::string_view service, std::string_view account);

    std::unique_ptr<SecretStore> keyring;
    std::unique_ptr<SecretStore> file;
    std::string filePlace;
    std::mutex placeLock;
    std::optional<Place> loggedPlace;
};

} // namespace tarn
