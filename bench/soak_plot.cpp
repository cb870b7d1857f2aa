// The soak's samples as a picture: RSS (MiB), open descriptors and threads over the minutes, one
// panel each, with each panel's lowest and highest value and the last minute written in digits.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "soak_report.h"

namespace tarn::bench {
namespace {

constexpr int width = 960;
constexpr int panelHeight = 220;
constexpr int margin = 60;

// Digits, '.', '-' and ' ' in 3 × 5 cells, a row per entry, most significant bit left.
const std::array<std::array<int, 5>, 13> glyphs = {{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {0, 0, 0, 0, 2}, {0, 0, 7, 0, 0},
    {0, 0, 0, 0, 0},
}};

struct Canvas {
    int height;
    std::vector<std::uint8_t> rgb;

    explicit Canvas(int height) : height(height), rgb(static_cast<std::size_t>(width * height * 3), 255) {}

    void dot(int x, int y, std::array<std::uint8_t, 3> colour)
    {
        // Dots outside the picture are dropped here, so line() and text() may run over an edge
        // without writing past the buffer.
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return;
        }
        std::copy(colour.begin(), colour.end(), rgb.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 3);
    }

    void line(int x0, int y0, int x1, int y1, std::array<std::uint8_t, 3> colour)
    {
        // The longer axis sets the number of steps, which leaves no gaps between the dots; the 1
        // keeps a line of zero length from dividing by zero.
        const int steps = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
        for (int step = 0; step <= steps; ++step) {
            // From (60, 100) to (70, 105) there are 10 steps, and step 3 gives x 63 and y 100 + 15
            // / 10 = 101.
            const int x = x0 + (x1 - x0) * step / steps;
            const int y = y0 + (y1 - y0) * step / steps;
            dot(x, y, colour);
            dot(x, y + 1, colour);
        }
    }

    void text(int x, int y, const std::string& characters)
    {
        for (char c : characters) {
            // Anything but a digit, '.' or '-' falls to entry 12, the blank, and still takes up a
            // cell.
            const int index = c >= '0' && c <= '9' ? c - '0' : c == '.' ? 10 : c == '-' ? 11 : 12;
            for (int row = 0; row < 5; ++row) {
                for (int column = 0; column < 3; ++column) {
                    if ((glyphs[static_cast<std::size_t>(index)][static_cast<std::size_t>(row)] >> (2 - column)) & 1) {
                        // s runs over a 2 × 2 block of dots, so a glyph is 6 × 10 dots and the
                        // advance of 8 leaves a gap of 2.
                        for (int s = 0; s < 4; ++s) {
                            dot(x + column * 2 + s % 2, y + row * 2 + s / 2, {0, 0, 0});
                        }
                    }
                }
            }
            x += 8;
        }
    }
};

// `samples` must not be empty, as its front and back are read; writePlot sees to that by asking
// for two. The axis lies 190 dots below `top`, and the 30 left of the panel hold the minutes.
void panel(Canvas& canvas, int top, const std::vector<Sample>& samples, const std::function<double(const Sample&)>& value,
           std::array<std::uint8_t, 3> colour)
{
    const int left = margin, right = width - 20, bottom = top + panelHeight - 30;
    double low = value(samples.front()), high = low;
    for (const auto& sample : samples) {
        low = std::min(low, value(sample));
        high = std::max(high, value(sample));
    }
    // A flat series has a range of 0; the floor of 1 avoids dividing by it and puts the curve near
    // the foot of the panel.
    const double span = std::max(high - low, 1.0);
    const double lastMinute = std::max(samples.back().minute, 0.1);
    canvas.line(left, top, left, bottom, {120, 120, 120});
    canvas.line(left, bottom, right, bottom, {120, 120, 120});
    canvas.text(4, top, fmt::format("{:.0f}", high));
    canvas.text(4, bottom - 10, fmt::format("{:.0f}", low));
    canvas.text(right - 40, bottom + 8, fmt::format("{:.0f}", lastMinute));
    canvas.text(left, bottom + 8, "0");
    const auto x = [&](const Sample& sample) { return left + static_cast<int>((right - left) * sample.minute / lastMinute); };
    const auto y = [&](const Sample& sample) {
        // With a range of 1 or more the highest value lands 4 dots under `top`, the lowest 4 above
        // the axis. For top 10, low 10 and high 20, a value of 15 gives 200 - 4 - 182 * 5 / 10 =
        // 105.
        return bottom - 4 - static_cast<int>((bottom - top - 8) * (value(sample) - low) / span);
    };
    for (std::size_t index = 1; index < samples.size(); ++index) {
        canvas.line(x(samples[index - 1]), y(samples[index - 1]), x(samples[index]), y(samples[index]), colour);
    }
}

} // namespace

bool writePlot(const std::vector<Sample>& samples, const std::filesystem::path& path)
{
    std::vector<Sample> kept;
    for (const auto& sample : samples) {
        // processFigures never returns zero threads, so a zero here means that no figures were
        // stored; drawn, it would pull the lowest value down to 0 and flatten the curve.
        if (sample.process.threads > 0 && (sample.label == "start" || sample.label == "minute" || sample.label == "end")) {
            kept.push_back(sample);
        }
    }
    if (kept.size() < 2) {
        return false;
    }
    Canvas canvas(panelHeight * 3);
    panel(canvas, 10, kept, [](const Sample& s) { return static_cast<double>(s.process.rssKiB) / 1024; }, {200, 40, 40});
    panel(canvas, 10 + panelHeight, kept, [](const Sample& s) { return s.process.fds; }, {40, 90, 200});
    panel(canvas, 10 + 2 * panelHeight, kept, [](const Sample& s) { return s.process.threads; }, {30, 150, 60});
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp then returns non-zero. The canvas
    // and the file are built before this point, so the jump skips no destructor and the file is
    // still closed on return.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, static_cast<png_uint_32>(canvas.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = 0; row < canvas.height; ++row) {
        png_write_row(png, canvas.rgb.data() + static_cast<std::ptrdiff_t>(row) * width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace tarn::bench
