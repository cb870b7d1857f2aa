/*
 * Forwards both key operations to WirelessSecurity. Deriving parameters is not given the store;
 * only storeCode uses it, and dereferences it, so it must not be null.
 */
#include "transport/stored_wireless_keys.h"

#include "transport/wireless_security.h"

namespace tarn {

StoredWirelessKeys::StoredWirelessKeys(std::shared_ptr<SecretStore> store) : store(std::move(store)) {}

std::optional<TlsPskParameters> StoredWirelessKeys::tlsParameters(std::string_view code, std::string_view identity)
{
    return WirelessSecurity::parameters(code, identity);
}

bool StoredWirelessKeys::storeCode(std::string_view code, std::string_view installID)
{
    return WirelessSecurity::store(*store, code, installID);
}

} // namespace tarn
