#include "platform/linux/net/tls_psk_server.h"

#include <algorithm>
#include <string>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/linux/net/tls_psk.h"

namespace tarn {

namespace {

constexpr const char* cipherSuite = "PSK-AES128-GCM-SHA256";

// Asio keeps its verify callback in the context's app data, so ours goes into a slot of its own.
int ownerSlot()
{
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

// OpenSSL asks for the key of the identity the client offered. Returning 0 refuses it, and
// OpenSSL then ends the handshake with the unknown_psk_identity alert.
unsigned int findKey(SSL* ssl, const char* identity, unsigned char* key, unsigned int maxKeyLength)
{
    const auto* owner = static_cast<const TlsPskServerContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ownerSlot()));
    if (owner == nullptr || identity == nullptr) {
        return 0;
    }
    const TlsPskParameters& parameters = owner->parameters;
    if (parameters.identity != identity || parameters.key.size() > maxKeyLength) {
        return 0;
    }
    std::copy(parameters.key.begin(), parameters.key.end(), key);
    return static_cast<unsigned int>(parameters.key.size());
}

ConnectionError setupError(const char* what)
{
    return ConnectionError{ConnectionError::Domain::other, 0,
                           std::string("TLS set-up failed: ") + what + ": " + tlsErrorText(ERR_get_error())};
}

} // namespace

TlsPskServerContext::~TlsPskServerContext()
{
    OPENSSL_cleanse(parameters.key.data(), parameters.key.size());
}

tl::expected<std::shared_ptr<TlsPskServerContext>, ConnectionError> makeTlsPskServerContext(
    const TlsPskParameters& parameters)
{
    auto result = std::make_shared<TlsPskServerContext>();
    result->parameters = parameters;
    SSL_CTX* context = result->context.native_handle();
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) != 1) {
        return tl::make_unexpected(setupError("protocol version"));
    }
    if (SSL_CTX_set_cipher_list(context, cipherSuite) != 1) {
        return tl::make_unexpected(setupError("cipher suite"));
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    if (SSL_CTX_set_ex_data(context, ownerSlot(), result.get()) != 1) {
        return tl::make_unexpected(setupError("key slot"));
    }
    SSL_CTX_set_psk_server_callback(context, findKey);
    return result;
}

} // namespace tarn
