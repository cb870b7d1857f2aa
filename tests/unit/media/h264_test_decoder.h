#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/video_frame.h"
#include "protocol/video_message.h"

namespace tarn::test {

// The NAL unit types of a length-prefixed access unit, or nothing when a length does not fit
// exactly (a length past the end, or stray bytes after the last unit).
std::optional<std::vector<int>> nalTypes(std::span<const std::byte> lengthPrefixed);

// The unit in Annex B form as a receiver feeds its decoder: SPS and PPS first on keyframes.
std::vector<std::byte> annexB(const EncodedAccessUnit& unit);

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma; // tightly packed
    char pictureType = '?';        // 'I', 'P' or 'B'
    bool limitedRange = false;
    int colorMatrix = -1;
};

// libavcodec's H.264 decoder in low-delay mode: one picture out per access unit in.
class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    std::optional<DecodedPicture> decode(std::span<const std::byte> annexB);
    int profile() const;
    int reorderDepth() const; // frames the decoder must hold back for reordering (B-frames)

private:
    struct State;
    std::unique_ptr<State> state;
};

// PSNR of two luma planes of equal size, in dB (99 when identical).
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The Y plane of an NV12 frame, tightly packed.
std::vector<std::uint8_t> luma(const VideoFrame& nv12);

// A desktop-like picture: a light background, a coloured sidebar, a window with a title bar and
// lines of small dark glyphs (1–2 px strokes), scrolled up by `scroll` pixels.
void drawDesktop(VideoFrame& frame, int scroll);

} // namespace tarn::test
