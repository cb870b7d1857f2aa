#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/connection.h"
#include "platform/secret_store.h"

namespace tarn {

// Everything about the secret of Wi-Fi connections: the pairing code's form, the pre-shared key
// made from it, the TLS parameters of a Wi-Fi connection, and each receiver's code kept in a secret
// store under its install ID. Pure functions plus secret-store calls; safe on any thread.
namespace WirelessSecurity {

// The 32 characters a pairing code is made of: 2–9 and A–Z without I and O.
inline constexpr std::string_view alphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::size_t codeLength = 20;
// Hashed in front of the code. It keeps this key apart from any other use of the code and
// carries the derivation's version; the receiver uses the same 19 bytes.
inline constexpr std::string_view pskLabel = "tarndisplay-psk-v1:";
static_assert(pskLabel.size() == 19 && pskLabel.back() == ':');
// The secret store's service for pairing codes; the account is the receiver's install ID.
inline constexpr std::string_view storeService = "org.tarndisplay.TarnDisplay.wireless";

// The code in upper case without white space and hyphens, or nothing when that is not exactly
// 20 characters of the alphabet.
std::optional<std::string> normalize(std::string_view text);

// SHA-256 of the label followed by `code`, which must be normalised already.
std::array<std::uint8_t, 32> preSharedKey(std::string_view normalisedCode);

// TLS 1.2 PSK parameters for the receiver with `installID`: the key of the code, the install ID as
// identity. Nothing when `code` does not normalise, and then nothing must be dialled.
std::optional<TlsPskParameters> parameters(std::string_view code, std::string_view installID);

// What a keyring manager shows for a receiver's item.
std::string itemLabel(std::string_view installID);

// The code kept for `installID`, normalised; nothing when there is none, the store fails, or the
// stored text is no longer a valid code.
std::optional<std::string> load(SecretStore& store, std::string_view installID);

// Keeps the normalised `code` for `installID`, replacing an earlier one. False, with the store
// untouched, when the code does not normalise; false when the store fails.
bool store(SecretStore& store, std::string_view code, std::string_view installID);

} // namespace WirelessSecurity

} // namespace tarn
