// SHA-256 through OpenSSL's EVP interface.
#include "platform/sha256.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

namespace tarn {

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::byte> bytes)
{
    std::array<std::uint8_t, 32> digest{};
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    unsigned int length = 0;
    // These fail only when memory runs out or the default provider is missing: a key made from
    // anything else would be wrong, so there is no way on.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        std::abort();
    }
    return digest;
}

} // namespace tarn
