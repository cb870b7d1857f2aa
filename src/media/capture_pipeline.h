#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

#include "platform/capture_service.h"
#include "platform/media_pipeline.h"
#include "platform/preferences_store.h"
#include "platform/remote_input_sink.h"
#include "platform/screen_access.h"
#include "platform/test_pattern_windows.h"
#include "platform/video_encoder.h"
#include "platform/virtual_display.h"
#include "media/extended_display_identity.h"
#include "media/virtual_display_monitor.h"
#include "protocol/capture_mode.h"
#include "protocol/stream_quality.h"
#include "runtime/clock.h"
#include "runtime/queue.h"
#include "runtime/task.h"

namespace tarn {

// Makes an encoder whose output goes to `output`, or says why it could not.
using EncoderFactory = std::function<tl::expected<std::unique_ptr<VideoEncoder>, std::string>(
    const EncoderSettings& settings, EncodeOutputHandler output)>;

// What a session's capture pipeline works with. The composition root fills it; tests use fakes.
struct CapturePipelineEnvironment {
    // Required.
    std::shared_ptr<CaptureService> capture;
    // Required. A failed encoder leaves capture running with nothing encoded.
    EncoderFactory makeEncoder;
    // Null: nothing gates capture on this desktop.
    std::shared_ptr<ScreenAccess> screenAccess;
    // Null: input can always be injected. Otherwise polled while extend mode waits for it.
    std::function<bool()> accessibilityTrusted;
    // Null: extend mode cannot start.
    std::shared_ptr<VirtualDisplayFactory> virtualDisplays;
    // Null: no input injection; otherwise makes the injector for a captured display.
    std::function<std::shared_ptr<RemoteInputSink>(std::uint32_t displayID)> makeInputInjector;
    // The preferences "pixfmt" and "lowlatency", when set.
    std::function<std::optional<std::string>()> pixelFormatPreference;
    std::optional<bool> lowLatencyPreference;
    // The clock of the virtual displays' restore window. Null: the system's.
    const Clock* clock = nullptr;
    // Where receivers' screens were placed is remembered here. Null: not remembered.
    std::shared_ptr<PreferencesStore> preferences;
    // The preference "testPattern", read when a virtual display has been made. Null: false.
    std::function<bool()> testPatternPreference;
    // Null: no test pattern.
    std::shared_ptr<TestPatternWindows> testPattern;
};

// The session a pipeline serves: where it reports, the queue it lives on, and what the session
// streams.
struct MediaSession {
    std::weak_ptr<MediaPipelineOwner> owner;
    std::shared_ptr<Queue> queue; // the session's ("sender.video")
    CaptureMode mode = CaptureMode::mirror;
    StreamQuality quality = StreamQuality::best;
    // The receiver draws the pointer itself: it is not drawn into the frames.
    bool localCursor = true;
};

// The media side of one session: waits for the screen-recording permission, picks the display
// (the main display when mirroring, the receiver's virtual display when extending), captures it
// at the quality's size, feeds the frames to the session and the session's frames to the encoder,
// and rebuilds the extend pipeline when the receiver's size changes or its stream dies.
//
// Lives on the session's queue ("sender.video"): every operation and every task step runs there.
// Holds the session weakly; the session owns the pipeline.
class CapturePipeline final : public MediaPipeline, public std::enable_shared_from_this<CapturePipeline> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static std::shared_ptr<CapturePipeline> make(MediaSession session, CapturePipelineEnvironment environment);
    CapturePipeline(Passkey, MediaSession session, CapturePipelineEnvironment environment);
    ~CapturePipeline() override;

    Task<tl::expected<void, std::error_code>> startMedia() override;
    bool streamExists() const override { return stream != nullptr; }
    bool encoderExists() const override { return encoder != nullptr; }
    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime,
                             std::int64_t captureMillis, bool forceKeyframe) override;
    void reconfigure(ReceiverScreen screen) override;
    void stop() override;

    static constexpr std::chrono::seconds permissionPollInterval{2};
    static constexpr std::chrono::seconds rebuildDelay{3};
    static constexpr int maxCreationAttempts = 8;
    static constexpr std::chrono::seconds creationRetryDelay{2};
    static constexpr int maxDisplayFetches = 20;
    static constexpr std::chrono::milliseconds displayFetchInterval{250};

private:
    static Task<tl::expected<void, std::error_code>> startSequence(std::weak_ptr<CapturePipeline> weak);
    static Task<bool> waitForScreenRecording(std::weak_ptr<CapturePipeline> weak);
    static Task<tl::expected<void, std::error_code>> startExtended(std::weak_ptr<CapturePipeline> weak);
    static Task<void> waitForAccessibility(std::weak_ptr<CapturePipeline> weak);
    static Task<void> reconfigureSequence(std::weak_ptr<CapturePipeline> weak, ReceiverScreen screen);
    static Task<void> rebuildThenCheck(std::weak_ptr<CapturePipeline> weak, ReceiverScreen screen);
    // capture_pipeline_extend.cpp: the receiver's virtual display, made with retries, waited for
    // until capture lists it, then captured. Ends without error (and without a display) when the
    // session stops before an attempt.
    static Task<tl::expected<void, std::error_code>> buildExtendedDisplay(std::weak_ptr<CapturePipeline> weak,
                                                                          ReceiverScreen screen);
    // Makes the display, up to eight attempts 2 s apart: true once made, false when the session
    // stopped before an attempt, the error after the eighth failure.
    static Task<tl::expected<bool, std::error_code>> createWithRetries(std::weak_ptr<CapturePipeline> weak,
                                                                       ExtendedDisplayIdentity identity);
    // Fetches the displays capture lists, up to twenty times 0.25 s apart, until the display is
    // among them.
    static Task<tl::expected<CaptureDisplay, std::error_code>> waitForShareableDisplay(
        std::weak_ptr<CapturePipeline> weak, std::uint32_t displayID);

    tl::expected<void, std::error_code> startMirror();
    bool createVirtualDisplay(const ExtendedDisplayIdentity& identity);
    void releaseVirtualDisplay();
    tl::expected<void, std::error_code> startCapture(const CaptureDisplay& display, PixelSize size);
    void makeEncoder(PixelSize size, PixelFormat format);
    void streamStopped(const CaptureStream* source, const std::string& description);
    void rebuildPipeline();
    bool sessionStopped() const;

    const std::weak_ptr<MediaPipelineOwner> session;
    CapturePipelineEnvironment environment;
    const std::shared_ptr<Queue> queue; // the session's
    const CaptureMode mode;
    const StreamQuality quality;
    const bool localCursor;

    std::shared_ptr<CaptureStream> stream;
    std::unique_ptr<VideoEncoder> encoder;
    std::unique_ptr<WatchedVirtualDisplay> virtualDisplay;
    // The desktop's reasons for failed virtual displays already logged: each once per session.
    std::set<std::string> explainedCreationFailures;
    bool reconfiguring = false;
    Timer rebuildTimer;
};

} // namespace tarn
