#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "diagnostics/log_policies.h"
#include "platform/browser_receivers.h"
#include "platform/connection.h"
#include "platform/cursor_source.h"
#include "platform/media_pipeline.h"
#include "platform/focused_input.h"
#include "platform/screen_access.h"
#include "platform/wireless_keys.h"
#include "runtime/clock.h"
#include "runtime/one_shot.h"
#include "runtime/queue.h"
#include "runtime/task.h"
#include "protocol/capture_mode.h"
#include "protocol/phone_info.h"
#include "protocol/receiver_messages.h"
#include "platform/remote_input_sink.h"
#include "protocol/sender_transport.h"
#include "protocol/stream_quality.h"
#include "protocol/video_message.h"
#include "session/cursor_overlay.h"
#include "session/dialler.h"
#include "session/liveness_ticker.h"
#include "session/video_sender.h"

namespace tarn {

class Sender;

// Makes a session's media pipeline: it reports to `owner` and lives on `queue`, the session's.
using MediaPipelineFactory = std::function<std::shared_ptr<MediaPipeline>(
    std::weak_ptr<MediaPipelineOwner> owner, std::shared_ptr<Queue> queue, CaptureMode mode, StreamQuality quality,
    bool localCursor)>;

// What the media side needs of a hello.
inline ReceiverScreen receiverScreenOf(const PhoneInfo& hello)
{
    return {hello.pixelsWide, hello.pixelsHigh, hello.scale, std::string(hello.deviceName()), hello.id};
}

// Logged when a pairing code that came over the cable cannot be kept. Fixed text: support and the
// tests look for this line.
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
    // Null: a DNS-SD service endpoint cannot be resolved, so it is never dialled.
    std::shared_ptr<ServiceResolver> serviceResolver;
    // Null: browser transports wait for nothing.
    std::shared_ptr<BrowserReceivers> browserPages;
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
    // The preference "localCursor", when the key exists.
    std::optional<bool> localCursorPreference;
    // Null: the receiver gets no cursor messages (with "localCursor" it then sees no pointer).
    std::shared_ptr<CursorSource> cursorSource;
};

// One streaming session with one receiver, session side: it dials over its transport, keeps the
// connection alive and redials after drops, answers the receiver's control messages, runs the
// ping and watchdog ticks, frames and sends video, and reports to its owner through eight
// callbacks. It never ends itself: it reports once through onDisconnected that the receiver is
// gone for good, and the owner calls stop.
//
// It delegates to three collaborators of its own: the Dialler (dials, redials, refusals and the
// outage's grace period), the LivenessTicker (ping and watchdog ticks) and the VideoSender (frames
// in flight, drops, video sends and their throughput). It answers the control messages itself.
//
// Threads. The owner makes the session, sets the callbacks and calls its operations on the owner's
// (main) thread. Everything else runs on the session's own serial queue `queue` ("sender.video"):
// connection events, the receive loop, control handling, dial checks, redials and ticks. The
// encoder's output arrives on the encoder's thread (frameEncoded) and goes straight to the
// VideoSender, whose state shared with the queue sits under its `pipelineLock`. Callbacks run on
// the main queue, each as a task of its own, and are skipped when unset. Timers, handlers and
// tasks hold the session (or its collaborators, which hold it) weakly and do nothing once it is
// gone; delayed dial results carry the dialler's `dialGeneration`.
class Sender final : public MediaPipelineOwner,
                     private DiallerOwner,
                     private LivenessOwner,
                     public std::enable_shared_from_this<Sender> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // The only way to make a session: timers and handlers need it shared. `displaySerial` goes
    // to the receiver's virtual displays in extend mode.
    static std::shared_ptr<Sender> make(SenderTransport transport, std::string endpointName, CaptureMode mode,
                                        StreamQuality quality, std::uint32_t displaySerial, bool awaitingWake,
                                        SenderEnvironment environment);

    // Stores its values and environment; does no work and cannot fail. Use make().
    Sender(Passkey, std::string endpointName, CaptureMode mode, StreamQuality quality, SenderEnvironment environment);
    ~Sender() override;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Set by the owner after make() and before start(); called on the main queue.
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
    std::string receiverEndpointName() const override { return endpointName; }
    std::uint32_t virtualDisplaySerial() const override { return displaySerial; }
    void reportStatus(std::string text) override { postStatus(std::move(text)); }
    // Kept for replay, counted, and encoded unless the connection is down or the encoder or the
    // network is still busy (then dropped and counted, and the newest frame is encoded once
    // they have room).
    void frameCaptured(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime) override;
    // Logs the start, tells the receiver the display is ready and the user what is streamed where.
    void captureStarted(std::uint32_t displayID, int width, int height) override;
    void captureStopped(const std::string& description) override;
    // Takes effect on `queue`.
    void setInputInjector(std::shared_ptr<RemoteInputSink> injector) override;
    void requestKeyframe() override;
    void waitingForReceiver() override;
    std::optional<ReceiverScreen> receiverScreen() const override;
    Task<tl::expected<ReceiverScreen, std::error_code>> waitForReceiverScreen() override;
    // Sends the frame as one video message.
    void frameEncoded(std::int32_t status, const EncodedAccessUnit* unit, std::int64_t captureMillis) override;

private:
    // sender_lifecycle.cpp
    static Task<tl::expected<void, std::error_code>> startSequence(std::weak_ptr<Sender> weak);
    static Task<tl::expected<PhoneInfo, std::error_code>> helloWait(std::weak_ptr<Sender> weak,
                                                                   std::shared_ptr<Queue> queue);
    static Task<tl::expected<ReceiverScreen, std::error_code>> screenOfHello(
        Task<tl::expected<PhoneInfo, std::error_code>> helloWait);
    void assemble(SenderTransport transport, bool awaitingWake, Dialler::Ports ports,
                  const MediaPipelineFactory& makeMedia);
    void beginStart();
    void tearDown();
    void onQueue(std::function<void(Sender&)> work);
    void postStatus(std::string text);
    void postCallback(const std::function<void()>& callback);
    double uptimeSeconds() const;

    // sender_connection.cpp: what the dialler and the ticker report, and the receive loop.
    void connectionReady(std::shared_ptr<Connection> connection) override;
    void connectionDown() override;
    void pairingFailed() override;
    void receiverGone(std::string_view logLine) override;
    bool isConnected() const override;
    std::optional<WallTime> outageSince() const override;
    bool wantsKeyframe() const override;
    void sendPing(std::int64_t captureFps) override;
    void receiverSilent() override;
    void replayFrame(std::shared_ptr<const PixelBuffer> frame) override;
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

    // What the session works with (the environment, less what only its collaborators need).
    // Unless marked otherwise, everything below belongs to `queue`.
    std::shared_ptr<Queue> mainQueue;
    const Clock& clock;
    std::shared_ptr<WirelessKeys> wirelessKeys;
    std::shared_ptr<FocusedInput> focusedInput;
    std::shared_ptr<Queue> probeQueue;
    std::shared_ptr<ScreenAccess> screenAccess;
    std::shared_ptr<CursorSource> cursorSource;
    const std::shared_ptr<Queue> queue;
    const std::string endpointName;
    const CaptureMode mode;
    const StreamQuality quality;
    const bool localCursor;
    std::uint32_t displaySerial = 0; // set by make(), then constant

    // Made by make(), then constant, so the encoder's thread may reach `video` without a lock.
    // `media->streamExists()` is "a stream exists".
    std::shared_ptr<MediaPipeline> media;
    std::shared_ptr<Dialler> dialler;
    std::shared_ptr<LivenessTicker> ticker;
    std::shared_ptr<VideoSender> video;
    // Only with localCursor and a cursor source.
    std::shared_ptr<CursorOverlay> cursorOverlay;

    std::atomic<bool> stopped{false}; // set by stop() on the owner's thread
    bool goneReported = false;
    std::optional<PhoneInfo> lastHello;
    std::optional<OneShot<PhoneInfo>> helloContinuation;
    std::shared_ptr<RemoteInputSink> inputInjector;
    std::int64_t focusProbeGeneration = 0;
    std::vector<double> inputLatencies;
    UnknownControlTypeLogPolicy unknownTypeLogPolicy{16};
    ThrottledLogPolicy<std::int64_t> unparseableControlLogPolicy{1.0};
    // Destroying the session cancels it.
    Timer unparseableFlushTimer;
};

} // namespace tarn
