/*
 * Runs User-Agent strings through deviceNameFromUserAgent() and compares the label it builds: a
 * device, then a middle dot and a browser if one is recognised. The first table fixes the exact
 * label for the strings of many browsers. The second feeds in empty, malformed and very long text,
 * where the label must still be non-empty, printable and no longer than maxDeviceNameLength.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/linux/web/user_agent.h"

namespace tarn {
namespace {

// The dot is U+00B7, two bytes in UTF-8, so the separator adds four bytes to a name's size().
const std::string dot = " \xC2\xB7 ";

bool printable(const std::string& name)
{
    // Without the cast, the bytes 0xC2 and 0xB7 of the separator would be negative where char is
    // signed, and would count as control characters.
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

TEST(UserAgentTest, NamesTheDeviceAndBrowserOfRealUserAgents)
{
    // The device words overlap too. An iPad says "like Mac OS X" and Android says "Linux", so the
    // narrower word has to win. An Android model is named without its "Build/…" tail or a leading
    // "SAMSUNG", and it has no fixed position: in the LG row a locale stands before it.
    struct Case {
        std::string userAgent;
        std::string name;
    };
    // Most strings name several browsers, so the order of the search matters. Edge also says
    // Chrome and Safari, Samsung Internet and Chromium also say Chrome, and Chrome on an iPad says
    // CriOS and Safari. Taking the first familiar word would mislabel them.
    const Case cases[] = {
        {"Mozilla/5.0 (iPad; CPU OS 12_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.1 "
         "Mobile/15E148 Safari/604.1",
         "iPad" + dot + "Safari"},
        // iPadOS Safari asks for desktop pages as a Mac.
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
         "Safari/605.1.15",
         "Mac or iPad" + dot + "Safari"},
        {"Mozilla/5.0 (iPad; CPU OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/123.0.6312.52 "
         "Mobile/15E148 Safari/604.1",
         "iPad" + dot + "Chrome"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.4 Mobile/15E148 Safari/604.1",
         "iPhone" + dot + "Safari"},
        {"Mozilla/5.0 (Linux; Android 13; SM-X200) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 "
         "Safari/537.36",
         "SM-X200" + dot + "Chrome"},
        {"Mozilla/5.0 (Linux; Android 11; SM-T500 Build/RP1A.200720.012) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/90.0.4430.210 Safari/537.36",
         "SM-T500" + dot + "Chrome"},
        {"Mozilla/5.0 (Linux; Android 13; SAMSUNG SM-X200) AppleWebKit/537.36 (KHTML, like Gecko) "
         "SamsungBrowser/23.0 Chrome/115.0.0.0 Safari/537.36",
         "SM-X200" + dot + "Samsung Internet"},
        // Chrome's reduced user agent hides the model.
        {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36",
         "Android tablet" + dot + "Chrome"},
        {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile "
         "Safari/537.36",
         "Android phone" + dot + "Chrome"},
        {"Mozilla/5.0 (Android 14; Tablet; rv:125.0) Gecko/125.0 Firefox/125.0", "Android tablet" + dot + "Firefox"},
        {"Mozilla/5.0 (Android 14; Mobile; rv:125.0) Gecko/125.0 Firefox/125.0", "Android phone" + dot + "Firefox"},
        {"Mozilla/5.0 (Linux; U; Android 4.0.3; ko-kr; LG-L160L Build/IML74K) AppleWebkit/534.30 (KHTML, like Gecko) "
         "Version/4.0 Mobile Safari/534.30",
         "LG-L160L" + dot + "Safari"},
        {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
         "Safari/537.36",
         "Chromebook" + dot + "Chrome"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0", "Linux" + dot + "Firefox"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Ubuntu Chromium/79.0.3945.79 "
         "Chrome/79.0.3945.79 Safari/537.36",
         "Linux" + dot + "Chromium"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/124.0.0.0 "
         "Safari/537.36",
         "Linux" + dot + "Chrome"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
         "Safari/537.36 Edg/124.0.2478.51",
         "Windows" + dot + "Edge"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14.4; rv:125.0) Gecko/20100101 Firefox/125.0",
         "Mac or iPad" + dot + "Firefox"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deviceNameFromUserAgent(c.userAgent), c.name) << c.userAgent;
    }
}

TEST(UserAgentTest, GivesAShortPrintableNameForAnything)
{
    // Without a usable model, the word "Mobile" decides between Android phone and Android tablet.
    // With neither a device nor a browser recognised, the name is plain "Browser".
    struct Case {
        std::string userAgent;
        std::string name; // empty: only the bounds are checked
    };
    // Angle brackets, square brackets, control characters and non-ASCII bytes are dropped from a
    // model, so "<b>Evil</b>" becomes "bEvil/b". A model of 500 letters is cut to 40, which with
    // the separator and "Chrome" makes 50 bytes. If nothing is left of the model, the general
    // Android name is used. The unclosed bracket still gives a device, but no browser follows.
    const Case cases[] = {
        {"", "Browser"},
        {"curl/8.5.0", "Browser"},
        {std::string("\x01\x02\0\x7F", 4), "Browser"},
        {"Mozilla/5.0 (Linux; Android 14; <b>Evil</b>\x07\x1B[31mTab) Chrome/1.0", "bEvil/b31mTab" + dot + "Chrome"},
        {"Mozilla/5.0 (Linux; Android 14; " + std::string(500, 'A') + ") Chrome/1.0",
         std::string(40, 'A') + dot + "Chrome"},
        {"Mozilla/5.0 (Linux; Android 14; \xE2\x80\xAE\xC3\xA9) Chrome/1.0", "Android tablet" + dot + "Chrome"},
        {"Mozilla/5.0 (Linux; Android 14; ;;;) Chrome/1.0 Mobile", "Android phone" + dot + "Chrome"},
        {"Mozilla/5.0 (Linux; Android 14", "Android tablet"},
        {std::string(10000, '('), ""},
        {"Android " + std::string(10000, ';'), ""},
        {std::string(5000, '\xFF') + "iPad", ""},
    };
    for (const Case& c : cases) {
        const std::string name = deviceNameFromUserAgent(c.userAgent);
        // The last three rows, long runs of one byte, have no expected name. They check that the
        // parser gets through such input and stays within the bounds below.
        if (!c.name.empty()) {
            EXPECT_EQ(name, c.name) << c.userAgent;
        }
        EXPECT_FALSE(name.empty()) << c.userAgent;
        EXPECT_LE(name.size(), maxDeviceNameLength) << c.userAgent;
        // Tested on the whole result, so a control character copied from the input fails here even
        // where no exact name is given.
        EXPECT_TRUE(printable(name)) << c.userAgent;
    }
}

} // namespace
} // namespace tarn
