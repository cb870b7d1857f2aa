/*
 * Feeds command lines to parseReceiverOptions and checks the options or the error that comes back.
 * Successful cases assert on the result before reading its fields, so a refused line fails with
 * the parser's own message. Refusals are checked in two ways: one table only asks that parsing
 * fails, another pins the exact error text. The rules covered include defaults, both ways of
 * writing a value, options that need or exclude one another, and the key made from a pairing code.
 * The help text is searched for the picture options and the video line's fields.
 */
#include "tarn-receiver/receiver_options.h"

#include "common/argument_values.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarn::receiver {
namespace {

// Takes a vector by value so that a test can pass a braced list of arguments. The elements are
// views, so whatever they point at must outlive the call; literals, keyHex and badHex all do.
tl::expected<ReceiverOptions, std::string> parse(std::vector<std::string_view> arguments)
{
    return parseReceiverOptions(arguments);
}

// The 32 key bytes count up from 0 to 31, which lets a test compare key[i] with i and catch a
// swapped or shifted byte. The digits are lower case up to 0f and upper case from 1A, so both
// cases have to be accepted.
const std::string_view keyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";

TEST(ReceiverOptionsTest, DefaultsDescribeAPhoneWithTheCurrentProtocol)
{
    // Port 0 is a valid listen port here, although 65536 is refused further down.
    const auto options = parse({"--listen", "127.0.0.1:0"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->listen, (HostPort{"127.0.0.1", 0}));
    EXPECT_FALSE(options->tls);
    EXPECT_EQ(options->hello.pixelsWide, 1170);
    EXPECT_EQ(options->hello.pixelsHigh, 2532);
    EXPECT_EQ(options->hello.scale, 3.0);
    EXPECT_EQ(options->hello.device, "Tarn Test Receiver");
    EXPECT_EQ(options->hello.pv, 2);
    // Without --id or --identity there is nothing to take an id from, so the field stays empty
    // instead of holding an empty string.
    EXPECT_FALSE(options->hello.id);
    EXPECT_FALSE(options->hello.wifiCode);
    EXPECT_TRUE(options->sendHello);
    EXPECT_TRUE(options->ping);
    EXPECT_FALSE(options->once);
    EXPECT_FALSE(options->durationSeconds);
}

TEST(ReceiverOptionsTest, ReadsEveryOptionInBothSpellings)
{
    // Mixes "--name value" with "--name=value" in one command line. The brackets around ::1
    // separate the address from the port and are not part of the parsed host.
    const auto options = parse({"--listen=[::1]:7000", "--psk", keyHex, "--identity", "install-9", "--hello-size",
                                "2048x1536", "--hello-scale=2", "--device", "iPad", "--wifi-code", "4711", "--pv", "0",
                                "--no-hello", "--no-ping", "--send", "at 1 kf", "--send=close", "--repeat-script",
                                "--duration", "2.5", "--once", "--summary-json", "/tmp/s.json",
                                "--cable-listen=127.0.0.1:0", "--announce", "Anna's iPad"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->listen, (HostPort{"::1", 7000}));
    ASSERT_TRUE(options->tls);
    EXPECT_EQ(options->tls->identity, "install-9");
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(options->tls->key[i], i);
    }
    EXPECT_EQ(options->hello.id, "install-9"); // the identity, when no --id is given
    EXPECT_EQ(options->hello.pixelsWide, 2048);
    EXPECT_EQ(options->hello.pixelsHigh, 1536);
    EXPECT_EQ(options->hello.scale, 2.0);
    EXPECT_EQ(options->hello.device, "iPad");
    EXPECT_EQ(options->hello.wifiCode, "4711");
    // An explicit 0 is a value that is kept. It differs from --no-pv, which leaves the field
    // empty, as the second command line below shows.
    EXPECT_EQ(options->hello.pv, 0);
    EXPECT_FALSE(options->sendHello);
    EXPECT_FALSE(options->ping);
    // A repeated --send adds a step instead of replacing the earlier one, and the steps stay in
    // command-line order.
    EXPECT_EQ(options->sendSteps, (std::vector<std::string>{"at 1 kf", "close"}));
    EXPECT_TRUE(options->repeatScript);
    EXPECT_EQ(options->durationSeconds, 2.5);
    EXPECT_TRUE(options->once);
    EXPECT_EQ(options->summaryJsonPath, "/tmp/s.json");
    EXPECT_EQ(options->cableListen, (HostPort{"127.0.0.1", 0}));
    EXPECT_EQ(options->announceName, "Anna's iPad");

    // An explicit --id wins over the identity, so the hello says "b" although the TLS identity is
    // "a".
    const auto ownId = parse({"--listen", "h:1", "--psk", keyHex, "--identity", "a", "--id", "b", "--no-pv"});
    ASSERT_TRUE(ownId) << ownId.error();
    EXPECT_EQ(ownId->hello.id, "b");
    EXPECT_FALSE(ownId->hello.pv);
}

TEST(ReceiverOptionsTest, APairingCodeGivesTheKeyTheSenderMakesFromIt)
{
    // printf %s "tarndisplay-psk-v1:ABCDEFGHJKLMNPQRSTUV" | sha256sum
    const auto expected = tools::parseKeyHex("f1f79b4e808ad1d06a638620836b7fab3b7df15547832746b5731c973b47c64e");
    // The second spelling is the first in lower case with a dash after every four characters. Both
    // must give the same key, so case and dashes have to be evened out before the code is hashed;
    // hashing the typed text would give two keys.
    for (std::string_view code : {"ABCDEFGHJKLMNPQRSTUV", "abcd-efgh-jklm-npqr-stuv"}) {
        const auto options = parse({"--listen", "127.0.0.1:0", "--code", code, "--identity", "install-9"});
        ASSERT_TRUE(options) << options.error();
        ASSERT_TRUE(options->tls);
        EXPECT_EQ(options->tls->key, expected) << code;
        EXPECT_EQ(options->tls->identity, "install-9");
        EXPECT_EQ(options->hello.id, "install-9");
    }
}

TEST(ReceiverOptionsTest, RefusesWhatItCannotUse)
{
    // Replacing the first two digits keeps the length at 64, so this key can only fail on its
    // digits. The row with keyHex.substr(2) covers the length instead, with 62 valid digits.
    const std::string badHex = "zz" + std::string(keyHex.substr(2));
    // Most rows start from a valid --listen so that the remaining arguments cause the refusal. A
    // key or code needs an identity and an identity needs a key or code. ::1:5000 lacks the
    // brackets that would tell the port from the address, and 65536 is one above the highest port.
    // The pairing code ending in 0 has the right length but a character that is not allowed.
    const std::vector<std::vector<std::string_view>> cases = {
        {},
        {"--hello-size", "1x1"},
        {"--listen"},
        {"--listen", "127.0.0.1"},
        {"--listen", "127.0.0.1:65536"},
        {"--listen", "::1:5000"},
        {"--listen", "127.0.0.1:0", "--psk", keyHex},
        {"--listen", "127.0.0.1:0", "--identity", "x"},
        {"--listen", "127.0.0.1:0", "--psk", keyHex.substr(2), "--identity", "x"},
        {"--listen", "127.0.0.1:0", "--psk", badHex, "--identity", "x"},
        {"--listen", "127.0.0.1:0", "--code", "ABCDEFGHJKLMNPQRSTUV"},
        {"--listen", "127.0.0.1:0", "--code", "ABCDEFGHJKLMNPQRSTU0", "--identity", "x"},
        {"--listen", "127.0.0.1:0", "--code", "ABCDEFGHJKLMNPQRSTUV", "--psk", keyHex, "--identity", "x"},
        {"--listen", "127.0.0.1:0", "--pv", "2", "--no-pv"},
        {"--listen", "127.0.0.1:0", "--pv", "two"},
        {"--listen", "127.0.0.1:0", "--script", "a.txt", "--send", "kf"},
        {"--listen", "127.0.0.1:0", "--hello-size", "1170*2532"},
        {"--listen", "127.0.0.1:0", "--hello-scale", "nan"},
        {"--listen", "127.0.0.1:0", "--duration", "0"},
        {"--listen", "127.0.0.1:0", "--once=yes"},
        {"--listen", "127.0.0.1:0", "--loud"},
        {"--listen", "127.0.0.1:0", "extra"},
        {"--listen", "127.0.0.1:0", "--announce", "Pad"}, // Wi-Fi is TLS: nothing to announce
        {"--listen", "127.0.0.1:0", "--cable-listen", "7000"},
        {"--listen", "127.0.0.1:0", "--fullscreen"}, // needs --window
        {"--listen", "127.0.0.1:0", "--window", "--fullscreen", "--hello-size", "800x600"},
    };
    for (const auto& arguments : cases) {
        // Only failure is asserted below, not the reason, so the trace carries the whole command
        // line to show which row was wrongly accepted.
        std::string joined;
        for (auto argument : arguments) {
            joined += std::string(argument) + " ";
        }
        SCOPED_TRACE(joined);
        EXPECT_FALSE(parse(arguments));
    }
}

TEST(ReceiverOptionsTest, HelpNeedsNothingElse)
{
    // An empty command line is refused for want of --listen, so --help and --version have to lift
    // that requirement.
    const auto options = parse({"--help"});
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->help);
    const auto version = parse({"--version"});
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->version);
}

TEST(ReceiverOptionsTest, FullScreenTakesTheMonitorsPixelsOneToAPointUnlessAScaleIsGiven)
{
    // Full screen changes the default scale from 3.0 to 1.0. The parser must therefore know
    // whether --hello-scale was given, because a given scale of 2 is kept.
    const auto plain = parse({"--listen", "127.0.0.1:0", "--window", "--fullscreen"});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->fullscreen);
    EXPECT_EQ(plain->hello.scale, 1.0);
    const auto scaled = parse({"--listen", "127.0.0.1:0", "--window", "--fullscreen", "--hello-scale", "2"});
    ASSERT_TRUE(scaled) << scaled.error();
    EXPECT_EQ(scaled->hello.scale, 2.0);
}

} // namespace
} // namespace tarn::receiver

namespace tarn::receiver {
namespace {

TEST(ReceiverOptionsTest, DecodesByDefaultAndReadsThePictureOptions)
{
    // The extra arguments follow a fixed --listen, and the other fields are the expected results.
    // saveEvery is 1 unless it is set.
    struct Case {
        std::vector<std::string_view> extra;
        bool decode;
        std::optional<std::string> saveFrames;
        std::int64_t saveEvery;
        bool window;
    };
    // One row gives --save-every before --save-frames, so the dependency between them can only be
    // judged once all arguments are read.
    const Case cases[] = {
        {{}, true, std::nullopt, 1, false},
        {{"--no-decode"}, false, std::nullopt, 1, false},
        {{"--save-frames", "/tmp/frames"}, true, "/tmp/frames", 1, false},
        {{"--save-frames=/tmp/f", "--save-every=30"}, true, "/tmp/f", 30, false},
        {{"--save-every", "2", "--save-frames", "out"}, true, "out", 2, false},
        {{"--window"}, true, std::nullopt, 1, true},
        {{"--window", "--save-frames", "d"}, true, "d", 1, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> arguments{"--listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(::testing::Message() << arguments.size() << " arguments");
        const auto options = parseReceiverOptions(arguments);
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->decode, c.decode);
        EXPECT_EQ(options->saveFramesPath, c.saveFrames);
        EXPECT_EQ(options->saveEvery, c.saveEvery);
        EXPECT_EQ(options->window, c.window);
    }
}

TEST(ReceiverOptionsTest, RejectsPictureOptionsThatCannotWork)
{
    struct Case {
        std::vector<std::string_view> extra;
        std::string_view error;
    };
    // A missing value and an empty value give different errors for --save-frames. The -3 is read
    // as the value of --save-every and not as another option, so it gets the whole-number message.
    const Case cases[] = {
        {{"--save-every", "2"}, "--save-every needs --save-frames"},
        {{"--save-frames", "d", "--save-every", "0"}, "--save-every takes a whole number of 1 or more"},
        {{"--save-frames", "d", "--save-every", "-3"}, "--save-every takes a whole number of 1 or more"},
        {{"--save-frames", "d", "--save-every", "1.5"}, "--save-every takes a whole number of 1 or more"},
        {{"--save-frames", ""}, "--save-frames takes a directory"},
        {{"--save-frames"}, "--save-frames needs a value"},
        {{"--no-decode", "--save-frames", "d"}, "--save-frames needs the decoder: drop --no-decode"},
        {{"--no-decode", "--window"}, "--window needs the decoder: drop --no-decode"},
        {{"--window=yes"}, "--window takes no value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> arguments{"--listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(c.error);
        const auto options = parseReceiverOptions(arguments);
        ASSERT_FALSE(options);
        // The text is compared in full, so rewording a message in the parser means changing the
        // row here too.
        EXPECT_EQ(options.error(), c.error);
    }
}

TEST(ReceiverOptionsTest, HelpDescribesThePictureOptionsAndTheVideoLine)
{
    // The last three entries are parts of the video line that the receiver logs, so the help must
    // keep explaining that output as well as the options.
    for (std::string_view word : {"--no-decode", "--save-frames DIR", "--save-every N", "--window", "--fullscreen", "--version", "-h", "video: t=",
                                  "arrival-cap=", "decodeErrors"}) {
        EXPECT_NE(helpText().find(word), std::string_view::npos) << word;
    }
}

} // namespace
} // namespace tarn::receiver
