#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tarn {

// Why a secret store could not answer.
enum class SecretStoreError {
    notFound,    // the store works and holds no item for (service, account)
    unavailable, // the store cannot be used now: not running, unreachable or locked
    failed,      // the store was reachable and refused or broke (I/O, a malformed or unsafe file…)
};

inline const char* text(SecretStoreError error)
{
    switch (error) {
    case SecretStoreError::notFound: return "not found";
    case SecretStoreError::unavailable: return "unavailable";
    case SecretStoreError::failed: return "failed";
    }
    return "unknown";
}

// A per-user store of secrets: one text per (service, account), kept on this machine only.
// Every call blocks until the store has answered (another process, or the disk) and may be made on
// any thread; implementations serialise what needs it. Nothing calls back. Implementations never
// log a secret.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The text of the item for (service, account).
    virtual tl::expected<std::string, SecretStoreError> find(std::string_view service, std::string_view account) = 0;

    // Replaces the text of the existing item for (service, account); notFound when there is none.
    virtual tl::expected<void, SecretStoreError> update(std::string_view service, std::string_view account,
                                                        std::string_view secret) = 0;

    // Creates the item for (service, account), `label` being what a keyring manager shows for it.
    // An item that exists already is replaced.
    virtual tl::expected<void, SecretStoreError> add(std::string_view service, std::string_view account,
                                                     std::string_view label, std::string_view secret) = 0;

    // Deletes the item for (service, account); notFound when there was none.
    virtual tl::expected<void, SecretStoreError> remove(std::string_view service, std::string_view account) = 0;
};

} // namespace tarn
