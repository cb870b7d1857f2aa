// tarn-receiver as a process, against a minimal sender made of a client connection and the
// wire framing: what the receiver sends, what it reports, and how it ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include <filesystem>

#include <png.h>

#include "support/waitable.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"
#include "platform/linux/x264/x264_encoder.h"
#include "runtime/virtual_time.h"
#include "unit/media/h264_test_decoder.h"
#include "platform/linux/net/asio_connection.h"
#include "platform/linux/process_signals.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "protocol/capture_mode.h"
#include "protocol/control_messages.h"
#include "protocol/framing.h"
#include "protocol/video_message.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::Waitable;
using test::bytesOf;
using test::textOf;
using test::ChildProcess;

// tarn-receiver with these arguments.
class ReceiverProcess : public ChildProcess {
public:
    explicit ReceiverProcess(const std::vector<std::string>& arguments) : ChildProcess(TARN_RECEIVER_PATH, arguments) {}
};

// The same 32 bytes that psk(0x1f) builds, counting down from 0x1f to 0x00; the TLS test checks
// the last of them before it relies on the match.
constexpr const char* keyHex = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";

// Fills the key with bytes counting down from first, so psk(0x1f) and psk(0x2f) differ in each
// byte. The identity is the same for both, which leaves the key as the sole reason for a refusal.
TlsPskParameters psk(std::uint8_t first)
{
    TlsPskParameters parameters;
    for (std::size_t i = 0; i < parameters.key.size(); ++i) {
        parameters.key[i] = static_cast<std::uint8_t>(first - i);
    }
    parameters.identity = "install-7";
    return parameters;
}

// The sender's side of one connection: blocking reads of whole messages, sends, and the state
// the connection settled in. Handlers hold shared state only, never the object.
class TestSender {
public:
    // The initialiser uses queue and factory, which are declared before connection and so already
    // exist. The handler is set in the body, because settled is declared after connection and is
    // not ready any earlier.
    TestSender(std::uint16_t port, std::optional<TlsPskParameters> tls = std::nullopt)
        : connection(factory.makeConnection(*queue, HostPort{"127.0.0.1", port}, std::move(tls)))
    {
        // Captures a copy of the shared pointer and not this, so a late callback still has
        // somewhere to write after the sender is gone. The preparing state is passed over because
        // it is not an outcome.
        connection->setStateHandler([settled = settled](ConnectionState state, const std::optional<ConnectionError>& error) {
            if (state != ConnectionState::preparing) {
                settled->set({state, error});
            }
        });
        // Started after the handler is in place, so that no change of state is missed.
        connection->start();
    }
    ~TestSender()
    {
        // The connection was made with a reference to the queue, so this object lets go of the
        // connection first and of the queue second.
        connection.reset();
        queue.reset();
    }

    std::pair<ConnectionState, std::optional<ConnectionError>> settle()
    {
        // If the wait ends without a result, the answer is setup, which matches neither the ready
        // nor the failed that the tests expect, so a timeout shows up as a failed comparison.
        return settled->wait().value_or(std::pair{ConnectionState::setup, std::nullopt});
    }

    std::optional<Bytes> read(std::size_t length)
    {
        // The result lives in shared storage that the handler co-owns, so an answer that comes
        // after the wait has given up does not write to a dead stack frame. A failed connection
        // and a wait without an answer both come back as nullopt.
        auto got = std::make_shared<Waitable<std::optional<Bytes>>>();
        connection->receive(length, [got](std::vector<std::byte> bytes, const std::optional<ConnectionError>& error) {
            got->set(error ? std::nullopt : std::optional<Bytes>(std::move(bytes)));
        });
        return got->wait().value_or(std::nullopt);
    }

    // The next framed message from the receiver, as text.
    std::optional<std::string> readMessage()
    {
        // A message is a fixed-size header holding a big-endian length, followed by that many
        // bytes. The two reads must stay paired: leaving a payload unread would make its first
        // bytes look like the next header.
        const auto header = read(frameHeaderSize);
        if (!header) {
            return std::nullopt;
        }
        const std::uint32_t length = readBigEndian32(header->data());
        // A zero length is a complete message without a payload, so it returns an empty string and
        // asks the connection for nothing more. That keeps it apart from nullopt, which means that
        // a read failed; the scripted raw-header 0 step depends on the difference.
        if (length == 0) {
            return std::string();
        }
        const auto payload = read(length);
        return payload ? std::optional<std::string>(std::string(asText(*payload))) : std::nullopt;
    }

    // Skips the receiver's pings.
    std::optional<std::string> readNonPing()
    {
        // Returns a failed read at once, as nullopt, and gives up after 20 pings in a row, so a
        // receiver that sends nothing but pings cannot keep a test here for ever.
        for (int i = 0; i < 20; ++i) {
            auto message = readMessage();
            if (!message || !message->starts_with(R"({"type":"ping")")) {
                return message;
            }
        }
        return std::nullopt;
    }

    void send(Bytes bytes) { connection->send(std::move(bytes), nullptr); }
    void close() { connection->cancel(); }

private:
    // The order of these members matters: queue and factory are used to build connection, so they
    // have to be declared before it.
    std::shared_ptr<Queue> queue = makeSerialQueue("sender.video");
    AsioConnectionFactory factory;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Waitable<std::pair<ConnectionState, std::optional<ConnectionError>>>> settled =
        std::make_shared<Waitable<std::pair<ConnectionState, std::optional<ConnectionError>>>>();
};

Bytes keyframeMessage()
{
    // The slice carries a four-byte big-endian length, here 3, in front of its NAL unit, while the
    // parameter sets below come without one. The low five bits of the first NAL byte give the
    // type: 0x65 is 5, an IDR slice, 0x67 is 7, an SPS, and 0x68 is 8, a PPS.
    const Bytes slice = {std::byte{0}, std::byte{0}, std::byte{0}, std::byte{3}, std::byte{0x65}, std::byte{0x88},
                         std::byte{0x84}};
    const Bytes sps = {std::byte{0x67}, std::byte{0x64}, std::byte{0x00}, std::byte{0x1f}};
    const Bytes pps = {std::byte{0x68}, std::byte{0xee}, std::byte{0x3c}, std::byte{0x80}};
    // The capture time is put 3 ms before the send time, so the two stamps are in their natural
    // order.
    const std::int64_t now = unixMillis(SystemClock::shared().now());
    return buildVideoMessage(EncodedAccessUnit{slice, true, sps, pps}, now - 3, now);
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, which then fails the caller's
    // comparison.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The window tests' X server, in $DISPLAY for every receiver started here.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment("1280x800x24"));

class ReceiverToolTest : public ::testing::Test {
protected:
    // Writing to a receiver that has already exited raises SIGPIPE, which by default would end the
    // whole test program; when ignored, the write just returns an error.
    static void SetUpTestSuite() { ignoreBrokenPipeSignal(); }

    test::TempFolder temp{"tarn-receiver"};
};

TEST_F(ReceiverToolTest, GreetsPingsChecksTheSendersMessagesAndSummarisesAtTheEnd)
{
    const std::string summaryPath = (temp / "summary.json").string();
    // Port 0 lets the system choose a free port, so the test has to learn the real one from the
    // receiver's output before it can connect. With --once the receiver ends by itself after this
    // connection.
    ReceiverProcess receiver({"--listen", "127.0.0.1:0", "--once", "--id", "install-1", "--summary-json", summaryPath});
    const auto port = receiver.listeningPort();
    ASSERT_TRUE(port) << receiver.transcript();

    TestSender sender(*port);
    ASSERT_EQ(sender.settle().first, ConnectionState::ready);
    const auto hello = sender.readMessage();
    ASSERT_TRUE(hello);
    // Compared as text and not as parsed JSON, so the order of the keys and the spelling of 3.0
    // are checked too.
    EXPECT_EQ(*hello, R"({"type":"hello","pixelsWide":1170,"pixelsHigh":2532,"scale":3.0,)"
                      R"("device":"Tarn Test Receiver","id":"install-1","pv":2})");
    sender.send(frame(ControlMessage::welcome(CaptureMode::mirror)));
    sender.send(frame(ControlMessage::displayState(CaptureMode::mirror, false)));

    const auto ping = sender.readMessage();
    ASSERT_TRUE(ping);
    const auto pingJson = nlohmann::json::parse(*ping);
    EXPECT_EQ(pingJson["type"], "ping");
    ASSERT_TRUE(pingJson["t"].is_number());
    // The ping's time is in milliseconds since 1970; the wide margin of ten seconds tells the
    // right clock and unit from a wrong one without depending on the machine's speed.
    EXPECT_NEAR(pingJson["t"].get<double>(), static_cast<double>(unixMillis(SystemClock::shared().now())), 10'000);

    sender.send(keyframeMessage());
    // The payload begins with zero bytes, so the string is built with an explicit length of 5;
    // without it the text would end at the first zero and the payload would be empty.
    sender.send(frame(std::string(R"({"cap": 1,"snd":2})") + std::string("\0\0\0\1\x41", 5)));
    // The bad message was sent last, so its error line shows that the receiver has got through the
    // messages before it, and closing the connection cannot cut them off.
    ASSERT_TRUE(receiver.waitForPrefix("error: video-header: ")) << receiver.transcript();
    EXPECT_TRUE(receiver.waitForPrefix("connected: 127.0.0.1:"));
    EXPECT_TRUE(receiver.waitForLine([](const std::string& line) {
        return line == "recv: " + ControlMessage::welcome(CaptureMode::mirror);
    })) << receiver.transcript();

    sender.close();
    ASSERT_EQ(receiver.waitForExit(), 0) << receiver.transcript();
    // The process has already exited, so the line is looked up in what it printed, with no further
    // waiting.
    const auto printed = receiver.waitForPrefix("summary-json: ", 0ms);
    ASSERT_TRUE(printed) << receiver.transcript();
    const std::string written = readFile(summaryPath);
    // The file holds the same JSON as the printed line, plus a final newline.
    EXPECT_EQ(written, printed->substr(std::string("summary-json: ").size()) + "\n");

    const auto summary = nlohmann::json::parse(written);
    EXPECT_EQ(summary["connections"], 1);
    // Two video messages were sent, but the one with the bad header is counted under errors and
    // not here.
    EXPECT_EQ(summary["video"], 1);
    // Builds the message afresh to get its size. The time stamps in it are later ones, but
    // millisecond times keep the same number of digits, so the length is the same.
    EXPECT_EQ(summary["bytes"], keyframeMessage().size());
    EXPECT_EQ(summary["keyframes"], 1);
    EXPECT_EQ(summary["withSps"], 1);
    EXPECT_EQ(summary["controlOrder"], nlohmann::json({"welcome", "display-state"}));
    EXPECT_EQ(summary["errors"], 1);
    // The inner pair of a string and a number makes the library build an object, {"video-header":
    // 1}, whereas the two plain strings given for controlOrder make an array.
    EXPECT_EQ(summary["errorKinds"], nlohmann::json({{"video-header", 1}}));
}

TEST_F(ReceiverToolTest, TlsReceiverRejectsAWrongKeyAndServesTheRightOne)
{
    ASSERT_EQ(psk(0x1f).key[31], 0x00); // the key in keyHex
    ReceiverProcess receiver({"--listen", "127.0.0.1:0", "--psk", keyHex, "--identity", "install-7"});
    const auto port = receiver.listeningPort();
    ASSERT_TRUE(port) << receiver.transcript();
    {
        // In a block of its own, so the refused connection is gone before the second one starts.
        // Without --once the receiver goes on listening after the refusal.
        TestSender wrong(*port, psk(0x2f));
        const auto [state, error] = wrong.settle();
        EXPECT_EQ(state, ConnectionState::failed);
        EXPECT_TRUE(error && error->isTls()) << (error ? error->description : "no error");
        EXPECT_TRUE(receiver.waitForPrefix("rejected: 127.0.0.1:")) << receiver.transcript();
    }
    TestSender right(*port, psk(0x1f));
    ASSERT_EQ(right.settle().first, ConnectionState::ready);
    const auto hello = right.readMessage();
    ASSERT_TRUE(hello);
    // No --id was given, and the hello then carries the TLS identity as its id.
    EXPECT_EQ(nlohmann::json::parse(*hello)["id"], "install-7");

    // Nothing else would end this receiver, as it runs without --once. A signal still has to lead
    // to a normal exit with the summary printed.
    receiver.signal(SIGTERM);
    ASSERT_EQ(receiver.waitForExit(), 0) << receiver.transcript();
    const auto printed = receiver.waitForPrefix("summary-json: ", 0ms);
    ASSERT_TRUE(printed);
    const auto summary = nlohmann::json::parse(printed->substr(std::string("summary-json: ").size()));
    // The refused handshake counts as rejected and not as a connection, so both numbers are 1.
    EXPECT_EQ(summary["rejected"], 1);
    EXPECT_EQ(summary["connections"], 1);
}

TEST_F(ReceiverToolTest, ScriptedStepsReachTheSenderInTimeOrder)
{
    // The steps are given out of order on purpose: 0.3, 0.1 and one without a time, which goes
    // first. Pings are off because one arriving between the steps would upset the exact sequence
    // of reads below.
    ReceiverProcess receiver({"--listen", "127.0.0.1:0", "--no-ping", "--send", "at 0.3 raw-header 0", "--send",
                              "at 0.1 display-mode extend", "--send", "sleeping"});
    const auto port = receiver.listeningPort();
    ASSERT_TRUE(port) << receiver.transcript();
    TestSender sender(*port);
    ASSERT_EQ(sender.settle().first, ConnectionState::ready);
    // If no message came, "null" parses to a JSON null whose "type" is null too, so the check
    // fails instead of the parser throwing on empty text.
    EXPECT_EQ(nlohmann::json::parse(sender.readMessage().value_or("null"))["type"], "hello");
    EXPECT_EQ(sender.readMessage(), R"({"type":"sleeping"})");
    EXPECT_EQ(sender.readMessage(), R"({"type":"display-mode","mode":"extend"})");
    EXPECT_EQ(sender.readMessage(), ""); // the bare zero length

    receiver.signal(SIGINT);
    EXPECT_EQ(receiver.waitForExit(), 0) << receiver.transcript();
}

TEST_F(ReceiverToolTest, BadArgumentsExitWith64)
{
    // Four different mistakes: no options, a key that is too short, a script step with an unknown
    // verb, and a script file that does not exist. In each case the receiver has to stop by
    // itself, as the test sends no signal; 64 is the usage error of sysexits.h.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--listen", "127.0.0.1:0", "--psk", "abc", "--identity", "x"},
        {"--listen", "127.0.0.1:0", "--send", "at 1 fly"},
        {"--listen", "127.0.0.1:0", "--script", "/nonexistent/tarn-receiver-script"},
    };
    for (const auto& arguments : cases) {
        // back() must not be called on the empty list of the first case, hence the separate label.
        SCOPED_TRACE(arguments.empty() ? "no arguments" : arguments.back());
        ReceiverProcess receiver(arguments);
        EXPECT_EQ(receiver.waitForExit(), 64);
        EXPECT_TRUE(receiver.lines().empty()) << receiver.transcript(); // the complaint goes to stderr
    }
}

// Video messages of desktop pictures from the sender's own encoder, the first a keyframe.
std::vector<Bytes> encodedStream(int width, int height, int count)
{
    // The encoder's queue belongs to the virtual time, so its work runs when runUntilIdle() is
    // called. The messages can therefore be collected and returned without waiting for real time
    // to pass.
    VirtualTime time;
    std::vector<Bytes> messages;
    auto encoder = makeX264Encoder({.width = width, .height = height},
                                   {.output = [&](std::int32_t status, const EncodedAccessUnit* unit, std::int64_t cap) {
                                        if (status == 0 && unit != nullptr) {
                                            // The send stamp is always the capture stamp plus 2,
                                            // so the receiver's sndCap latency has to be exactly 2
                                            // ms in every percentile.
                                            messages.push_back(buildVideoMessage(*unit, cap, cap + 2));
                                        }
                                    },
                                    .clock = &time.clock(),
                                    .queue = time.makeQueue("sender.encoder")});
    EXPECT_TRUE(encoder.has_value());
    for (int i = 0; i < count && encoder; ++i) {
        auto picture = std::make_shared<VideoFrame>(PixelFormat::nv12, width, height);
        test::drawDesktop(*picture, i);
        // Set 5 ms in the past, so the delay from capture to arrival that the receiver measures
        // cannot be smaller than that; the decoding test uses it as its lower bound.
        const std::int64_t cap = unixMillis(SystemClock::shared().now()) - 5;
        EXPECT_EQ((*encoder)->encodeFrame(picture, std::chrono::nanoseconds(0), cap, false), EncodeStatus::ok);
        // Lets the encoder finish this picture before the next is handed over.
        time.runUntilIdle();
    }
    encoder->reset();
    time.runUntilIdle();
    return messages;
}

std::optional<std::pair<int, int>> pngSize(const std::filesystem::path& path)
{
    png_image image{};
    // libpng refuses an image structure whose version is not filled in, so this has to come before
    // the read begins.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return std::nullopt;
    }
    // Beginning the read parses the header, which is enough for the size. The pixels are never
    // read, so the reader's memory has to be released here; the width and height stay in the
    // structure.
    png_image_free(&image);
    return std::pair{static_cast<int>(image.width), static_cast<int>(image.height)};
}

TEST_F(ReceiverToolTest, DecodesTheSendersStreamSavesPicturesAndReportsLatency)
{
    const auto directory = temp / "frames";
    // Saving every fifth picture starts with the first, so a stream of 12 leaves pictures 1, 6 and
    // 11. The file checks at the end look for these three and for the absence of number 2.
    ReceiverProcess receiver({"--listen", "127.0.0.1:0", "--once", "--no-ping", "--save-frames", directory.string(),
                              "--save-every", "5"});
    const auto port = receiver.listeningPort();
    ASSERT_TRUE(port) << receiver.transcript();
    // The stream is encoded before the connection is made. The capture stamps only grow older in
    // the meantime, which is why the arrival latency is checked against a minimum and not an exact
    // value.
    const std::vector<Bytes> stream = encodedStream(320, 240, 12);
    ASSERT_EQ(stream.size(), 12u);

    TestSender sender(*port);
    ASSERT_EQ(sender.settle().first, ConnectionState::ready);
    for (const Bytes& message : stream) {
        sender.send(message);
    }
    // Waits until the receiver reports 12 decoded pictures before the connection is closed, so
    // that the end of the stream is not lost. Profile 100 is H.264's High profile.
    ASSERT_TRUE(receiver.waitForLine([](const std::string& line) {
        return line.starts_with("video: ") && line.find(" decoded=12 keyframes=1 decodeErrors=0 size=320x240 profile=100 ") !=
                                                   std::string::npos;
    })) << receiver.transcript();
    sender.close();
    ASSERT_EQ(receiver.waitForExit(), 0) << receiver.transcript();

    const auto printed = receiver.waitForPrefix("summary-json: ", 0ms);
    ASSERT_TRUE(printed) << receiver.transcript();
    const auto summary = nlohmann::json::parse(printed->substr(std::string("summary-json: ").size()));
    EXPECT_EQ(summary["video"], 12);
    EXPECT_EQ(summary["decoded"], 12);
    EXPECT_EQ(summary["decodedKeyframes"], 1);
    EXPECT_EQ(summary["decodeErrors"], 0);
    EXPECT_EQ(summary["profile"], 100);
    EXPECT_EQ(summary["width"], 320);
    EXPECT_EQ(summary["height"], 240);
    EXPECT_EQ(summary["latency"]["arrivalCap"]["count"], 12);
    EXPECT_GE(summary["latency"]["arrivalCap"]["p50"].get<int>(), 5);
    EXPECT_EQ(summary["latency"]["sndCap"], nlohmann::json::parse(R"({"count":12,"p50":2,"p95":2,"max":2})"));

    for (const char* name : {"frame-000001.png", "frame-000006.png", "frame-000011.png"}) {
        EXPECT_EQ(pngSize(directory / name), (std::pair{320, 240})) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(directory / "frame-000002.png"));
}

using test::ScopedEnvironment;

TEST_F(ReceiverToolTest, WindowWithoutADisplayExitsWith64)
{
    // The receiver inherits this process's environment, and Qt could use either an X server or
    // Wayland, so both variables have to go for it to find no display.
    ScopedEnvironment noX11("DISPLAY", std::nullopt);
    ScopedEnvironment noWayland("WAYLAND_DISPLAY", std::nullopt);
    ReceiverProcess receiver({"--listen", "127.0.0.1:0", "--window"});
    EXPECT_EQ(receiver.waitForExit(), 64);
    EXPECT_TRUE(receiver.lines().empty()) << receiver.transcript(); // the complaint goes to stderr
}

// The window on a private X server: the stream shows, a click in its middle reaches the sender
// as a touch at (0.5, 0.5) and a wheel notch as a scroll; the end of the connection (--once)
// or a signal closes the window and the receiver exits normally.
TEST_F(ReceiverToolTest, WindowShowsTheStreamAndSendsTheMouseAsTouchesAndScrolls)
{
    // Pins Qt to X11, where the private server and xdotool can reach the window, even on a desktop
    // that runs Wayland.
    ScopedEnvironment platform("QT_QPA_PLATFORM", std::string("xcb"));
    ScopedEnvironment noWayland("WAYLAND_DISPLAY", std::nullopt);

    // Both ways of ending run through the same steps; without --once the receiver would outlive
    // the connection, so the second round needs the signal.
    for (const bool once : {true, false}) {
        SCOPED_TRACE(once ? "ended by the connection" : "ended by SIGTERM");
        std::vector<std::string> arguments{"--listen", "127.0.0.1:0", "--no-ping", "--window"};
        if (once) {
            arguments.push_back("--once");
        }
        ReceiverProcess receiver(arguments);
        const auto port = receiver.listeningPort();
        ASSERT_TRUE(port) << receiver.transcript();
        TestSender sender(*port);
        ASSERT_EQ(sender.settle().first, ConnectionState::ready);
        EXPECT_EQ(nlohmann::json::parse(sender.readMessage().value_or("null"))["type"], "hello");
        for (const Bytes& message : encodedStream(320, 240, 4)) {
            sender.send(message);
        }
        // The click has to wait until pictures have been decoded, because a view without a picture
        // sends no gestures.
        ASSERT_TRUE(receiver.waitForLine([](const std::string& line) {
            return line.starts_with("video: ") && line.find(" decoded=4 ") != std::string::npos;
        })) << receiver.transcript();

        // The window is 960×600 and shows the 320×240 picture at 800×600 from x = 80.
        ChildProcess pointer(XDOTOOL_PATH, {"search", "--sync", "--onlyvisible", "--name", "^tarn-receiver ", "mousemove",
                                            "--window", "%1", "480", "300", "click", "1", "click", "4"});
        // The search waits for the window to appear, and %1 stands for the window it found. Button
        // 1 is the left button, and X11 reports a wheel notch up as button 4. The point (480, 300)
        // lies at (480 - 80) / 800 = 0.5 across and 300 / 600 = 0.5 down.
        EXPECT_EQ(pointer.waitForExit(), 0);
        const auto began = nlohmann::json::parse(sender.readNonPing().value_or("null"));
        EXPECT_EQ(began["type"], "touch");
        EXPECT_EQ(began["phase"], "began");
        EXPECT_NEAR(began["x"].get<double>(), 0.5, 0.01);
        EXPECT_NEAR(began["y"].get<double>(), 0.5, 0.01);
        EXPECT_NEAR(began["t"].get<double>(), static_cast<double>(unixMillis(SystemClock::shared().now())), 10'000);
        // The click is a press and a release at one place, so the end follows the beginning with
        // no move between them.
        EXPECT_EQ(nlohmann::json::parse(sender.readNonPing().value_or("null"))["phase"], "ended");
        // One notch is 120 eighths of a degree, hence 15; the text is compared whole, so the form
        // of the numbers counts as well.
        EXPECT_EQ(sender.readNonPing(), R"({"type":"scroll","dx":0.0,"dy":15.0})");

        if (once) {
            sender.close();
        } else {
            receiver.signal(SIGTERM);
        }
        EXPECT_EQ(receiver.waitForExit(), 0) << receiver.transcript();
        EXPECT_TRUE(receiver.waitForPrefix("summary-json: ", 0ms));
    }
}

// --fullscreen on the 1280×800 X server: the window covers the whole monitor, the hello carries
// the monitor's pixels, and a picture of the same shape fills the window edge to edge (a click in
// its top-left corner is a touch at its very corner, not on a bar).
TEST_F(ReceiverToolTest, FullScreenFillsTheMonitorAndSaysItsSizeInTheHello)
{
    ScopedEnvironment platform("QT_QPA_PLATFORM", std::string("xcb"));
    ScopedEnvironment noWayland("WAYLAND_DISPLAY", std::nullopt);
    ReceiverProcess receiver({"--listen", "127.0.0.1:0", "--no-ping", "--once", "--window", "--fullscreen"});
    const auto port = receiver.listeningPort();
    ASSERT_TRUE(port) << receiver.transcript();
    // Waited for before connecting, so the window already has its full size when the hello is
    // made.
    EXPECT_TRUE(receiver.waitForPrefix("window: full screen 1280x800")) << receiver.transcript();
    TestSender sender(*port);
    ASSERT_EQ(sender.settle().first, ConnectionState::ready);
    const auto hello = nlohmann::json::parse(sender.readMessage().value_or("null"));
    EXPECT_EQ(hello["pixelsWide"], 1280);
    EXPECT_EQ(hello["pixelsHigh"], 800);
    EXPECT_EQ(hello["scale"], 1.0);
    // 640×400 has the monitor's shape, so it is drawn at exactly twice its size, 1280×800, and no
    // bars are left over.
    for (const Bytes& message : encodedStream(640, 400, 2)) {
        sender.send(message);
    }
    ASSERT_TRUE(receiver.waitForLine([](const std::string& line) {
        return line.starts_with("video: ") && line.find(" decoded=2 ") != std::string::npos;
    })) << receiver.transcript();

    ChildProcess geometry(XDOTOOL_PATH, {"search", "--sync", "--onlyvisible", "--name", "^tarn-receiver ",
                                         "getwindowgeometry"});
    // Asks the X server for the window's size, which checks the receiver's own "full screen" line
    // from outside.
    EXPECT_EQ(geometry.waitForExit(), 0);
    EXPECT_NE(geometry.transcript().find("Geometry: 1280x800"), std::string::npos) << geometry.transcript();
    ChildProcess pointer(XDOTOOL_PATH, {"search", "--sync", "--onlyvisible", "--name", "^tarn-receiver ", "mousemove",
                                        "--window", "%1", "2", "2", "click", "1"});
    EXPECT_EQ(pointer.waitForExit(), 0);
    // The click at (2, 2) comes out at about 2 / 1280 = 0.0016 and 2 / 800 = 0.0025, well below
    // the limit of 0.01.
    const auto began = nlohmann::json::parse(sender.readNonPing().value_or("null"));
    EXPECT_EQ(began["phase"], "began");
    EXPECT_LT(began["x"].get<double>(), 0.01) << "no bar at the left";
    EXPECT_LT(began["y"].get<double>(), 0.01) << "no bar at the top";
    sender.close();
    EXPECT_EQ(receiver.waitForExit(), 0) << receiver.transcript();
}

} // namespace
} // namespace tarn
