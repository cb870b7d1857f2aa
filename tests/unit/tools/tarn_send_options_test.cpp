#include "tarn-send/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarn::send {
namespace {

using namespace std::chrono_literals;

tl::expected<Options, std::string> parse(std::vector<std::string_view> arguments)
{
    return parseOptions(arguments);
}

TEST(TarnSendOptions, TcpNamesTheSessionAfterItsHost)
{
    auto options = parse({"--tcp", "[::1]:9000", "--mode", "extend", "--quality", "fast", "--duration", "2.5"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->transport, SenderTransport(TcpTransport{HostPortEndpoint{"::1", 9000}}));
    EXPECT_EQ(options->endpointName, "::1");
    EXPECT_EQ(options->mode, CaptureMode::extend);
    EXPECT_EQ(options->quality, StreamQuality::fast);
    EXPECT_EQ(options->duration, 2500ms);
}

TEST(TarnSendOptions, WifiTakesItsKeyAndIdentity)
{
    const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1F";
    auto options = parse({"--wifi", "192.168.1.5:9001", "--psk", key, "--id", "install-7", "--name", "Desk iPad"});
    ASSERT_TRUE(options) << options.error();
    const auto* wifi = std::get_if<WifiTransport>(&options->transport);
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->identity, "install-7");
    EXPECT_EQ(wifi->endpoint, NetworkEndpoint(HostPortEndpoint{"192.168.1.5", 9001}));
    ASSERT_TRUE(options->psk);
    EXPECT_EQ((*options->psk)[1], 0x01);
    EXPECT_EQ((*options->psk)[31], 0x1F);
    EXPECT_EQ(wifi->code, "");
    EXPECT_EQ(options->endpointName, "Desk iPad");
    EXPECT_EQ(options->mode, CaptureMode::mirror);
    EXPECT_EQ(options->quality, StreamQuality::best);
    EXPECT_FALSE(options->duration);
}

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
        std::vector<std::string_view> arguments{"--wifi", "10.0.0.2:9001", "--id", "install-7"};
        arguments.insert(arguments.end(), c.code.begin(), c.code.end());
        auto options = parse(arguments);
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->transport,
                  SenderTransport(WifiTransport{HostPortEndpoint{"10.0.0.2", 9001}, c.expected, "install-7"}));
        EXPECT_FALSE(options->psk);
    }
}

TEST(TarnSendOptions, UsbTakesAnOptionalUdid)
{
    auto first = parse({"--usb", "--port", "7000"});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->transport, SenderTransport(UsbTransport{std::nullopt, 7000}));
    EXPECT_EQ(first->endpointName, "iPhone / iPad");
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
        SCOPED_TRACE(c.error);
        auto options = parse(c.arguments);
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), c.error);
    }
}

class BadArguments : public ::testing::TestWithParam<std::vector<std::string_view>> {};

TEST_P(BadArguments, AreRefused)
{
    EXPECT_FALSE(parseOptions(GetParam()));
}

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
