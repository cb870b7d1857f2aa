#pragma once

#include <memory>

namespace tarn {

// Owns an OpenSSL object and frees it with `release` (X509_free, EVP_PKEY_free, …):
// OpenSslHandle<X509, X509_free>.
template <auto release>
struct OpenSslRelease {
    template <typename T>
    void operator()(T* handle) const
    {
        release(handle);
    }
};
template <typename T, auto release>
using OpenSslHandle = std::unique_ptr<T, OpenSslRelease<release>>;

} // namespace tarn
