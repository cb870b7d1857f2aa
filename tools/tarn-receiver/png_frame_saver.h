#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "tarn-receiver/h264_decoder.h"
#include "tarn-receiver/rgb_converter.h"

namespace tarn::receiver {

// Writes an RGB24 image as an 8-bit RGB PNG, compressed for speed rather than size.
tl::expected<void, std::string> writePng(const std::filesystem::path& path, const RgbImage& rgb24);

// "frame-000042.png"
std::string pngFrameName(std::int64_t number);

// Saves every `every`-th decoded picture (the 1st, the 1+every-th, …) into `directory` as
// frame-NNNNNN.png, NNNNNN the picture's number in the run. Runs on the receiver's queue, so a
// slow disk or a big picture slows the receiver; pick `every` to suit. The first failure to
// write is reported through `report`; later ones are only counted.
class PngFrameSaver final : public PictureObserver {
public:
    using Report = std::function<void(std::string_view line)>;

    PngFrameSaver(std::filesystem::path directory, std::int64_t every, Report report);

    void picture(const DecodedPicture& picture) override;

    std::int64_t saved() const { return savedCount; }
    std::int64_t failed() const { return failedCount; }

private:
    std::filesystem::path directory;
    std::int64_t every;
    Report report;
    RgbConverter converter{RgbConverter::Layout::rgb24};
    RgbImage rgb;
    std::int64_t savedCount = 0;
    std::int64_t failedCount = 0;
};

} // namespace tarn::receiver
