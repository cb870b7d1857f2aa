/*
 * Checks how an argument list turns into an Options value or into one error text. Plain cases go
 * through parse(), while secret-file cases call parseOptions with the reader of a FakeSecretFiles,
 * which serves canned contents and records what was asked for. That record shows both what was
 * read and that a refused combination of options read nothing. Refusal texts are compared whole,
 * so changing a message means changing its case here. A last parameterised suite checks just that
 * further bad lists are refused, whatever the text.
 */
#include "tarn-send/options.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tarn::send {
namespace {

using namespace std::chrono_literals;

// Takes the vector by value so that tests can pass a braced list directly. The views are not
// copied into strings, so what they point to has to live through the call; here that is literals
// or named strings.
tl::expected<Options, std::string> parse(std::vector<std::string_view> arguments)
{
    return parseOptions(arguments);
}

// The brackets separate the colons of an IPv6 address from the one before the port: "[::1]:9000"
// gives host "::1" and port 9000, without the brackets. No --name is given, so the bare host
// becomes the endpoint name. The duration accepts a fraction: 2.5 seconds is stored as 2500 ms.
TEST(TarnSendOptions, TcpNamesTheSessionAfterItsHost)
{
    auto options = parse({"--tcp", "[::1]:9000", "--mode", "extend", "--quality", "fast", "--duration", "2.5",
                          "--test-pattern"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->transport, SenderTransport(TcpTransport{HostPortEndpoint{"::1", 9000}}));
    EXPECT_EQ(options->endpointName, "::1");
    EXPECT_EQ(options->mode, CaptureMode::extend);
    EXPECT_EQ(options->quality, StreamQuality::fast);
    EXPECT_EQ(options->duration, 2500ms);
    EXPECT_TRUE(options->testPattern);
}

// With --name given, the endpoint name is that text and not the host. The test also fixes the
// defaults when the options are left out: mirror mode, best quality, no duration and no test
// pattern.
TEST(TarnSendOptions, WifiTakesItsKeyAndIdentity)
{
    // 64 digits make 32 bytes. The last pair is written "1F" while the other letters are lower
    // case, so both cases of hexadecimal digit must be accepted.
    const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1F";
    auto options = parse({"--wifi", "192.168.1.5:9001", "--psk", key, "--id", "install-7", "--name", "Desk iPad"});
    ASSERT_TRUE(options) << options.error();
    const auto* wifi = std::get_if<WifiTransport>(&options->transport);
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->identity, "install-7");
    EXPECT_EQ(wifi->endpoint, NetworkEndpoint(HostPortEndpoint{"192.168.1.5", 9001}));
    ASSERT_TRUE(options->psk);
    // Bytes 1 and 31 come from the second and the last digit pair, so a shifted or shortened
    // conversion would show here.
    EXPECT_EQ((*options->psk)[1], 0x01);
    EXPECT_EQ((*options->psk)[31], 0x1F);
    // A key and a code exclude each other, so with --psk the code in the transport stays empty.
    EXPECT_EQ(wifi->code, "");
    EXPECT_EQ(options->endpointName, "Desk iPad");
    EXPECT_EQ(options->mode, CaptureMode::mirror);
    EXPECT_EQ(options->quality, StreamQuality::best);
    EXPECT_FALSE(options->duration);
    EXPECT_FALSE(options->testPattern);
}

// A code is normalised before it is stored: dashes and spaces are dropped and letters are put in
// upper case, which leaves 20 characters. Giving neither a code nor a key is valid too; the
// transport then carries an empty code and psk stays unset.
TEST(TarnSendOptions, WifiTakesAPairingCodeOrLeavesItToTheStore)
{
    struct Case {
        std::vector<std::string_view> code;
        std::string expected; // empty: the code kept for the install ID is used
    };
    const Case cases[] = {
        {{"--code", "abcd-efgh-jklm-npqr-stuv"}, "ABCDEFGHJKLMNPQRSTUV"},
        {{"--code", "ABCD EFGH JKLM NPQR STUV"}, "ABCDEFGHJKLMNPQRSTUV"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // The fixed part is enough to parse by itself, which is what the case with no code relies
        // on.
        std::vector<std::string_view> arguments{"--wifi", "10.0.0.2:9001", "--id", "install-7"};
        arguments.insert(arguments.end(), c.code.begin(), c.code.end());
        auto options = parse(arguments);
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->transport,
                  SenderTransport(WifiTransport{HostPortEndpoint{"10.0.0.2", 9001}, c.expected, "install-7"}));
        EXPECT_FALSE(options->psk);
    }
}

// The value after --usb is optional. In the first list the next argument is another option, so it
// is not taken as a UDID and the transport holds nullopt. The endpoint name is then a general
// text, as there is no host to name it after.
TEST(TarnSendOptions, UsbTakesAnOptionalUdid)
{
    auto first = parse({"--usb", "--port", "7000"});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->transport, SenderTransport(UsbTransport{std::nullopt, 7000}));
    EXPECT_EQ(first->endpointName, "iPhone / iPad");
    // The port comes before --usb here, so the parser cannot depend on the order of the options.
    auto chosen = parse({"--port", "7000", "--usb", "00008110-000A"});
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->transport, SenderTransport(UsbTransport{"00008110-000A", 7000}));
}

TEST(TarnSendOptions, RefusalsSayWhatIsWrong)
{
    struct Case {
        std::vector<std::string_view> arguments;
        std::string_view error;
    };
    // Some cases differ from valid input in one detail. "--tcp=h:1" joins option and value, which
    // is an unknown argument and not a short form. "::1:9000" lacks the brackets that an IPv6 host
    // needs. Port 0 is refused both in HOST:PORT and after --port, each with its own text.
    const Case cases[] = {
        {{}, "give exactly one of --tcp, --wifi and --usb"},
        {{"--tcp"}, "--tcp needs a value"},
        {{"--tcp=h:1"}, "unknown argument --tcp=h:1"},
        {{"--tcp", "h:1", "extra"}, "unknown argument extra"},
        {{"--tcp", "h:1", "--help"}, "unknown argument --help"},
        {{"--usb", "--usb"}, "--usb given twice"},
        {{"--tcp", "h:1", "--tcp", "h:2"}, "--tcp given twice"},
        {{"--tcp", "h:0"}, "h:0 is not HOST:PORT"},
        {{"--wifi", "::1:9000", "--id", "x"}, "::1:9000 is not HOST:PORT"},
        {{"--tcp", "h:1", "--port", "2"}, "--port goes with --usb"},
        {{"--usb", "--port", "0"}, "--usb needs --port with a port number"},
        {{"--wifi", "h:1", "--id", "x", "--psk", "0g"}, "--psk needs 64 hexadecimal digits"},
        {{"--tcp", "h:1", "--duration", "-1"}, "--duration needs a positive number of seconds"},
    };
    for (const auto& c : cases) {
        // A failed ASSERT leaves the whole test, so the trace has to say which case was running.
        SCOPED_TRACE(c.error);
        auto options = parse(c.arguments);
        // This must stop the test and not just record a failure, because error() may be read only
        // when there is no value.
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), c.error);
    }
}

// Secret files as the fake reader knows them; every file it is asked for is recorded.
struct FakeSecretFiles {
    // An entry holds either the content or the reason the read fails, so a case can have a listed
    // file that cannot be read. The transparent std::less<> lets find() take a string_view without
    // building a string first.
    std::map<std::string, tl::expected<std::string, std::string>, std::less<>> files;
    // Names in the order they were asked for, including those that were not found.
    std::vector<std::string> read;

    // The returned reader keeps a pointer to this object, so the object must stay in place while
    // the parser uses the reader. The tests hold it in a local variable for that reason and look
    // at read afterwards.
    SecretFileReader reader()
    {
        return [this](std::string_view file) -> tl::expected<std::string, std::string> {
            // Recorded before the lookup, so a missing file counts as read as well; the
            // missing.txt case expects this.
            read.emplace_back(file);
            const auto found = files.find(file);
            return found != files.end() ? found->second : tl::make_unexpected("No such file or directory");
        };
    }
};

// At namespace scope, so the string_views in the case tables that refer to it stay valid while the
// tests run.
const std::string hexKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Returns a new object on each call, so every case starts with an empty record of reads.
FakeSecretFiles secretFiles()
{
    FakeSecretFiles fake;
    // The dash is an ordinary entry: the parser hands "-" to the reader unchanged and leaves its
    // meaning to it. Contents stand here without line ends, as the real reader gives back one
    // trimmed line.
    fake.files = {{"-", "abcd-efgh-jklm-npqr-stuv"},
                  {"code.txt", "ABCD EFGH JKLM NPQR STUV"},
                  {"key.txt", hexKey},
                  {"short-code.txt", "ABCD"},
                  {"empty.txt", ""},
                  {"bad-key.txt", "0g"},
                  {"folder", tl::make_unexpected("Is a directory")}};
    return fake;
}

// A secret from a file must end in the same fields as one typed on the command line: a code,
// normalised, in the transport and a key in options->psk. The file is named once and must be read
// exactly once.
TEST(TarnSendOptions, SecretFilesGiveWhatTheCommandLineWouldGive)
{
    struct Case {
        std::vector<std::string_view> secret;
        std::string code; // the normalised code; empty: the key of hexKey
    };
    const Case cases[] = {
        {{"--code-file", "-"}, "ABCDEFGHJKLMNPQRSTUV"},
        {{"--code-file", "code.txt"}, "ABCDEFGHJKLMNPQRSTUV"},
        {{"--psk-file", "key.txt"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret[1]);
        auto fake = secretFiles();
        std::vector<std::string_view> arguments{"--wifi", "10.0.0.2:9001", "--id", "install-7"};
        arguments.insert(arguments.end(), c.secret.begin(), c.secret.end());
        auto options = parseOptions(arguments, fake.reader());
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->transport,
                  SenderTransport(WifiTransport{HostPortEndpoint{"10.0.0.2", 9001}, c.code, "install-7"}));
        // The key is set exactly when the case expects no code, so this catches both a missing key
        // and one set beside a code.
        ASSERT_EQ(options->psk.has_value(), c.code.empty());
        if (options->psk) {
            EXPECT_EQ((*options->psk)[1], 0x01);
            EXPECT_EQ((*options->psk)[31], 0x1f);
        }
        // Comparing the whole list proves that one read took place and that the name reached the
        // reader unchanged.
        EXPECT_EQ(fake.read, std::vector<std::string>{std::string(c.secret[1])});
    }
}

// A bad value in a file is refused as on the command line; a file is read only when the secret
// options go together.
TEST(TarnSendOptions, SecretFileRefusalsSayWhatIsWrong)
{
    struct Case {
        std::vector<std::string_view> arguments;
        std::string_view error;
        bool read; // the file was read
    };
    // Errors about a value name --code or --psk, not the file option, while errors about reading
    // name the file option and the file. An empty file is refused as a bad code; it does not count
    // as leaving the code out, which would be accepted. Conflicts, repeats and a missing value are
    // found before any read.
    const Case cases[] = {
        {{"--code-file", "short-code.txt"},
         "--code needs a pairing code of 20 characters from 2-9 and A-Z without I and O", true},
        {{"--code-file", "empty.txt"}, "--code needs a pairing code of 20 characters from 2-9 and A-Z without I and O",
         true},
        {{"--psk-file", "bad-key.txt"}, "--psk needs 64 hexadecimal digits", true},
        {{"--psk-file", "code.txt"}, "--psk needs 64 hexadecimal digits", true},
        {{"--code-file", "missing.txt"}, "--code-file missing.txt cannot be read: No such file or directory", true},
        {{"--psk-file", "folder"}, "--psk-file folder cannot be read: Is a directory", true},
        {{"--code-file", "-", "--psk", hexKey}, "give --code-file or --psk, not both", false},
        {{"--code", "ABCDEFGHJKLMNPQRSTUV", "--code-file", "-"}, "give --code or --code-file, not both", false},
        {{"--code-file", "-", "--psk-file", "key.txt"}, "give --code-file or --psk-file, not both", false},
        {{"--code", "ABCDEFGHJKLMNPQRSTUV", "--code-file", "-", "--psk-file", "key.txt"},
         "give only one of --code, --code-file, --psk and --psk-file", false},
        {{"--code-file", "-", "--code-file", "code.txt"}, "--code-file given twice", false},
        {{"--code-file"}, "--code-file needs a value", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto fake = secretFiles();
        std::vector<std::string_view> arguments{"--wifi", "10.0.0.2:9001", "--id", "install-7"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto options = parseOptions(arguments, fake.reader());
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), c.error);
        // At most one read is expected, and a read that failed counts as one, as for missing.txt
        // and folder.
        EXPECT_EQ(fake.read.size(), c.read ? 1u : 0u);
    }
    // Without --wifi, and without --id, nothing is read either.
    for (const auto& [arguments, error] : std::vector<std::pair<std::vector<std::string_view>, std::string_view>>{
             {{"--tcp", "h:1", "--code-file", "-"}, "--psk-file and --code-file go with --wifi"},
             {{"--usb", "--port", "2", "--psk-file", "key.txt"}, "--psk-file and --code-file go with --wifi"},
             {{"--wifi", "h:1", "--code-file", "-"}, "--wifi needs --id"}}) {
        auto fake = secretFiles();
        auto options = parseOptions(arguments, fake.reader());
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), error);
        EXPECT_TRUE(fake.read.empty());
    }
}

// The parameter is a full argument list. Its views point to string literals, so they are still
// valid when the suite runs, long after the list was registered.
class BadArguments : public ::testing::TestWithParam<std::vector<std::string_view>> {};

// Looks only at the refusal, so rewording an error does not break these cases.
TEST_P(BadArguments, AreRefused)
{
    EXPECT_FALSE(parseOptions(GetParam()));
}

// Many values lie just outside what is accepted. The code ending in 1 has the right length, but 1
// is not in 2-9; port 65536 is one above the largest 16-bit number; "Mirror" differs from a valid
// mode only in its capital; "inf" can be read as a number but is no usable duration. Others are
// valid options that do not go together, such as --code with --usb, or --wifi without --id.
INSTANTIATE_TEST_SUITE_P(
    TarnSendOptions, BadArguments,
    ::testing::Values(std::vector<std::string_view>{}, std::vector<std::string_view>{"--tcp"},
                      std::vector<std::string_view>{"--tcp", "host"}, std::vector<std::string_view>{"--tcp", "h:0"},
                      std::vector<std::string_view>{"--tcp", "::1:9000"},
                      std::vector<std::string_view>{"--tcp", "h:1", "--usb", "--port", "2"},
                      std::vector<std::string_view>{"--tcp", "h:1", "--tcp", "h:2"},
                      std::vector<std::string_view>{"--tcp", "h:1", "--port", "2"},
                      std::vector<std::string_view>{"--tcp", "h:1", "--psk", "00"},
                      std::vector<std::string_view>{"--wifi", "h:1"},
                      std::vector<std::string_view>{"--wifi", "h:1", "--code", "ABCDEFGHJKLMNPQRSTUV"},
                      std::vector<std::string_view>{"--wifi", "h:1", "--id", "x", "--code", "ABCDEFGHJKLMNPQRSTU1"},
                      std::vector<std::string_view>{"--wifi", "h:1", "--id", "x", "--code", "ABCDEFGHJKLMNPQRSTUV",
                                                    "--psk", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
                      std::vector<std::string_view>{"--usb", "--port", "2", "--code", "ABCDEFGHJKLMNPQRSTUV"},
                      std::vector<std::string_view>{"--wifi", "h:1", "--id", "x", "--psk", "0g"},
                      std::vector<std::string_view>{"--usb"}, std::vector<std::string_view>{"--usb", "--port", "65536"},
                      std::vector<std::string_view>{"--tcp", "h:1", "--mode", "Mirror"},
                      std::vector<std::string_view>{"--tcp", "h:1", "--quality", "ultra"},
                      std::vector<std::string_view>{"--tcp", "h:1", "--duration", "0"},
                      std::vector<std::string_view>{"--tcp", "h:1", "--duration", "inf"},
                      std::vector<std::string_view>{"--tcp", "h:1", "--name", ""},
                      std::vector<std::string_view>{"--tcp", "h:1", "--code", "ABCD"}));

} // namespace
} // namespace tarn::send
