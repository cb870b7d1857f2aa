#include "transport/wireless_security.h"

#include <algorithm>
#include <span>

#include "platform/sha256.h"

namespace tarn::WirelessSecurity {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the UTF-8 encoded Unicode white space at the start of `text`, or 0. Codes are
// pasted from messages and web pages, which put no-break and other wide spaces between groups.
std::size_t unicodeSpaceLength(std::string_view text)
{
    static constexpr std::string_view spaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    for (std::string_view space : spaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

} // namespace

std::optional<std::string> normalize(std::string_view text)
{
    std::string code;
    code.reserve(codeLength);
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t space = unicodeSpaceLength(text.substr(i));
            if (space == 0) {
                return std::nullopt; // nothing else outside ASCII belongs to a code
            }
            i += space;
            continue;
        }
        ++i;
        if (isAsciiSpace(c) || c == '-') {
            continue;
        }
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (alphabet.find(c) == std::string_view::npos || code.size() == codeLength) {
            return std::nullopt;
        }
        code.push_back(c);
    }
    if (code.size() != codeLength) {
        return std::nullopt;
    }
    return code;
}

std::array<std::uint8_t, 32> preSharedKey(std::string_view normalisedCode)
{
    std::string material;
    material.reserve(pskLabel.size() + normalisedCode.size());
    material.append(pskLabel).append(normalisedCode);
    auto digest = sha256(std::as_bytes(std::span(material.data(), material.size())));
    // The key material is as secret as the code; don't leave it in freed memory.
    std::fill(material.begin(), material.end(), '\0');
    return digest;
}

std::optional<TlsPskParameters> parameters(std::string_view code, std::string_view installID)
{
    auto normalised = normalize(code);
    if (!normalised) {
        return std::nullopt;
    }
    TlsPskParameters result;
    result.key = preSharedKey(*normalised);
    result.identity = std::string(installID);
    return result;
}

std::string itemLabel(std::string_view installID)
{
    return "Tarn Display pairing code for " + std::string(installID);
}

std::optional<std::string> load(SecretStore& store, std::string_view installID)
{
    auto text = store.find(storeService, installID);
    if (!text) {
        return std::nullopt;
    }
    // normalize also rejects anything that is not ASCII, so text that is not UTF-8 loads as none.
    return normalize(*text);
}

bool store(SecretStore& store, std::string_view code, std::string_view installID)
{
    auto normalised = normalize(code);
    if (!normalised) {
        return false;
    }
    auto updated = store.update(storeService, installID, *normalised);
    if (updated) {
        return true;
    }
    if (updated.error() != SecretStoreError::notFound) {
        return false;
    }
    return store.add(storeService, installID, itemLabel(installID), *normalised).has_value();
}

} // namespace tarn::WirelessSecurity
