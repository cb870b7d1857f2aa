/*
 * Checks the encoding and decoding of usbmuxd and lockdown messages purely in memory, with no
 * daemon or device. Small helpers build headers and XML property lists as bytes, and the codec's
 * own decodePayload is used to look inside the requests it encodes. The two protocols frame
 * differently: usbmuxd has a little-endian header whose length counts the header too, while
 * lockdown has a 4-byte big-endian prefix that counts only what follows. Replies are judged by
 * their fields, and a missing or mistyped field must lead to a defined result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <plist/plist.h>

#include "transport/usbmux_codec.h"

namespace tarn {
namespace {

using Usbmux::Failure;

// Copies by size and not up to a terminator, so payloads with zero bytes inside keep their full
// length.
std::vector<std::byte> bytes(const std::string& text)
{
    std::vector<std::byte> out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// Writes four 32-bit fields, lowest byte first: the length, the fixed values 1 and 8, and the tag.
// A length of 1048575 (0x000FFFFF) becomes the bytes FF FF 0F 00.
std::array<std::byte, Usbmux::headerSize> header(std::uint32_t length, std::uint32_t tag = 1)
{
    std::array<std::byte, Usbmux::headerSize> out{};
    const std::uint32_t fields[4] = {length, 1, 8, tag};
    for (int field = 0; field < 4; ++field) {
        for (int i = 0; i < 4; ++i) {
            out[static_cast<std::size_t>(field * 4 + i)] = static_cast<std::byte>((fields[field] >> (8 * i)) & 0xFF);
        }
    }
    return out;
}

// The body is inserted as it is, so a test can also pass broken XML, such as a dict that is not
// closed.
std::string plistXml(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// ASSERT cannot be used in a function that returns a value, so a body that fails to decode is
// recorded as a failure and the caller goes on with an empty dictionary.
Plist parse(const std::string& xmlBody)
{
    auto decoded = Usbmux::decodePayload(bytes(plistXml(xmlBody)));
    EXPECT_TRUE(decoded.has_value()) << xmlBody;
    return decoded ? std::move(*decoded) : makeDictionary();
}

// Reads from the highest byte at offset at + 3 down to at, shifting as it goes, so 10 00 00 00
// gives 16. The caller makes sure that four bytes are there.
std::uint32_t little32(const std::vector<std::byte>& in, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | std::to_integer<std::uint32_t>(in[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The length covers the whole message, so 16, the size of the four header fields alone, is the
// smallest valid value. The largest is 1048575, one below 2^20. The tag may be anything, as the
// second and third cases show.
TEST(UsbmuxHeader, AcceptsLengthsInRangeAndIgnoresTheOtherFields)
{
    struct Case {
        std::uint32_t length;
        std::uint32_t tag;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {16, 1, std::nullopt},
        {16, 7, std::nullopt},
        {1048575, 0xFFFFFFFF, std::nullopt},
        {15, 1, "usbmuxd protocol error: bad message length 15"},
        {0, 1, "usbmuxd protocol error: bad message length 0"},
        {1048576, 1, "usbmuxd protocol error: bad message length 1048576"},
        {0xFFFFFFFF, 1, "usbmuxd protocol error: bad message length 4294967295"},
    };
    for (const Case& c : cases) {
        auto length = Usbmux::messageLength(header(c.length, c.tag));
        if (c.error) {
            ASSERT_FALSE(length.has_value()) << c.length;
            EXPECT_EQ(length.error().description(), *c.error);
        } else {
            ASSERT_TRUE(length.has_value()) << c.length;
            EXPECT_EQ(*length, c.length);
        }
    }
}

TEST(UsbmuxPayload, EmptyPayloadIsAnEmptyDictionaryAndOthersMustBeDictionaries)
{
    // A message that is just a header is therefore valid and reads as a dictionary without
    // entries.
    auto empty = Usbmux::decodePayload({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(plist_dict_get_size(empty->get()), 0u);

    // The four zero bytes need the explicit size: without it the string would end at the first
    // zero and be empty, and an empty payload is accepted.
    const std::string nonDictionaries[] = {
        plistXml("<array><string>x</string></array>"),
        plistXml("<string>Result</string>"),
        "not xml at all",
        plistXml("<dict><key>MessageType</key>"),
        std::string("\0\0\0\0", 4),
    };
    for (const std::string& payload : nonDictionaries) {
        auto decoded = Usbmux::decodePayload(bytes(payload));
        ASSERT_FALSE(decoded.has_value()) << payload;
        EXPECT_EQ(decoded.error().description(), "usbmuxd protocol error: non-dictionary message");
    }
}

// The request is encoded and then taken apart again, first the header fields by offset, then the
// property list behind them.
TEST(UsbmuxRequest, CarriesHeaderProgramNameAndSwappedPort)
{
    Plist request = Usbmux::connectRequest(5, 62078);
    auto message = Usbmux::encodeRequest(request.get());
    ASSERT_TRUE(message.has_value());
    ASSERT_GT(message->size(), Usbmux::headerSize);
    // The length field counts the header as well as the payload, in line with what messageLength
    // accepts.
    EXPECT_EQ(little32(*message, 0), message->size());
    EXPECT_EQ(little32(*message, 4), 1u);
    EXPECT_EQ(little32(*message, 8), 8u);
    EXPECT_EQ(little32(*message, 12), 1u);

    auto decoded = Usbmux::decodePayload(std::span(*message).subspan(Usbmux::headerSize));
    ASSERT_TRUE(decoded.has_value());
    plist_t dict = decoded->get();
    EXPECT_EQ(stringValue(dictionaryItem(dict, "MessageType")), "Connect");
    EXPECT_EQ(integerValue(dictionaryItem(dict, "DeviceID")), 5);
    // The port goes out with its two bytes swapped: 62078 is 0xF27E, which becomes 0x7EF2, or
    // 32498.
    EXPECT_EQ(integerValue(dictionaryItem(dict, "PortNumber")), 32498);
    EXPECT_EQ(stringValue(dictionaryItem(dict, "ProgName")), "Korvane");
    EXPECT_EQ(stringValue(dictionaryItem(dict, "ClientVersionString")), "Korvane");
    EXPECT_EQ(Usbmux::swappedPort(0x1234), 0x3412u);
}

// An entry is kept only if its connection type is USB, its DeviceID is an integer and its
// SerialNumber is present. The others are skipped without an error, so one odd entry does not hide
// the devices after it.
TEST(UsbmuxDeviceList, KeepsUsbEntriesWithAllPropertiesInOrder)
{
    auto entry = [](const std::string& properties) {
        return "<dict><key>Properties</key><dict>" + properties + "</dict></dict>";
    };
    const std::string usb = "<key>ConnectionType</key><string>USB</string>";
    Plist reply = parse("<dict><key>DeviceList</key><array>" +
                        entry(usb + "<key>DeviceID</key><integer>7</integer><key>SerialNumber</key><string>A</string>") +
                        entry("<key>ConnectionType</key><string>Network</string>"
                              "<key>DeviceID</key><integer>8</integer><key>SerialNumber</key><string>B</string>") +
                        entry(usb + "<key>DeviceID</key><integer>9</integer>") +
                        entry(usb + "<key>DeviceID</key><string>10</string><key>SerialNumber</key><string>C</string>") +
                        entry("<key>DeviceID</key><integer>11</integer><key>SerialNumber</key><string>D</string>") +
                        "<dict/><string>junk</string>" +
                        entry(usb + "<key>DeviceID</key><integer>3</integer><key>SerialNumber</key><string>E</string>") +
                        "</array></dict>");
    // Device 7 comes before device 3: the order is that of the reply, not of the numbers.
    const std::vector<UsbmuxDevice> expected = {{7, "A", std::nullopt}, {3, "E", std::nullopt}};
    EXPECT_EQ(Usbmux::devicesOf(reply.get()), expected);

    for (const std::string& odd : {std::string("<dict/>"), std::string("<dict><key>DeviceList</key><string>x</string></dict>")}) {
        // A list that is absent or of the wrong type means no devices. The temporary that parse()
        // returns lives until the end of the full expression, so the pointer from get() is still
        // valid inside the call.
        EXPECT_TRUE(Usbmux::devicesOf(parse(odd).get()).empty()) << odd;
    }
}

TEST(UsbmuxConnectReply, MapsResultNumbers)
{
    struct Case {
        std::string body;
        std::optional<std::string> error;
    };
    // The message type is judged first: Number 0 means success only in a Result, so the Attached
    // reply is refused in spite of its 0. Numbers 2 and 3 have their own texts and 6 is reported
    // as a number. A Number that is missing or is not an integer reads as -1, so the string "0" is
    // not a success.
    const Case cases[] = {
        {"<key>MessageType</key><string>Result</string><key>Number</key><integer>0</integer>", std::nullopt},
        {"<key>MessageType</key><string>Result</string><key>Number</key><integer>2</integer>", "no USB device attached"},
        {"<key>MessageType</key><string>Result</string><key>Number</key><integer>3</integer>",
         "the device is not listening on the port"},
        {"<key>MessageType</key><string>Result</string><key>Number</key><integer>6</integer>", "usbmuxd result 6"},
        {"<key>MessageType</key><string>Result</string>", "usbmuxd result -1"},
        {"<key>MessageType</key><string>Result</string><key>Number</key><string>0</string>", "usbmuxd result -1"},
        {"<key>MessageType</key><string>Attached</string><key>Number</key><integer>0</integer>",
         "usbmuxd protocol error: unexpected reply to Connect"},
        {"<key>Number</key><integer>0</integer>", "usbmuxd protocol error: unexpected reply to Connect"},
    };
    for (const Case& c : cases) {
        auto judged = Usbmux::judgeConnectReply(parse("<dict>" + c.body + "</dict>").get());
        if (c.error) {
            ASSERT_FALSE(judged.has_value()) << c.body;
            EXPECT_EQ(judged.error().description(), *c.error);
        } else {
            EXPECT_TRUE(judged.has_value()) << c.body;
        }
    }
}

TEST(Lockdown, RequestIsLengthPrefixedGetValueWithLabel)
{
    auto request = Usbmux::lockdownNameRequest();
    ASSERT_TRUE(request.has_value());
    ASSERT_GT(request->size(), 4u);
    // The highest byte comes first here, the reverse of the usbmuxd header, so little32 cannot be
    // used.
    const std::uint32_t length = std::to_integer<std::uint32_t>((*request)[0]) << 24 |
                                 std::to_integer<std::uint32_t>((*request)[1]) << 16 |
                                 std::to_integer<std::uint32_t>((*request)[2]) << 8 |
                                 std::to_integer<std::uint32_t>((*request)[3]);
    // The prefix does not count its own four bytes.
    EXPECT_EQ(length, request->size() - 4);
    auto dict = Usbmux::decodePayload(std::span(*request).subspan(4));
    ASSERT_TRUE(dict.has_value());
    EXPECT_EQ(stringValue(dictionaryItem(dict->get(), "Request")), "GetValue");
    EXPECT_EQ(stringValue(dictionaryItem(dict->get(), "Key")), "DeviceName");
    EXPECT_EQ(stringValue(dictionaryItem(dict->get(), "Label")), "Korvane");
    // Lockdown requests carry the program name as Label, without the ProgName entry of usbmuxd
    // requests.
    EXPECT_EQ(dictionaryItem(dict->get(), "ProgName"), nullptr);
}

TEST(Lockdown, ReplyLengthMustBeOneTo65535)
{
    // The bytes 00 01 00 00 are 65536, the first value too large. The case with 0x80 in front sets
    // the top bit, so a conversion that made the length negative would not slip under the upper
    // limit.
    const std::pair<std::array<std::byte, 4>, std::optional<std::uint32_t>> cases[] = {
        {{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}}, std::nullopt},
        {{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1}}, 1},
        {{std::byte{0}, std::byte{0}, std::byte{0xFF}, std::byte{0xFF}}, 65535},
        {{std::byte{0}, std::byte{1}, std::byte{0}, std::byte{0}}, std::nullopt},
        {{std::byte{0x80}, std::byte{0}, std::byte{0}, std::byte{0}}, std::nullopt},
    };
    for (const auto& [prefix, expected] : cases) {
        auto length = Usbmux::lockdownReplyLength(prefix);
        EXPECT_EQ(length.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(*length, *expected);
        }
    }
    EXPECT_EQ(Usbmux::lockdownReplyLength(std::array<std::byte, 4>{}).error().description(),
              "usbmuxd protocol error: bad lockdown reply length 0");
    EXPECT_EQ(Usbmux::lockdownReplyLength(std::array<std::byte, 4>{std::byte{0}, std::byte{1}, std::byte{0}, std::byte{0}})
                  .error()
                  .description(),
              "usbmuxd protocol error: bad lockdown reply length 65536");
}

TEST(Lockdown, NameIsANonEmptyTextValue)
{
    // The name holds a typographic apostrophe, so text outside ASCII has to come through
    // unchanged.
    auto name = Usbmux::deviceNameOf(bytes(plistXml("<dict><key>Key</key><string>DeviceName</string>"
                                                    "<key>Value</key><string>Ana’s iPad</string></dict>")));
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "Ana’s iPad");

    // An empty name, a value of another type, an error reply and a payload that is no dictionary
    // all end in the same text. The decoder's own message about non-dictionaries does not show
    // through.
    const std::string unanswered[] = {
        plistXml("<dict><key>Value</key><string></string></dict>"),
        plistXml("<dict><key>Value</key><integer>1</integer></dict>"),
        plistXml("<dict><key>Error</key><string>InvalidService</string></dict>"),
        plistXml("<array><string>Value</string></array>"),
        "garbage",
    };
    for (const std::string& reply : unanswered) {
        auto result = Usbmux::deviceNameOf(bytes(reply));
        ASSERT_FALSE(result.has_value()) << reply;
        EXPECT_EQ(result.error().description(), "usbmuxd protocol error: lockdown GetValue(DeviceName) not answered");
    }
}

// The third field takes part in equality and in the hash, so a device whose number and serial are
// unchanged still counts as different once that field is set.
TEST(UsbmuxDeviceValue, EqualityAndHashCoverAllFields)
{
    const UsbmuxDevice a{1, "U", std::nullopt};
    EXPECT_EQ(a, (UsbmuxDevice{1, "U", std::nullopt}));
    EXPECT_NE(a, (UsbmuxDevice{2, "U", std::nullopt}));
    EXPECT_NE(a, (UsbmuxDevice{1, "U", std::string("x")}));
    EXPECT_NE(std::hash<UsbmuxDevice>{}(a), std::hash<UsbmuxDevice>{}(UsbmuxDevice{1, "U", std::string("x")}));
}

} // namespace
} // namespace tarn
