#include "platform/linux/web/user_agent.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarn {

namespace {

// A model name longer than this is cut: it has to share a line with the browser's name.
constexpr std::size_t maxModelLength = 40;
constexpr std::string_view separator = " \xC2\xB7 "; // " · "

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return lowered(a) == lowered(b);
           });
}

// The text inside the first parentheses: where browsers name the system and the device.
std::string_view firstComment(std::string_view userAgent)
{
    const auto open = userAgent.find('(');
    if (open == std::string_view::npos) {
        return {};
    }
    const auto close = userAgent.find(')', open + 1);
    return userAgent.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
}

// "en-us", "ko_KR", "de": an old Android's locale, which comes before the model.
bool looksLikeLocale(std::string_view token)
{
    const bool language = token.size() >= 2 && isLetter(token[0]) && isLetter(token[1]);
    return language && (token.size() == 2 || (token.size() == 5 && (token[2] == '-' || token[2] == '_') &&
                                              isLetter(token[3]) && isLetter(token[4])));
}

// Tokens after "Android N" that are not a model: Chrome's reduced "K", Firefox's form factors,
// the WebView's mark, the old "U" for strong encryption.
bool isPlaceholder(std::string_view token)
{
    static constexpr std::array placeholders{"K", "U", "wv", "Mobile", "Tablet", "TV"};
    return std::find(placeholders.begin(), placeholders.end(), token) != placeholders.end() || token.starts_with("rv:") ||
           looksLikeLocale(token);
}

// Letters, digits and a little punctuation: the name goes into the sender's window as text.
std::string cleanModel(std::string_view model)
{
    std::string out;
    for (char c : model) {
        const bool allowed = isLetter(c) || (c >= '0' && c <= '9') || std::string_view(" ._+-/,").find(c) != std::string_view::npos;
        if (allowed && out.size() < maxModelLength) {
            out.push_back(c);
        }
    }
    return std::string(trimmed(out));
}

std::string androidDevice(std::string_view comment, std::string_view userAgent)
{
    bool afterAndroid = false;
    while (!comment.empty()) {
        const auto semicolon = comment.find(';');
        const std::string_view token = trimmed(comment.substr(0, semicolon));
        comment = semicolon == std::string_view::npos ? std::string_view() : comment.substr(semicolon + 1);
        if (!afterAndroid) {
            afterAndroid = token.starts_with("Android");
            continue;
        }
        if (token.empty() || isPlaceholder(token)) {
            continue;
        }
        std::string_view model = token.substr(0, token.find("Build/"));
        if (startsWithIgnoringCase(model, "SAMSUNG ")) {
            model.remove_prefix(8);
        }
        std::string cleaned = cleanModel(model);
        if (!cleaned.empty()) {
            return cleaned;
        }
        break;
    }
    // Without a model only the form factor is left: phones' browsers say "Mobile", tablets' do not.
    return contains(userAgent, "Mobile") ? "Android phone" : "Android tablet";
}

std::string deviceOf(std::string_view userAgent)
{
    // iPads' and iPhones' own pages say "like Mac OS X", and Android's say "Linux": the order matters.
    if (contains(userAgent, "iPad")) {
        return "iPad";
    }
    if (contains(userAgent, "iPhone")) {
        return "iPhone";
    }
    if (contains(userAgent, "iPod")) {
        return "iPod touch";
    }
    if (contains(userAgent, "CrOS")) {
        return "Chromebook";
    }
    if (contains(userAgent, "Android")) {
        return androidDevice(firstComment(userAgent), userAgent);
    }
    if (contains(userAgent, "Windows")) {
        return "Windows";
    }
    // An iPad asks for desktop pages as a Mac, so the two look alike.
    if (contains(userAgent, "Macintosh") || contains(userAgent, "Mac OS X")) {
        return "Mac or iPad";
    }
    if (contains(userAgent, "Linux") || contains(userAgent, "X11")) {
        return "Linux";
    }
    return {};
}

std::string_view browserOf(std::string_view userAgent)
{
    // Most browsers also name the engines they resemble: the most specific names come first.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> marks{{
        {"EdgA/", "Edge"},
        {"EdgiOS/", "Edge"},
        {"Edg/", "Edge"},
        {"OPR/", "Opera"},
        {"OPiOS/", "Opera"},
        {"SamsungBrowser/", "Samsung Internet"},
        {"Firefox/", "Firefox"},
        {"FxiOS/", "Firefox"},
        {"CriOS/", "Chrome"},
        {"Chromium/", "Chromium"},
        {"Chrome/", "Chrome"},
        {"Safari/", "Safari"},
    }};
    for (const auto& [mark, name] : marks) {
        if (contains(userAgent, mark)) {
            return name;
        }
    }
    return {};
}

} // namespace

std::string deviceNameFromUserAgent(std::string_view userAgent)
{
    const std::string device = deviceOf(userAgent);
    const std::string_view browser = browserOf(userAgent);
    std::string name;
    if (!device.empty() && !browser.empty()) {
        name = device + std::string(separator) + std::string(browser);
    } else if (!device.empty()) {
        name = device;
    } else if (!browser.empty()) {
        name = browser;
    } else {
        name = "Browser";
    }
    // The parts are bounded so that this never cuts; it keeps the promise if they grow.
    if (name.size() > maxDeviceNameLength) {
        std::size_t length = maxDeviceNameLength;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
        name.resize(length);
    }
    return name;
}

} // namespace tarn
