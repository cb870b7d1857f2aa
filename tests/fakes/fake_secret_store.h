/*
 * Keeps secrets in a map keyed by service and account, and lets a test choose when calls fail.
 * Each operation first passes through one gate that logs the call and may return an error; only
 * when the gate gives none does it touch the map. A failed call is therefore logged but leaves the
 * items unchanged. Looking up, updating or removing an item that is not there gives notFound,
 * while adding works either way.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/secret_store.h"

namespace tarn::test {

// A secret store in memory. `available` false makes every call answer unavailable (a locked or
// absent keyring); `failNext` makes the next call of any kind fail with that error. Calls are
// recorded as "find account", "update account", "add account", "remove account".
class FakeSecretStore final : public SecretStore {
public:
    struct Item {
        std::string label;
        std::string secret;
        bool operator==(const Item&) const = default;
    };
    using Key = std::pair<std::string, std::string>; // service, account

    std::map<Key, Item> items;
    bool available = true;
    // Used up by the call that reports it, so setting it once fails one call.
    std::optional<SecretStoreError> failNext;
    std::vector<std::string> calls;

    tl::expected<std::string, SecretStoreError> find(std::string_view service, std::string_view account) override
    {
        if (auto error = answer("find", account)) {
            return tl::make_unexpected(*error);
        }
        auto item = items.find(key(service, account));
        if (item == items.end()) {
            return tl::make_unexpected(SecretStoreError::notFound);
        }
        return item->second.secret;
    }

    tl::expected<void, SecretStoreError> update(std::string_view service, std::string_view account,
                                                std::string_view secret) override
    {
        if (auto error = answer("update", account)) {
            return tl::make_unexpected(*error);
        }
        auto item = items.find(key(service, account));
        if (item == items.end()) {
            return tl::make_unexpected(SecretStoreError::notFound);
        }
        // Only the secret changes; the label given when the item was added stays.
        item->second.secret = std::string(secret);
        return {};
    }

    tl::expected<void, SecretStoreError> add(std::string_view service, std::string_view account,
                                             std::string_view label, std::string_view secret) override
    {
        if (auto error = answer("add", account)) {
            return tl::make_unexpected(*error);
        }
        // An item already under this key is replaced, label and secret both, without an error.
        items[key(service, account)] = Item{std::string(label), std::string(secret)};
        return {};
    }

    tl::expected<void, SecretStoreError> remove(std::string_view service, std::string_view account) override
    {
        if (auto error = answer("remove", account)) {
            return tl::make_unexpected(*error);
        }
        if (items.erase(key(service, account)) == 0) {
            return tl::make_unexpected(SecretStoreError::notFound);
        }
        return {};
    }

private:
    static Key key(std::string_view service, std::string_view account)
    {
        return {std::string(service), std::string(account)};
    }

    std::optional<SecretStoreError> answer(const char* call, std::string_view account)
    {
        // Logged before either failure is considered. The service is left out, so calls for the
        // same account under two services read alike.
        calls.push_back(std::string(call) + " " + std::string(account));
        // Checked before `available`: with both set, the first call gives this error and the next
        // gives unavailable. The exchange empties the field while returning its error.
        if (failNext) {
            return std::exchange(failNext, std::nullopt);
        }
        if (!available) {
            return SecretStoreError::unavailable;
        }
        return std::nullopt;
    }
};

} // namespace tarn::test
