/*
 * Turns frames into H.264 access units through libx264, on a queue of its own or one passed in.
 * The factory checks the picture size, opens x264, takes the parameter sets from its headers and
 * puts them in a core shared by the encoder object and its queued tasks. A frame is checked and
 * numbered on the caller's thread; conversion, encoding and the output callback run in the task.
 * The return value therefore says only whether the frame was accepted, and the output handler
 * learns how it ended.
 */
#include "platform/linux/x264/x264_encoder.h"

#include <atomic>
#include <cstring>
#include <vector>

#include <libyuv/convert_from_argb.h>

#include "diagnostics/log.h"
#include "platform/linux/x264/x264_params.h"
#include "runtime/serial_queue.h"

namespace tarn {
namespace {

struct X264Close {
    void operator()(x264_t* handle) const { x264_encoder_close(handle); }
};
using X264Handle = std::unique_ptr<x264_t, X264Close>;

std::vector<std::byte> payloadWithoutLength(const x264_nal_t& nal)
{
    // With b_annexb = 0 every payload starts with its 4-byte length.
    const auto* begin = reinterpret_cast<const std::byte*>(nal.p_payload) + 4;
    // i_payload counts the length bytes too: a payload of 29 bytes yields 25.
    return {begin, begin + (nal.i_payload - 4)};
}

// The x264 handle and what encoding needs; used only on the encoder's queue, except `invalidated`.
class EncoderCore {
public:
    // The NV12 buffer is made only for BGRA input and reused for each frame; without it, encode
    // passes frames on unconverted.
    EncoderCore(X264Handle handle, const EncoderSettings& settings, std::vector<std::byte> sps,
                std::vector<std::byte> pps, EncodeOutputHandler output, const Clock& clock)
        : handle(std::move(handle)), sps(std::move(sps)), pps(std::move(pps)), output(std::move(output)), clock(clock),
          converted(settings.pixelFormat == PixelFormat::bgra ? std::make_unique<VideoFrame>(PixelFormat::nv12, settings.width, settings.height)
                                                              : nullptr)
    {
    }

    void encode(const VideoFrame& frame, std::int64_t pts, std::int64_t captureMillis, bool forceKeyframe)
    {
        // Tested once per frame: one already past this point when the encoder is destroyed still
        // finishes and reports its own result.
        if (invalidated.load()) {
            output(EncodeStatus::invalidated, nullptr, captureMillis);
            return;
        }
        const VideoFrame& nv12 = converted ? convert(frame) : frame;
        // x264 counts the longest interval in frames; a slow or paused stream needs the clock.
        const auto now = clock.uptime();
        // Empty until the first keyframe has come out; x264 begins a stream with an IDR frame
        // unasked.
        if (lastKeyframe && now - *lastKeyframe >= maxKeyFrameIntervalDuration) {
            forceKeyframe = true;
        }

        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        for (int i = 0; i < 2; ++i) {
            // x264 copies the input into its own frame and never writes through these.
            in.img.plane[i] = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(nv12.plane(i).data()));
            in.img.i_stride[i] = nv12.stride(i);
        }
        in.i_pts = pts;
        // IDR rather than a plain I-frame: no later frame may refer back past it, so a decoder can
        // start there.
        in.i_type = forceKeyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;

        x264_picture_t out;
        x264_nal_t* nals = nullptr;
        int nalCount = 0;
        // A negative size is an error and 0 means no output; otherwise it is the bytes of all NAL
        // units together. x264 owns the memory behind nals.
        const int size = x264_encoder_encode(handle.get(), &nals, &nalCount, &in, &out);
        // Zero frame delay: the frame's own output must come out of its own call.
        if (size <= 0 || out.i_pts != pts || x264_encoder_delayed_frames(handle.get()) != 0) {
            // lastKeyframe is left alone, so an interval that has run out forces a keyframe again
            // on the next frame.
            output(EncodeStatus::malfunction, nullptr, captureMillis);
            return;
        }
        if (out.b_keyframe) {
            lastKeyframe = now;
        }
        // withoutSei returns a view of x264's buffer or of scratch. Later encode calls reuse both,
        // so the view is good only during this one.
        EncodedAccessUnit unit{.accessUnit = withoutSei(nals, nalCount, size), .keyframe = out.b_keyframe != 0};
        // The stream itself does not repeat the parameter sets, so each keyframe carries them for
        // a decoder that starts there.
        if (unit.keyframe) {
            unit.sps = sps;
            unit.pps = pps;
        }
        output(EncodeStatus::ok, &unit, captureMillis);
    }

    std::atomic<bool> invalidated{false};

private:
    // Returns the one reused buffer, luma in plane 0 and interleaved chroma in plane 1; the next
    // BGRA frame overwrites it. Needs `converted` to be set.
    const VideoFrame& convert(const VideoFrame& bgra)
    {
        // libyuv's "ARGB" is B, G, R, A in memory.
        libyuv::ARGBToNV12(reinterpret_cast<const std::uint8_t*>(bgra.plane(0).data()), bgra.stride(0),
                           reinterpret_cast<std::uint8_t*>(converted->plane(0).data()), converted->stride(0),
                           reinterpret_cast<std::uint8_t*>(converted->plane(1).data()), converted->stride(1), bgra.width(),
                           bgra.height());
        return *converted;
    }

    // The NAL units of one frame lie back to back in x264's buffer. SEI units (x264 writes its
    // option text into one) are left out; the receiver needs none.
    std::span<const std::byte> withoutSei(const x264_nal_t* nals, int count, int size)
    {
        // encode calls this only with size > 0, so there is a first unit to point at.
        const auto* first = reinterpret_cast<const std::byte*>(nals[0].p_payload);
        bool hasSei = false;
        for (int i = 0; i < count; ++i) {
            hasSei = hasSei || nals[i].i_type == NAL_SEI;
        }
        if (!hasSei) {
            return {first, static_cast<std::size_t>(size)};
        }
        // The kept units retain their length prefixes: SEI of 700 bytes followed by units of 900
        // and 400 leaves 1300 bytes that still parse in sequence.
        scratch.clear();
        for (int i = 0; i < count; ++i) {
            if (nals[i].i_type != NAL_SEI) {
                const auto* begin = reinterpret_cast<const std::byte*>(nals[i].p_payload);
                scratch.insert(scratch.end(), begin, begin + nals[i].i_payload);
            }
        }
        return scratch;
    }

    X264Handle handle;
    std::vector<std::byte> sps;
    std::vector<std::byte> pps;
    EncodeOutputHandler output;
    const Clock& clock;
    std::unique_ptr<VideoFrame> converted;
    std::vector<std::byte> scratch;
    // Uptime taken just before the last keyframe was encoded, whoever asked for it.
    std::optional<std::chrono::nanoseconds> lastKeyframe;
};

// The caller's side of the encoder, which leaves the x264 handle to the core. nextPts has no lock,
// so encodeFrame must not run on two threads at once.
class X264Encoder final : public VideoEncoder {
public:
    X264Encoder(std::shared_ptr<EncoderCore> core, std::shared_ptr<Queue> queue, const EncoderSettings& settings)
        : core(std::move(core)), queue(std::move(queue)), settings(settings)
    {
    }

    // Queued frames still hold the core and the queue; they come back as invalidated.
    ~X264Encoder() override { core->invalidated.store(true); }

    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds,
                             std::int64_t captureMillis, bool forceKeyframe) override
    {
        // Null and other kinds of PixelBuffer both cast to null. The size must match exactly,
        // because x264 and the conversion buffer were set up for it.
        auto video = std::dynamic_pointer_cast<const VideoFrame>(std::move(frame));
        if (!video || video->format() != settings.pixelFormat || video->width() != settings.width ||
            video->height() != settings.height) {
            // A refused frame uses up no index, so accepted frames are numbered 0, 1, 2 without
            // gaps.
            return EncodeStatus::badFrame;
        }
        // x264 runs at a constant 60 fps; the frame index is its time stamp.
        queue->async([core = core, queue = queue, video = std::move(video), pts = nextPts++, captureMillis, forceKeyframe] {
            core->encode(*video, pts, captureMillis, forceKeyframe);
        });
        return EncodeStatus::ok;
    }

private:
    std::shared_ptr<EncoderCore> core;
    std::shared_ptr<Queue> queue;
    EncoderSettings settings;
    std::int64_t nextPts = 0;
};

// Each failure of makeX264Encoder passes through here, so the log line is the same and only the
// returned reason differs.
tl::expected<std::unique_ptr<VideoEncoder>, std::string> failure(std::string reason)
{
    Log::write("FATAL: VTCompressionSessionCreate failed");
    return tl::unexpected(std::move(reason));
}

} // namespace

tl::expected<std::unique_ptr<VideoEncoder>, std::string> makeX264Encoder(const EncoderSettings& settings,
                                                                          X264EncoderEnvironment environment)
{
    // NV12 stores one chroma pair per 2×2 pixels: 1920×1080 has 960×540 pairs, while a width of
    // 1921 is refused.
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 || settings.height % 2 != 0) {
        return failure("picture size must be even and positive");
    }
    const bool lowLatency = useLowLatencyRateControl(settings);
    x264_param_t param;
    if (!fillX264Params(param, settings, lowLatency)) {
        return failure("x264 rejected the parameters");
    }
    // From here on, an early return closes the encoder through the handle.
    X264Handle handle{x264_encoder_open(&param)};
    if (!handle) {
        return failure("x264_encoder_open failed");
    }
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    if (x264_encoder_headers(handle.get(), &nals, &nalCount) < 0) {
        return failure("x264_encoder_headers failed");
    }
    std::vector<std::byte> sps;
    std::vector<std::byte> pps;
    // Other units, such as SEI, are skipped. The sets are copied because x264 owns the memory.
    for (int i = 0; i < nalCount; ++i) {
        if (nals[i].i_type == NAL_SPS) {
            sps = payloadWithoutLength(nals[i]);
        } else if (nals[i].i_type == NAL_PPS) {
            pps = payloadWithoutLength(nals[i]);
        }
    }
    if (sps.empty() || pps.empty()) {
        return failure("x264 gave no parameter sets");
    }
    // A queue passed in must run its tasks one at a time and in order: the core has no lock, and
    // time stamps must rise.
    auto queue = environment.queue ? std::move(environment.queue) : makeSerialQueue("sender.encoder");
    // The clock must not be null here; the core keeps a reference to it, not a copy.
    auto core = std::make_shared<EncoderCore>(std::move(handle), settings, std::move(sps), std::move(pps),
                                              std::move(environment.output), *environment.clock);
    Log::write(encoderReadyLine(settings, lowLatency));
    return std::make_unique<X264Encoder>(std::move(core), std::move(queue), settings);
}

} // namespace tarn
