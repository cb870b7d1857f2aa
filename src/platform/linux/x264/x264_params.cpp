#include "platform/linux/x264/x264_params.h"

#include <algorithm>

#include <fmt/format.h>

namespace tarn {

bool useLowLatencyRateControl(const EncoderSettings& settings)
{
    const bool fits = std::max(settings.width, settings.height) <= maxLowLatencySide;
    return settings.lowLatencyPreference.value_or(true) && fits;
}

std::string encoderReadyLine(const EncoderSettings& settings, bool lowLatency)
{
    return fmt::format("encoder ready: {}x{} H.264 {}Mbps quality={} lowLatencyRC={}", settings.width, settings.height,
                       settings.averageBitRate / 1'000'000, settings.qualityName, lowLatency ? "true" : "false");
}

bool fillX264Params(x264_param_t& param, const EncoderSettings& settings, bool lowLatency)
{
    // zerolatency: no B-frames, no lookahead, sliced threads: every frame leaves with its call.
    if (x264_param_default_preset(&param, "ultrafast", "zerolatency") < 0) {
        return false;
    }
    // ultrafast alone is Constrained Baseline; CABAC and the 8×8 transform make it High again
    // for a fraction of a millisecond per 1080p frame.
    param.b_cabac = 1;
    param.analyse.b_transform_8x8 = 1;
    param.i_bframe = 0;
    param.b_sliced_threads = 1;
    param.i_threads = settings.sliceThreads > 0 ? settings.sliceThreads : X264_THREADS_AUTO;
    param.i_lookahead_threads = 1;
    param.i_sync_lookahead = 0;
    param.rc.i_lookahead = 0;

    param.i_log_level = X264_LOG_NONE;
    param.i_width = settings.width;
    param.i_height = settings.height;
    param.i_csp = X264_CSP_NV12;
    param.i_fps_num = expectedFrameRate;
    param.i_fps_den = 1;
    param.b_vfr_input = 0;
    param.i_keyint_max = maxKeyFrameInterval;

    const int kbps = static_cast<int>(settings.averageBitRate / 1000);
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = kbps;
    param.rc.i_vbv_max_bitrate = kbps;
    param.rc.i_vbv_buffer_size = kbps * (lowLatency ? lowLatencyVbvFrames : relaxedVbvFrames) / expectedFrameRate;
    // A full buffer at the start and keyframes at a finer quantiser than the frames between them:
    // the first picture of a static desktop is the one the user reads until something moves.
    param.rc.f_vbv_buffer_init = 1.0F;
    param.rc.f_ip_factor = 2.0F;

    // libyuv converts with BT.601 limited range; say so, or decoders guess.
    param.vui.i_colorprim = 6;
    param.vui.i_transfer = 6;
    param.vui.i_colmatrix = 6;
    param.vui.b_fullrange = 0;

    // 4-byte big-endian lengths instead of start codes; parameter sets once, from the headers.
    param.b_annexb = 0;
    param.b_repeat_headers = 0;
    param.b_aud = 0;

    return x264_param_apply_profile(&param, "high") == 0;
}

} // namespace tarn
