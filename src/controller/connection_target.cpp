/*
 * Turns a connection target or browse result into the plain values a session needs: its id, the
 * endpoint to dial, a display serial and a checked port number. The functions share no state and
 * change nothing, so equal input gives equal output. The id from key() is the text that
 * displaySerial() hashes, so changing its spelling also changes the display's serial.
 */
#include "controller/connection_target.h"

#include <algorithm>

namespace tarn {

std::string ConnectionTarget::key() const
{
    if (const auto* usb = asUsb()) {
        return usb->udid ? "usb:" + *usb->udid : std::string("usb:first");
    }
    if (const auto* browser = asBrowser()) {
        return "browser:" + browser->pageId;
    }
    return "wifi:" + serviceName(asWifi()->result);
}

std::optional<std::string> txtID(const BrowseResult& result)
{
    if (!result.txt) {
        return std::nullopt;
    }
    auto entry = result.txt->find("id");
    if (entry == result.txt->end()) {
        return std::nullopt;
    }
    return entry->second;
}

ServiceEndpoint serviceEndpoint(const BrowseResult& result)
{
    return ServiceEndpoint{.name = result.service.name,
                           .type = result.service.type,
                           .domain = result.service.domain,
                           .interfaceIndex = result.service.interfaceIndex};
}

std::uint32_t displaySerial(std::string_view key)
{
    std::uint32_t hash = 0x811C9DC5u;
    for (char c : key) {
        // The cast keeps bytes above 0x7F from being sign-extended, which would flip the upper 24
        // bits too.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x01000193u;
    }
    return hash == 0 ? 1 : hash;
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Checked after the sign is removed, so a lone "+" is refused as empty.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps the sum at most 655359, so long input cannot overflow.
        if (value > 65535) {
            return std::nullopt;
        }
    }
    // "-0" is still zero; any other negative number is out of range.
    if (negative && value != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace tarn
