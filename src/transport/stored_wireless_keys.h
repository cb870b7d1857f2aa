#pragma once

#include <memory>

#include "platform/secret_store.h"
#include "platform/wireless_keys.h"

namespace tarn {

// The keys of Wi-Fi sessions as the program makes them: the pre-shared key derived from the
// pairing code, and codes kept in `store` under each receiver's install ID. Safe on any thread
// as far as the store is.
class StoredWirelessKeys final : public WirelessKeys {
public:
    explicit StoredWirelessKeys(std::shared_ptr<SecretStore> store);

    std::optional<TlsPskParameters> tlsParameters(std::string_view code, std::string_view identity) override;
    bool storeCode(std::string_view code, std::string_view installID) override;

private:
    std::shared_ptr<SecretStore> store;
};

} // namespace tarn
