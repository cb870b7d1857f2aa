/*
 * Builds TLS 1.2 contexts that authenticate with one pre-shared key, and answers OpenSSL when a
 * handshake asks for that key. The context object keeps its own copy of the identity and key and
 * stores its address in an ex-data slot of the SSL_CTX. A callback receives only the SSL, so it
 * goes from there to the SSL_CTX, the slot and the parameters. The slot holds a plain pointer, so
 * a TlsPskContext must outlive the handshakes made from it.
 */
#include "platform/linux/net/tls_psk.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tarn {

namespace {

constexpr const char* cipherSuite = "PSK-AES128-GCM-SHA256";

// Asio keeps its verify callback in the context's app data, so ours goes into a slot of its own.
int ownerSlot()
{
    // The static asks OpenSSL for one index per process, on the first call; storing and looking up
    // must use the same index.
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

// Null when the slot was not filled; both callbacks then answer 0.
const TlsPskParameters* parametersOf(SSL* ssl)
{
    const auto* owner = static_cast<const TlsPskContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ownerSlot()));
    return owner ? &owner->parameters : nullptr;
}

unsigned int offerKey(SSL* ssl, const char* /*hint*/, char* identity, unsigned int maxIdentityLength,
                      unsigned char* key, unsigned int maxKeyLength)
{
    const TlsPskParameters* parameters = parametersOf(ssl);
    // The identity buffer takes a terminating NUL; the key must fit whole.
    if (parameters == nullptr || parameters->identity.size() + 1 > maxIdentityLength ||
        parameters->key.size() > maxKeyLength) {
        // Zero means no key, and the client's handshake fails. An identity of 15 characters needs
        // a limit of at least 16.
        return 0;
    }
    std::memcpy(identity, parameters->identity.c_str(), parameters->identity.size() + 1);
    std::copy(parameters->key.begin(), parameters->key.end(), key);
    return static_cast<unsigned int>(parameters->key.size());
}

// OpenSSL asks for the key of the identity the client offered. Returning 0 refuses it, and
// OpenSSL then ends the handshake with the unknown_psk_identity alert.
unsigned int findKey(SSL* ssl, const char* identity, unsigned char* key, unsigned int maxKeyLength)
{
    const TlsPskParameters* parameters = parametersOf(ssl);
    if (parameters == nullptr || identity == nullptr || parameters->identity != identity ||
        parameters->key.size() > maxKeyLength) {
        return 0;
    }
    std::copy(parameters->key.begin(), parameters->key.end(), key);
    return static_cast<unsigned int>(parameters->key.size());
}

// Takes the oldest error off this thread's OpenSSL queue, so it belongs right after the call that
// failed.
ConnectionError setupError(const char* what)
{
    return ConnectionError{ConnectionError::Domain::other, 0,
                           std::string("TLS set-up failed: ") + what + ": " + tlsErrorText(ERR_get_error())};
}

} // namespace

TlsPskContext::TlsPskContext(TlsRole role)
    : role(role), context(role == TlsRole::client ? asio::ssl::context::tlsv12_client : asio::ssl::context::tlsv12_server)
{
}

// Wipes the key before its storage is released. Only this copy is wiped; the parameters the caller
// passed in are untouched.
TlsPskContext::~TlsPskContext() { OPENSSL_cleanse(parameters.key.data(), parameters.key.size()); }

tl::expected<std::shared_ptr<TlsPskContext>, ConnectionError> makeTlsPskContext(const TlsPskParameters& parameters,
                                                                                TlsRole role)
{
    auto result = std::make_shared<TlsPskContext>(role);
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
    // The stored address stays right because the object lives on the heap and cannot be copied.
    if (SSL_CTX_set_ex_data(context, ownerSlot(), result.get()) != 1) {
        return tl::make_unexpected(setupError("key slot"));
    }
    if (role == TlsRole::client) {
        SSL_CTX_set_psk_client_callback(context, offerKey);
    } else {
        SSL_CTX_set_psk_server_callback(context, findKey);
    }
    return result;
}

std::string tlsErrorText(unsigned long code)
{
    // Null when OpenSSL has no reason text for the code; the fallback then formats the number, cut
    // to the buffer and NUL-terminated.
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) {
        return reason;
    }
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

} // namespace tarn
