/*
 * Checks H.264 output by decoding it with libavcodec and comparing the result with the source
 * picture. drawDesktop paints a repeatable desktop scene to encode, and annexB turns an encoded
 * unit into the start-code form that is given to H264Decoder. The decoder returns a tightly packed
 * luma plane, which psnr can compare with the one luma takes from the source frame. Decoder state
 * lasts from one call to the next, so units must be given in stream order, beginning with a
 * keyframe. nalTypes works apart from this and inspects the length-prefixed form directly.
 */
#include "unit/media/h264_test_decoder.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#include <libyuv/convert_from_argb.h>

namespace tarn::test {

// Walks NAL units that each follow a four-byte big-endian length. Any malformed length or leftover
// byte gives nullopt for the whole input, while empty input gives an empty list.
std::optional<std::vector<int>> nalTypes(std::span<const std::byte> data)
{
    std::vector<int> types;
    std::size_t at = 0;
    while (at < data.size()) {
        // Four length bytes and at least the one-byte NAL header, which is read below.
        if (data.size() - at < 5) {
            return std::nullopt;
        }
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length = (length << 8) | std::to_integer<std::size_t>(data[at + i]);
        }
        at += 4;
        // Compares with the bytes left instead of adding to the position, so a huge length cannot
        // overflow the sum.
        if (length == 0 || length > data.size() - at) {
            return std::nullopt;
        }
        // The low five bits of the header are the type: 0x65 gives 5, an IDR slice.
        types.push_back(std::to_integer<int>(data[at]) & 0x1f);
        at += length;
    }
    return types;
}

// Replaces each length prefix with a start code. Unlike nalTypes it doesn't reject bad input: a
// length past the end is cut to what is left, and fewer than four trailing bytes are dropped.
std::vector<std::byte> annexB(const EncodedAccessUnit& unit)
{
    std::vector<std::byte> out;
    auto append = [&](std::span<const std::byte> nal) {
        out.insert(out.end(), startCode.begin(), startCode.end());
        out.insert(out.end(), nal.begin(), nal.end());
    };
    // The parameter sets travel outside the access unit, and a decoder needs them before the first
    // slice that refers to them.
    if (unit.keyframe) {
        append(unit.sps);
        append(unit.pps);
    }
    std::size_t at = 0;
    while (at + 4 <= unit.accessUnit.size()) {
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length = (length << 8) | std::to_integer<std::size_t>(unit.accessUnit[at + i]);
        }
        at += 4;
        append(unit.accessUnit.subspan(at, std::min(length, unit.accessUnit.size() - at)));
        at += length;
    }
    return out;
}

// Owns the three libav objects. Their free functions accept a null pointer, so a partly filled
// state can be destroyed too.
struct H264Decoder::State {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~State()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

H264Decoder::H264Decoder() : state(std::make_unique<State>())
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    state->context = avcodec_alloc_context3(codec);
    // Low delay and a single thread let a picture come out right after its packet. Frame threading
    // would hold pictures back, and decode would then return nothing for the first ones. Both must
    // be set before the codec is opened.
    state->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    state->context->thread_count = 1;
    avcodec_open2(state->context, codec, nullptr);
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
}

// Defined here because unique_ptr needs the complete State to delete it.
H264Decoder::~H264Decoder() = default;

// Takes one access unit in start-code form and returns its picture. The result is nullopt both
// when the data is refused and when no picture is ready yet.
std::optional<DecodedPicture> H264Decoder::decode(std::span<const std::byte> data)
{
    // libavcodec may read past the end of the data, so it requires this padding; the vector fills
    // it with zeros.
    std::vector<std::uint8_t> padded(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(padded.data(), data.data(), data.size());
    state->packet->data = padded.data();
    state->packet->size = static_cast<int>(data.size());
    if (avcodec_send_packet(state->context, state->packet) < 0) {
        return std::nullopt;
    }
    if (avcodec_receive_frame(state->context, state->frame) < 0) {
        return std::nullopt;
    }
    AVFrame& f = *state->frame;
    DecodedPicture picture{.width = f.width, .height = f.height};
    picture.luma.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
    // Copied row by row because linesize can exceed the width; the padding must not end up in the
    // packed plane.
    for (int y = 0; y < f.height; ++y) {
        std::memcpy(picture.luma.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width),
                    f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0], static_cast<std::size_t>(f.width));
    }
    picture.pictureType = av_get_picture_type_char(f.pict_type);
    picture.limitedRange = f.color_range == AVCOL_RANGE_MPEG;
    picture.colorMatrix = static_cast<int>(f.colorspace);
    // Releases the decoder's buffers; the returned picture has its own copy of the luma.
    av_frame_unref(state->frame);
    return picture;
}

// Read from the stream's parameter sets, so it means something only after a unit has been decoded.
int H264Decoder::profile() const { return state->context->profile; }

// How many pictures may be held back for reordering; 0 means that they come out in decoding order.
int H264Decoder::reorderDepth() const { return state->context->has_b_frames; }

// Peak signal-to-noise ratio in decibels for 8-bit samples. A difference of 1 in every sample
// gives a mean square error of 1 and about 48.1 dB. Identical planes would give infinity, so 99
// stands for them.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Copies plane 0 as it lies in memory, so comparing it with a decoded picture needs rows without
// padding.
std::vector<std::uint8_t> luma(const VideoFrame& nv12)
{
    auto plane = nv12.plane(0);
    std::vector<std::uint8_t> out(plane.size());
    std::memcpy(out.data(), plane.data(), plane.size());
    return out;
}

namespace {

// A cheap, stable hash for glyph shapes.
std::uint32_t mix(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// Whether a pixel lies on a glyph stroke; glyphs 6×9 in cells of 8×14.
bool glyphPixel(int x, int y)
{
    const int line = y / 14;
    const int column = x / 8;
    const int gx = x % 8;
    const int gy = y % 14;
    // Columns 6 and 7 and rows 9 to 13 of a cell are gaps, and about one cell in seven is left
    // blank as a word space. The top left cell is always blank, because mix(0) is 0.
    if (gx >= 6 || gy >= 9 || mix(std::uint32_t(line * 977 + column)) % 7 == 0) {
        return false; // spacing between glyphs and words
    }
    // Depends only on the cell, so a glyph keeps its shape when scrolling moves it.
    const std::uint32_t shape = mix(std::uint32_t(line * 131071 + column * 31));
    // Strokes: a few vertical and horizontal bars chosen per glyph.
    const bool vertical = (shape >> (gx % 6)) & 1U && gx % 3 == 0;
    // Horizontal bars can lie on rows 0, 4 and 8, and vertical ones on columns 0 and 3, each
    // switched by its own bit of the hash.
    const bool horizontal = (shape >> (8 + gy % 9)) & 1U && gy % 4 == 0;
    return vertical || horizontal;
}

struct Rgb {
    std::uint8_t r, g, b;
};

// Colours one pixel from its position alone, so equal arguments always give the same scene. At
// 1280x800 the sidebar ends at x 160, and the window spans x 213 to 1173 and y 80 to 733.
Rgb desktopPixel(int x, int y, int width, int height, int scroll)
{
    if (x < width / 8) {
        return {40, 70, 140}; // sidebar
    }
    const int left = width / 6;
    const int top = height / 10;
    if (x >= left && x < width - width / 12 && y >= top && y < height - height / 12) {
        if (y < top + 24) {
            return {200, 200, 210}; // title bar
        }
        // Scroll shifts only the text inside the fixed window: 14 moves it up by one line of
        // glyphs.
        if (glyphPixel(x - left, y - top - 24 + scroll)) {
            return {20, 20, 20};
        }
        return {255, 255, 255};
    }
    return {120, 150, 170}; // desktop background
}

} // namespace

// Paints in BGRA, directly into a BGRA frame or else into a scratch frame that is then converted
// to NV12. A frame of any other format is left unchanged.
void drawDesktop(VideoFrame& frame, int scroll)
{
    const int w = frame.width();
    const int h = frame.height();
    VideoFrame bgra(PixelFormat::bgra, w, h);
    VideoFrame& target = frame.format() == PixelFormat::bgra ? frame : bgra;
    auto pixels = target.plane(0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = desktopPixel(x, y, w, h, scroll);
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
            pixels[at] = std::byte{c.b};
            pixels[at + 1] = std::byte{c.g};
            pixels[at + 2] = std::byte{c.r};
            pixels[at + 3] = std::byte{255};
        }
    }
    // libyuv names formats by little-endian word, so its ARGB is B, G, R, A in memory, the byte
    // order written above.
    if (frame.format() == PixelFormat::nv12) {
        libyuv::ARGBToNV12(reinterpret_cast<const std::uint8_t*>(bgra.plane(0).data()), bgra.stride(0),
                           reinterpret_cast<std::uint8_t*>(frame.plane(0).data()), frame.stride(0),
                           reinterpret_cast<std::uint8_t*>(frame.plane(1).data()), frame.stride(1), w, h);
    }
}

} // namespace tarn::test
