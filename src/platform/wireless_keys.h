#pragma once

#include <optional>
#include <string_view>

#include "platform/connection.h"

namespace tarn {

// The keys of Wi-Fi sessions: the TLS pre-shared key made from a receiver's pairing code, and the
// secret store that remembers each receiver's code under its install ID.
// Called on a session's queue. Both operations may block briefly (the secret store is another
// process); neither calls back.
class WirelessKeys {
public:
    virtual ~WirelessKeys() = default;

    // TLS parameters for a connection to the receiver with install ID `identity` that was paired
    // with `code`; nothing when no key can be made from the code.
    virtual std::optional<TlsPskParameters> tlsParameters(std::string_view code, std::string_view identity) = 0;

    // Remembers `code` for the receiver with install ID `installID`. True when it was stored.
    virtual bool storeCode(std::string_view code, std::string_view installID) = 0;
};

} // namespace tarn
