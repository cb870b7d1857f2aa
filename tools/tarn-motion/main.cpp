// tarn-motion: a moving test picture on an X display, for demos, end-to-end tests and benchmarks.
// It covers the screen with a window showing pages of text-like lines that scroll by a few pixels
// every frame (so the whole picture changes, as when scrolling a document) and a coloured square
// that travels across them. With --static it draws the picture once and keeps it still; with
// --typing the page stays still and a text field on it, 300 × 60 pixels, changes 10 times a second,
// as when someone types into a text field.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "common/program_info.h"
#include "platform/linux/x11/test_picture_window.h"

namespace {

using tarn::x11::PictureRectangle;
using tarn::x11::TestPictureWindow;
using Surface = TestPictureWindow::Surface;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

struct Options {
    double fps = 60;
    double seconds = 0; // 0: until a signal
    int scrollStep = 4; // pixels per frame
    bool still = false;
    bool typing = false;
};

// The text field of --typing: its size, and how often it changes.
constexpr int typingWidth = 300;
constexpr int typingHeight = 60;
constexpr double typingFps = 10;

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--fps" && hasValue) {
            options.fps = std::atof(argv[++i]);
        } else if (argument == "--duration" && hasValue) {
            options.seconds = std::atof(argv[++i]);
        } else if (argument == "--step" && hasValue) {
            options.scrollStep = std::atoi(argv[++i]);
        } else if (argument == "--static") {
            options.still = true;
        } else if (argument == "--typing") {
            options.typing = true;
        } else {
            return false;
        }
    }
    if (options.typing) {
        options.fps = typingFps;
    }
    return options.fps > 0 && options.fps <= 1000 && options.seconds >= 0 && options.scrollStep >= 0 &&
           !(options.still && options.typing);
}

// Draws `height` pixels of text-like lines at the top of the page: dark words of varying widths on
// a light page, in paragraphs, so an encoder sees the fine detail of a document.
void drawPage(TestPictureWindow& window, int width, int height)
{
    const PictureRectangle page{0, 0, width, height};
    window.fill(Surface::page, 0xf4f4f0, std::span(&page, 1));
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) & 0x7fff;
    };
    std::vector<PictureRectangle> words;
    const std::uint32_t inks[] = {0x202020, 0x303848, 0x1a4d8f, 0x8f1a1a};
    for (int y = 8, line = 0; y + 12 < height; y += 18, ++line) {
        if (line % 9 == 8) {
            continue; // a blank line between paragraphs
        }
        words.clear();
        int x = 24 + (line % 9 == 0 ? 32 : 0);
        const int end = width - 24 - static_cast<int>(next() % 200);
        while (x < end) {
            const int wordWidth = 6 + static_cast<int>(next() % 70);
            const int letterHeight = 9 + static_cast<int>(next() % 3);
            words.push_back({x, y + 12 - letterHeight, std::min(wordWidth, end - x), letterHeight});
            x += wordWidth + 7;
        }
        window.fill(Surface::page, inks[next() % 4], words);
    }
}

// Shows frame `frame`: the page scrolled down by `frame` steps, and the square on its way across.
void drawFrame(TestPictureWindow& window, std::int64_t frame, int scrollStep)
{
    const int width = window.width();
    const int height = window.height();
    const int offset = static_cast<int>((frame * scrollStep) % height);
    window.copy(Surface::page, {0, offset, width, height}, Surface::window, 0, 0);
    const int square = std::max(40, height / 8);
    const int travel = std::max(1, width - square);
    const int x = static_cast<int>((frame * 7) % (2 * travel));
    const PictureRectangle box{x < travel ? x : 2 * travel - x, height / 2 - square / 2, square, square};
    window.fill(Surface::window, 0xe0 << 16 | static_cast<std::uint32_t>((frame * 3) & 0xff) << 8 | 0x40,
                std::span(&box, 1));
}

// Shows frame `frame` of the text field: the still page with its text field redrawn, three more
// letters on each frame, starting again when the field is full. The field sits off-centre at an
// odd position, as a window's text field would.
void drawTyping(TestPictureWindow& window, std::int64_t frame)
{
    const PictureRectangle field{std::max(0, window.width() / 3 + 7), std::max(0, window.height() / 3 + 5),
                                 std::min(typingWidth, window.width()), std::min(typingHeight, window.height())};
    window.fill(Surface::window, 0xffffff, std::span(&field, 1));
    constexpr int advance = 9;
    const int perLine = (field.width - 8) / advance;
    const int shown = static_cast<int>((frame * 3) % (2 * perLine)) + 1;
    std::vector<PictureRectangle> letters;
    for (int i = 0; i < shown; ++i) {
        const int line = i / perLine;
        const int height = 9 + (i * 7) % 4;
        letters.push_back({field.x + 4 + (i % perLine) * advance, field.y + 8 + line * 26 + 12 - height, advance - 2,
                           height});
    }
    window.fill(Surface::window, 0x202020, letters);
}

// Draws frames at the requested rate until the duration is over or a signal asks to stop; a still
// picture is drawn once. Returns the exit status.
int run(TestPictureWindow& window, const Options& options)
{
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.fps));
    const auto began = Clock::now();
    const auto deadline = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    auto due = began;
    for (std::int64_t frame = 0; stopRequested == 0; ++frame) {
        if (options.seconds > 0 && Clock::now() >= deadline) {
            break;
        }
        if (frame == 0 || !options.still) {
            if (frame == 0 || !options.typing) {
                drawFrame(window, frame, options.typing ? 0 : options.scrollStep);
            }
            if (options.typing) {
                drawTyping(window, frame);
            }
            // A round trip per frame keeps the server from falling behind the drawing.
            if (!window.sync()) {
                std::fprintf(stderr, "tarn-motion: the X display went away\n");
                return 1;
            }
            if (frame == 0) {
                // The first picture is on the screen now.
                std::printf("motion: %dx%d %s\n", window.width(), window.height(),
                            options.still ? "static" : options.typing ? "typing" : "moving");
                std::fflush(stdout);
            }
        }
        due += options.still ? std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100)) : interval;
        const auto now = Clock::now();
        if (due < now - interval) {
            due = now; // fell behind: do not try to catch up with a burst
        }
        std::this_thread::sleep_until(due);
    }
    return 0;
}

} // namespace

constexpr const char* usage = "usage: tarn-motion [--fps N] [--duration SECONDS] [--step PIXELS] [--static | --typing]\n"
                              "       tarn-motion (-h | --help | --version)\n";

int main(int argc, char** argv)
{
    switch (tarn::tools::infoRequest(std::vector<std::string_view>(argv + 1, argv + argc))) {
    case tarn::tools::InfoRequest::help:
        std::printf("%s\nA page of text-like lines on the X display, scrolling at --fps (default 60) by --step\n"
                    "pixels a frame, or still with --static, for --duration seconds (0: until SIGINT or SIGTERM).\n"
                    "--typing keeps the page still and redraws a 300x60 text field on it 10 times a second.\n",
                    usage);
        return 0;
    case tarn::tools::InfoRequest::version:
        std::printf("%s\n", tarn::tools::versionLine("tarn-motion").c_str());
        return 0;
    case tarn::tools::InfoRequest::none: break;
    }
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "%s", usage);
        return 64;
    }
    // Two screens tall, so scrolling wraps without a seam at the bottom.
    auto window = tarn::x11::makeTestPictureWindow(2);
    if (!window) {
        if (window.error() == tarn::x11::TestPictureError::displayUnavailable) {
            std::fprintf(stderr, "tarn-motion: cannot open the X display named by DISPLAY\n");
        } else {
            std::fprintf(stderr, "tarn-motion: the X display refused the full-screen window\n");
        }
        return 1;
    }
    TestPictureWindow& picture = **window;
    drawPage(picture, picture.width(), picture.height());
    picture.copy(Surface::page, {0, 0, picture.width(), picture.height()}, Surface::page, 0, picture.height());

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    return run(picture, options);
}
