#include "tarn-receiver/h264_decoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace tarn::receiver {

namespace {

// The profile as the SPS spells it: libavcodec adds flags above the low byte for the
// constrained and intra variants.
constexpr int profileIdcMask = 0xff;

} // namespace

// The libavcodec handles, freed in reverse order. The packet buffer is ours and kept: the
// decoder takes a reference while it decodes and lets go before the call returns, so the next
// access unit is copied into the same memory and nothing is allocated per frame.
struct H264DecoderSink::Codec {
    const AVCodec* decoder = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVBufferRef* buffer = nullptr;

    ~Codec()
    {
        av_buffer_unref(&buffer);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }

    // A fresh decoder context: parameter sets and references of an earlier stream are gone.
    bool open()
    {
        avcodec_free_context(&context);
        context = avcodec_alloc_context3(decoder);
        if (context == nullptr) {
            return false;
        }
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // A picture missing its references is not shown: the stream must recover first.
        context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
        // The sender's encoder cuts pictures into slices; slice threads cost no delay, frame
        // threads would hold pictures back.
        context->thread_type = FF_THREAD_SLICE;
        context->thread_count = 2;
        return avcodec_open2(context, decoder, nullptr) == 0;
    }

    // The access unit in the kept buffer, zero padding behind it as libavcodec reads ahead.
    bool load(std::span<const std::byte> data)
    {
        const std::size_t needed = data.size() + AV_INPUT_BUFFER_PADDING_SIZE;
        if (buffer == nullptr || !av_buffer_is_writable(buffer) || static_cast<std::size_t>(buffer->size) < needed) {
            av_buffer_unref(&buffer);
            // Room to grow, so that a slowly rising frame size does not reallocate each time.
            buffer = av_buffer_alloc(needed + needed / 2);
            if (buffer == nullptr) {
                return false;
            }
        }
        std::memcpy(buffer->data, data.data(), data.size());
        std::memset(buffer->data + data.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
        packet->buf = av_buffer_ref(buffer);
        if (packet->buf == nullptr) {
            return false;
        }
        packet->data = buffer->data;
        packet->size = static_cast<int>(data.size());
        return true;
    }
};

tl::expected<std::unique_ptr<H264DecoderSink>, std::string> H264DecoderSink::make()
{
    auto codec = std::make_unique<Codec>();
    codec->decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec->decoder == nullptr) {
        return tl::make_unexpected(std::string("libavcodec has no H.264 decoder"));
    }
    codec->packet = av_packet_alloc();
    codec->frame = av_frame_alloc();
    if (codec->packet == nullptr || codec->frame == nullptr || !codec->open()) {
        return tl::make_unexpected(std::string("cannot open libavcodec's H.264 decoder"));
    }
    return std::unique_ptr<H264DecoderSink>(new H264DecoderSink(std::move(codec)));
}

H264DecoderSink::H264DecoderSink(std::unique_ptr<Codec> codec) : codec(std::move(codec)) {}

H264DecoderSink::~H264DecoderSink() = default;

void H264DecoderSink::addObserver(PictureObserver& observer) { observers.push_back(&observer); }

void H264DecoderSink::streamStarted()
{
    awaitingKeyframe = true;
    if (!codec->open()) {
        // Counted on every access unit of this stream: there is nothing to decode them with.
        avcodec_free_context(&codec->context);
    }
}

void H264DecoderSink::accessUnit(const VideoHeader&, const AnnexBSummary& units, std::span<const std::byte> annexB)
{
    if (awaitingKeyframe && !units.idr) {
        ++counts.decodeErrors; // its references are in a part of the stream we never had
        return;
    }
    if (codec->context == nullptr || annexB.size() > static_cast<std::size_t>(INT32_MAX / 2) || !codec->load(annexB)) {
        failed();
        return;
    }
    const int sent = avcodec_send_packet(codec->context, codec->packet);
    av_packet_unref(codec->packet);
    // With no delay, every access unit gives its picture at once.
    if (sent < 0 || drainPictures(units.idr) == 0) {
        failed();
        return;
    }
    awaitingKeyframe = false;
}

// The pictures after a lost one are predicted from something we do not have: libavcodec
// would decode them without complaint into a smear that lasts until the next keyframe.
void H264DecoderSink::failed()
{
    ++counts.decodeErrors;
    awaitingKeyframe = true;
}

// Takes every picture the decoder has ready; returns how many were whole. A corrupt picture is
// dropped, so an access unit that gives only that one counts as one error.
int H264DecoderSink::drainPictures(bool idr)
{
    int whole = 0;
    AVFrame* frame = codec->frame;
    while (true) {
        const int received = avcodec_receive_frame(codec->context, frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            break;
        }
        if (received < 0) {
            break; // counted by the caller when no picture came out
        }
        if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) {
            av_frame_unref(frame);
            continue;
        }
        ++whole;
        ++counts.decoded;
        const bool keyframe = frame->key_frame != 0 || idr;
        counts.keyframes += keyframe ? 1 : 0;
        counts.profile = codec->context->profile > 0 ? (codec->context->profile & profileIdcMask) : counts.profile;
        counts.width = frame->width;
        counts.height = frame->height;
        const DecodedPicture picture{.frame = *frame, .number = counts.decoded, .keyframe = keyframe};
        for (PictureObserver* observer : observers) {
            observer->picture(picture);
        }
        av_frame_unref(frame);
    }
    return whole;
}

} // namespace tarn::receiver
