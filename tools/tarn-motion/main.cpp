// tarn-motion: a moving test picture on an X display, for demos, end-to-end tests and benchmarks.
// It covers the screen with a window showing pages of text-like lines that scroll by a few pixels
// every frame (so the whole picture changes, as when scrolling a document) and a coloured square
// that travels across them. With --static it draws the picture once and keeps it still.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

namespace {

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
};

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
        } else {
            return false;
        }
    }
    return options.fps > 0 && options.fps <= 1000 && options.seconds >= 0 && options.scrollStep >= 0;
}

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Sets a graphics context's foreground colour (24-bit RGB on a TrueColor visual).
void setColour(xcb_connection_t* connection, xcb_gcontext_t context, std::uint32_t rgb)
{
    xcb_change_gc(connection, context, XCB_GC_FOREGROUND, &rgb);
}

// Draws `height` pixels of text-like lines into the pixmap: dark words of varying widths on a
// light page, in paragraphs, so an encoder sees the fine detail of a document.
void drawPage(xcb_connection_t* connection, xcb_pixmap_t pixmap, xcb_gcontext_t context, int width, int height)
{
    setColour(connection, context, 0xf4f4f0);
    const xcb_rectangle_t page{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection, pixmap, context, 1, &page);
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) & 0x7fff;
    };
    std::vector<xcb_rectangle_t> words;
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
            words.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + 12 - letterHeight),
                             static_cast<std::uint16_t>(std::min(wordWidth, end - x)), static_cast<std::uint16_t>(letterHeight)});
            x += wordWidth + 7;
        }
        setColour(connection, context, inks[next() % 4]);
        xcb_poly_fill_rectangle(connection, pixmap, context, static_cast<std::uint32_t>(words.size()), words.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: tarn-motion [--fps N] [--duration SECONDS] [--step PIXELS] [--static]\n");
        return 64;
    }
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> owned(xcb_connect(nullptr, &screenNumber));
    xcb_connection_t* connection = owned.get();
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "tarn-motion: cannot open the X display named by DISPLAY\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    const xcb_screen_t* screen = screens.data;
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;

    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t windowValues[] = {screen->white_pixel, 1}; // background, override-redirect
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, windowValues);
    xcb_map_window(connection, window);

    // Two pages tall, so scrolling wraps without a seam at the bottom.
    const int pageHeight = height * 2;
    const xcb_pixmap_t page = xcb_generate_id(connection);
    xcb_create_pixmap(connection, screen->root_depth, page, window, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(pageHeight));
    const xcb_gcontext_t context = xcb_generate_id(connection);
    const std::uint32_t contextValues[] = {0, 0}; // foreground, no graphics exposures
    xcb_create_gc(connection, context, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, contextValues);
    drawPage(connection, page, context, width, height);
    xcb_copy_area(connection, page, page, context, 0, 0, 0, static_cast<std::int16_t>(height),
                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.fps));
    const auto began = Clock::now();
    const auto deadline = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    auto due = began;
    const int square = std::max(40, height / 8);
    for (std::int64_t frame = 0; stopRequested == 0; ++frame) {
        if (options.seconds > 0 && Clock::now() >= deadline) {
            break;
        }
        if (frame == 0 || !options.still) {
            const int offset = static_cast<int>((frame * options.scrollStep) % height);
            xcb_copy_area(connection, page, window, context, 0, static_cast<std::int16_t>(offset), 0, 0,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
            const int travel = std::max(1, width - square);
            const int x = static_cast<int>((frame * 7) % (2 * travel));
            const xcb_rectangle_t box{static_cast<std::int16_t>(x < travel ? x : 2 * travel - x),
                                      static_cast<std::int16_t>(height / 2 - square / 2),
                                      static_cast<std::uint16_t>(square), static_cast<std::uint16_t>(square)};
            setColour(connection, context, 0xe0 << 16 | static_cast<std::uint32_t>((frame * 3) & 0xff) << 8 | 0x40);
            xcb_poly_fill_rectangle(connection, window, context, 1, &box);
            // A round trip per frame keeps the server from falling behind the drawing.
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            if (xcb_connection_has_error(connection) != 0) {
                std::fprintf(stderr, "tarn-motion: the X display went away\n");
                return 1;
            }
            if (frame == 0) {
                // The first picture is on the screen now.
                std::printf("motion: %dx%d %s\n", width, height, options.still ? "static" : "moving");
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
