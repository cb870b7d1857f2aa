#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "tarn-receiver/video_sink.h"

struct AVFrame;

namespace tarn::receiver {

// One decoded picture, valid during the call only.
struct DecodedPicture {
    const AVFrame& frame;
    std::int64_t number = 0; // 1 for the run's first decoded picture
    bool keyframe = false;
};

// Something that looks at decoded pictures: a PNG writer, a window. Called on the receiver's
// queue, inside the decoder's call.
class PictureObserver {
public:
    virtual ~PictureObserver() = default;
    virtual void picture(const DecodedPicture& picture) = 0;
};

// libavcodec's H.264 decoder behind the VideoSink seam, set for no delay: each access unit is
// one packet and its picture comes out of the same call (no B-frames, no frame threads; slice
// threads only). A new stream gets a fresh decoder. Access units before a stream's first IDR,
// and after one that failed until the next IDR, are skipped and counted as errors: they refer
// to pictures the decoder does not have, so they are never shown.
//
// Lives on the receiver's queue: construct it anywhere, then call it there only.
class H264DecoderSink final : public VideoSink {
public:
    // Fails when libavcodec has no H.264 decoder or cannot open it.
    static tl::expected<std::unique_ptr<H264DecoderSink>, std::string> make();
    ~H264DecoderSink() override;
    H264DecoderSink(const H264DecoderSink&) = delete;
    H264DecoderSink& operator=(const H264DecoderSink&) = delete;

    // `observer` must outlive the sink.
    void addObserver(PictureObserver& observer);

    void streamStarted() override;
    void accessUnit(const VideoHeader& header, const AnnexBSummary& units, std::span<const std::byte> annexB) override;
    std::optional<DecodeCounts> decodeCounts() const override { return counts; }
    // Whether access units are being skipped until the next IDR.
    bool awaitsKeyframe() const { return awaitingKeyframe; }

private:
    struct Codec;
    explicit H264DecoderSink(std::unique_ptr<Codec> codec);
    int drainPictures(bool idr);
    void failed();

    std::unique_ptr<Codec> codec;
    std::vector<PictureObserver*> observers;
    DecodeCounts counts;
    bool awaitingKeyframe = true;
};

} // namespace tarn::receiver
