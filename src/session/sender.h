#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "diagnostics/log_policies.h"
#include "platform/connection.h"
#include "platform/media_pipeline.h"
#include "platform/focused_input.h"
#include "platform/screen_access.h"
#include "platform/usbmux_dialer.h"
#include "platform/wireless_keys.h"
#include "runtime/clock.h"
#include "runtime/one_shot.h"
#include "runtime/queue.h"
#include "runtime/task.h"
#include "protocol/bytes.h"
#include "protocol/capture_mode.h"
#include "protocol/phone_info.h"
#include "protocol/receiver_messages.h"
#include "platform/remote_input_sink.h"
#include "protocol/sender_transport.h"
#include "protocol/stream_quality.h"
#include "protocol/video_message.h"

namespace tarn {

class Sender;

// Makes a session's media pipeline: it reports to `owner` and lives on `queue`, the session's.
using MediaPipelineFactory = std::function<std::shared_ptr<MediaPipeline>(
    std::weak_ptr<MediaPipelineOwner> owner, std::shared_ptr<Queue> queue, CaptureMode mode, StreamQuality quality,
    bool localCursor)>;

// Logged when a pairing code that came over the cable cannot be kept. Fixed text: support and the
// tests look for this line.
// What the media side needs of a hello.
inline ReceiverScreen receiverScreenOf(const PhoneInfo& hello)
{
    return {hello.pixelsWide, hello.pixelsHigh, hello.scale, std::string(hello.deviceName())};
}

inline constexpr std::string_view pairingNotSavedLine = "could not save USB wireless pairing to Keychain";

// What a session works with. The composition root fills it once per program; tests fill it with
// fakes and virtual time. A null port means the service is not available (or not built yet).
struct SenderEnvironment {
    // Runs the callbacks. Required.
    std::shared_ptr<Queue> mainQueue;
    // Dates and uptime. Required; must outlive the session.
    const Clock* clock = nullptr;
    // Makes the session's own serial queue, labelled "sender.video". Required.
    std::function<std::shared_ptr<Queue>(std::string label)> makeQueue;
    // Wi-Fi and TCP connections. Required.
    std::shared_ptr<ConnectionFactory> connections;
    // Null: every USB dial fails with "usbmuxd client not available yet".
    std::shared_ptr<UsbmuxDialer> usbmux;
    // Null: no Wi-Fi key can be made, so Wi-Fi transports dial nothing, and pairing codes that
    // arrive over the cable cannot be stored.
    std::shared_ptr<WirelessKeys> wirelessKeys;
    // Null: no focus probes, so the receiver never gets input-focus.
    std::shared_ptr<FocusedInput> focusedInput;
    // The background queue the focus probes block on. Required with focusedInput.
    std::shared_ptr<Queue> probeQueue;
    // Null: nothing gates capture on this desktop; the permission counts as granted.
    std::shared_ptr<ScreenAccess> screenAccess;
    // Makes the session's media pipeline. Null: no capture, so no video; display-state says
    // "ready":false and start logs that capture is missing.
    MediaPipelineFactory makeMedia;
    // The user default "localCursor", when the key exists.
    std::optional<bool> localCursorPreference;
};

// One streaming session with one receiver, session side: it dials over its transport, keeps the
// connection alive and redials after drops, answers the receiver's control messages, runs the
// ping and watchdog ticks, frames and sends video, and reports to its owner through eight
// callbacks. It never ends itself: it reports once through onDisconnected that the receiver is
// gone for good, and the owner calls stop.
//
// Threads. The owner makes the session, sets the callbacks and calls its operations on the owner's
// (main) thread. Everything else runs on the session's own serial queue `queue` ("sender.video"):
// connection events, the receive loop, control handling, dial checks, redials and ticks. The
// encoder's output arrives on the encoder's thread (handleEncodedFrame); the only state it shares
// with the queue sits under `pipelineLock`. Callbacks run on the main queue, each as a task of its
// own, and are skipped when unset. Timers, handlers and tasks hold the session weakly and do
// nothing once it is gone; delayed dial results carry `dialGeneration`.
class Sender final : public MediaPipelineOwner, public std::enable_shared_from_this<Sender> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // The only way to make a session: timers and handlers need it shared.
    static std::shared_ptr<Sender> make(SenderTransport transport, std::string endpointName, CaptureMode mode,
                                           StreamQuality quality, std::uint32_t displaySerial, bool awaitingWake,
                                           SenderEnvironment environment);

    // Stores the six values and its environment; does no work and cannot fail. Use make().
    Sender(Passkey, SenderTransport transport, std::string endpointName, CaptureMode mode, StreamQuality quality,
              std::uint32_t displaySerial, bool awaitingWake, SenderEnvironment environment);
    ~Sender() override;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // 1–8: set by the owner after make() and before start(); called on the main queue.
    std::function<void(std::string status)> onStatus;
    std::function<void(std::int64_t framesSent, double megabitsPerSecond)> onStats;
    std::function<void()> onDisconnected; // at most once per session
    std::function<void()> onPeerSleeping;
    std::function<void()> onPeerClosed;
    std::function<void(PhoneInfo)> onHello;
    std::function<void()> onPairingFailure;
    std::function<void(CaptureMode)> onModeRequest;

    // --- The owner's operations (main thread) ---

    // Starts dialling and, once per session, the ping and watchdog ticks, then runs the media
    // steps. Finishes when the media steps have (or at once without a media pipeline); an error
    // comes from the media side. Stopping the session while it waits is not an error.
    Task<tl::expected<void, std::error_code>> start();
    // Ends the session: releases input, media and connection. Sends nothing, calls no callback;
    // a pending waitForHello fails with cancellationError(). Any thread.
    void stop();
    // Moves the running session to another transport; the switch starts an outage.
    void switchTransport(SenderTransport transport);
    // The receiver's DNS-SD service has been missing for a while: ends a session that is down.
    void serviceWithdrawn();
    // Drops the connection and redials at once.
    void reconnectNow();
    // The receiver's first accepted hello (the latest one if it already came). Fails with
    // cancellationError() when the session stops first. No time limit.
    Task<tl::expected<PhoneInfo, std::error_code>> waitForHello();

    // Frames `text` as one control message and sends it; nothing unless connected. On `queue`.
    void sendControl(std::string_view text);

    // --- What the media pipeline reports (MediaPipelineOwner) ---

    bool isStopped() const override { return stopped; }
    void reportStatus(std::string text) override { postStatus(std::move(text)); }
    // Kept for replay, counted, and encoded unless the connection is down or the encoder or the
    // network is still busy (then dropped and counted).
    void frameCaptured(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime) override;
    // Resets the cursor overlay, logs the start, tells the receiver the display is ready and the
    // user what is streamed where.
    void captureStarted(std::uint32_t displayID, int width, int height) override;
    void captureStopped(const std::string& description) override;
    // Takes effect on `queue`.
    void setInputInjector(std::shared_ptr<RemoteInputSink> injector) override;
    void requestKeyframe() override { needsKeyframe = true; }
    void waitingForReceiver() override;
    std::optional<ReceiverScreen> receiverScreen() const override;
    Task<tl::expected<ReceiverScreen, std::error_code>> waitForReceiverScreen() override;
    // Sends the frame as one video message.
    void frameEncoded(std::int32_t status, const EncodedAccessUnit* unit, std::int64_t captureMillis) override;

private:
    struct CursorSample {
        double x = -1;
        double y = -1;
        bool visible = false;
    };

    // sender_lifecycle.cpp
    static Task<tl::expected<void, std::error_code>> startSequence(std::weak_ptr<Sender> weak);
    static Task<tl::expected<PhoneInfo, std::error_code>> helloWait(std::weak_ptr<Sender> weak,
                                                                     std::shared_ptr<Queue> queue);
    static Task<tl::expected<ReceiverScreen, std::error_code>> screenOfHello(
        Task<tl::expected<PhoneInfo, std::error_code>> helloWait);
    void beginStart();
    void tearDown();
    void onQueue(std::function<void(Sender&)> work);
    void postStatus(std::string text);
    void postCallback(const std::function<void()>& callback);
    void reportGone(std::string_view logLine);
    double uptimeSeconds() const;

    // sender_dial.cpp
    static Task<void> usbDial(std::weak_ptr<Sender> weak, std::shared_ptr<UsbmuxDialer> dialer,
                              std::shared_ptr<Queue> queue, UsbTransport usb, std::int64_t generation);
    void dial();
    void connect(const NetworkEndpoint& endpoint, std::optional<TlsPskParameters> tls);
    void checkDial(const std::weak_ptr<Connection>& dialled, std::int64_t generation);
    void handleState(const std::weak_ptr<Connection>& source, bool wifi, ConnectionState state,
                     const std::optional<ConnectionError>& error);
    void handleUsbState(const std::weak_ptr<Connection>& source, ConnectionState state,
                        const std::optional<ConnectionError>& error);
    void usbConnected(std::shared_ptr<Connection> established);
    void usbDialFailed(std::int64_t generation, const UsbmuxDialer::Failure& failure);
    void becomeReady(const std::shared_ptr<Connection>& ready);
    void countRefusal();
    void reconnect();
    void dropConnection();
    void postWaitingStatus();
    bool isCurrent(const std::weak_ptr<Connection>& source) const;
    void receiveHeader(const std::shared_ptr<Connection>& source);
    void receivePayload(const std::shared_ptr<Connection>& source, std::uint32_t length);

    // sender_control.cpp
    static Task<void> reconfigureAfterPause(std::weak_ptr<Sender> weak, std::shared_ptr<Queue> queue,
                                            PhoneInfo hello);
    void handleControl(std::span<const std::byte> payload);
    void handleHello(const PhoneInfo& hello);
    void handleTouch(const ReceiverMessage::Touch& touch);
    void handleStats(const ReceiverMessage::Stats& stats);
    void handleDisplayMode(CaptureMode requested);
    void startFocusProbes();
    void handleUnparseable(std::size_t length);

    // sender_liveness.cpp
    void armTicks();
    void pingTick();
    void watchdogTick();
    void recordSent(std::size_t framedBytes);

    // sender_video.cpp
    void sendVideo(Bytes framedMessage);
    void encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime);
    bool shouldDrop(std::string_view stage);
    void logEncodeFailure(std::optional<ThrottledLogPolicy<std::int32_t>::Report> report);

    // What the session works with (the environment, less what it only needed once).
    std::shared_ptr<Queue> mainQueue;
    const Clock& clock;
    std::shared_ptr<ConnectionFactory> connections;
    std::shared_ptr<UsbmuxDialer> usbmux;
    std::shared_ptr<WirelessKeys> wirelessKeys;
    std::shared_ptr<FocusedInput> focusedInput;
    std::shared_ptr<Queue> probeQueue;
    std::shared_ptr<ScreenAccess> screenAccess;

    // The stored properties, in their order. Unless marked otherwise they belong to `queue`.
    // 9, 10, 12: the capture stream, the encoder and the virtual display live behind the media
    // seam; `media->streamExists()` is "a stream exists". Set by make(), then constant.
    std::shared_ptr<MediaPipeline> media;
    // 11. Written only on `queue`, and then under pipelineLock as well, because sendVideo reads it
    // from the encoder's thread.
    std::shared_ptr<Connection> connection;
    const std::shared_ptr<Queue> queue; // 13
    static constexpr std::array<std::byte, 4> startCode = tarn::startCode; // 14
    SenderTransport transport; // 15
    const std::string endpointName; // 16
    const CaptureMode mode; // 17
    const StreamQuality quality; // 18
    [[maybe_unused]] const std::uint32_t displaySerial; // 19
    std::int64_t pendingEncodes = 0; // 20, under pipelineLock
    static constexpr std::int64_t maxPendingEncodes = 1; // 21
    std::int64_t pendingSends = 0; // 22, under pipelineLock
    static constexpr std::int64_t maxPendingSends = 3; // 23
    mutable std::mutex pipelineLock; // 24
    std::int64_t dropsEncThisWindow = 0; // 25
    std::int64_t dropsNetThisWindow = 0; // 26
    std::int64_t dropsEncTotal = 0; // 27
    std::int64_t dropsNetTotal = 0; // 28
    bool needsKeyframe = true; // 29
    std::atomic<bool> connectionReady{false}; // 30; read by sendVideo on the encoder's thread
    std::atomic<bool> stopped{false}; // 31; set by stop() on the owner's thread
    bool monitorsStarted = false; // 32
    bool everConnected = false; // 33
    std::optional<WallTime> disconnectedSince; // 34
    static constexpr double disconnectGraceSeconds = 10; // 35
    std::optional<PhoneInfo> lastHello; // 36
    std::optional<OneShot<PhoneInfo>> helloContinuation; // 37
    std::shared_ptr<RemoteInputSink> inputInjector; // 38
    std::int64_t focusProbeGeneration = 0; // 39
    WallTime lastReceived; // 40
    bool awaitingWake; // 41
    std::int64_t consecutiveRefusals = 0; // 42
    static constexpr std::int64_t refusalsBeforeGivingUp = 3; // 43
    const bool localCursor; // 44
    Timer cursorTimer; // 45
    Timer cursorImageTimer; // 46
    CursorSample lastCursorSent; // 47
    std::int64_t lastCursorPNGHash = 0; // 48
    [[maybe_unused]] std::uint32_t captureDisplayID = 0; // 49, read by the cursor overlay
    std::vector<double> inputLatencies; // 50
    UnknownControlTypeLogPolicy unknownTypeLogPolicy{16}; // 51
    ThrottledLogPolicy<std::int32_t> encodeFailureLogPolicy{1.0}; // 52, under pipelineLock
    ThrottledLogPolicy<std::int64_t> unparseableControlLogPolicy{1.0}; // 53
    std::int64_t capFrames = 0; // 54
    WallTime capWindowStart; // 55
    std::int64_t framesSent = 0; // 56
    std::int64_t bytesSent = 0; // 57
    WallTime statsWindowStart; // 58
    std::shared_ptr<const PixelBuffer> lastPixelBuffer; // 59
    WallTime lastCaptureAt; // 60
    [[maybe_unused]] bool reconfiguring = false; // 61
    bool goneReported = false; // 62
    std::int64_t dialGeneration = 0; // 63

    // The session's scheduled work; destroying the session cancels it.
    Timer dialCheckTimer;
    Timer redialTimer;
    Timer pingTimer;
    Timer watchdogTimer;
    Timer unparseableFlushTimer;
    Timer encodeFailureFlushTimer;
};

} // namespace tarn
