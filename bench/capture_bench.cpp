// The X11 capture path: BGRX → NV12 conversion and scaling with libyuv, MIT-SHM grabs from a
// private Xvfb, and one frame after another through the sender's stages (grab, convert, encode,
// send) with the CPU and the allocations of each. Run a release build:
//   build/<dir>/bench/tarn_capture_bench [--benchmark_filter=stages]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "diagnostics/log.h"
#include "platform/linux/frames/frame_conversion.h"
#include "platform/linux/frames/frame_pool.h"
#include "platform/linux/frames/kept_picture.h"
#include "platform/linux/x11/shm_image.h"
#include "platform/linux/x11/test_picture_window.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"
#include "platform/linux/x264/x264_encoder.h"
#include "protocol/stream_quality.h"
#include "protocol/video_message.h"
#include "support/xvfb.h"

namespace {

// Every allocation through operator new in the process, whatever thread.
std::atomic<std::uint64_t> allocations{0};

// Out of line, so the compiler does not take the replaced operator delete for a mismatched free.
[[gnu::noinline]] void release(void* p) noexcept
{
    std::free(p);
}

} // namespace

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace tarn {
namespace {

using frames::ScaleMethod;

// Desktop-like content: flat panels with rows of small dark strokes.
std::vector<std::uint32_t> makeDesktop(int width, int height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // The fixed seed gives the same picture in each run, so every scale method at one source size
    // is timed on identical pixels.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The left fifth is a dark panel and the rest a light one: at width 1920, columns 0 to
            // 383 are dark.
            std::uint32_t colour = x < width / 5 ? 0x2d2f36 : 0xf4f4f4;
            // Strokes are confined to 9 of every 14 rows and 6 of every 8 columns, which leaves
            // flat gaps between lines and between characters.
            if (y % 14 < 9 && x % 8 < 6) {
                seed = seed * 1664525U + 1013904223U;
                // The top four bits range over 0 to 15, so about 5 in 16 of these pixels turn
                // dark. The high bits are used because the low bits of such a generator repeat
                // after short periods.
                if ((seed >> 28) < 5) {
                    colour = 0x202020;
                }
            }
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = colour;
        }
    }
    return pixels;
}

// Arguments: source width, source height, frame width, frame height, scale method.
void convert(benchmark::State& state)
{
    const int inW = static_cast<int>(state.range(0));
    const int inH = static_cast<int>(state.range(1));
    const auto desktop = makeDesktop(inW, inH);
    // The target frame and the scratch are made once, ahead of the timed loop, and handed to every
    // iteration, so their construction is not measured.
    VideoFrame frame(PixelFormat::nv12, static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    frames::ConversionScratch scratch;
    // Rows are packed without padding, hence a stride of four bytes per pixel: 7680 for a width of
    // 1920. On a little-endian machine 0x2d2f36 lies in memory as 36 2f 2d 00, which is the B, G,
    // R, X order the conversion reads.
    const frames::BgrxPicture picture{reinterpret_cast<const std::uint8_t*>(desktop.data()), inW * 4, inW, inH};
    const auto method = static_cast<ScaleMethod>(state.range(4));
    for (auto _ : state) {
        frames::convertBgrx(picture, frame, scratch, method);
        benchmark::DoNotOptimize(frame.plane(0).data());
    }
}

constexpr auto thenConvert = static_cast<std::int64_t>(ScaleMethod::scaleThenConvert);
constexpr auto thenScale = static_cast<std::int64_t>(ScaleMethod::convertThenScale);
constexpr auto i420 = static_cast<std::int64_t>(ScaleMethod::viaI420);

// The first two rows keep the source size, so they run with one method only. The others compare
// all three methods at three quarters of the size (1920 to 1440, 2880 to 2160) and at half (1920
// to 960).
BENCHMARK(convert)
    ->ArgNames({"inW", "inH", "outW", "outH", "method"})
    ->Args({1920, 1080, 1920, 1080, thenScale})
    ->Args({2880, 1800, 2880, 1800, thenScale})
    ->Args({1920, 1080, 1440, 810, thenConvert})
    ->Args({1920, 1080, 1440, 810, thenScale})
    ->Args({1920, 1080, 1440, 810, i420})
    ->Args({1920, 1080, 960, 540, thenConvert})
    ->Args({1920, 1080, 960, 540, thenScale})
    ->Args({1920, 1080, 960, 540, i420})
    ->Args({2880, 1800, 2160, 1350, thenConvert})
    ->Args({2880, 1800, 2160, 1350, thenScale})
    ->Args({2880, 1800, 2160, 1350, i420})
    ->Unit(benchmark::kMillisecond);

std::chrono::nanoseconds cpuTime(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The CPU time the X server has used, from the kernel's scheduler statistics of its threads.
class ServerCpu {
public:
    // Finds this process's Xvfb started with `-screen 0 <screen>`.
    explicit ServerCpu(const std::string& screen)
    {
        const std::string parent = "PPid:\t" + std::to_string(getpid());
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream status(entry.path() / "status");
            bool child = false;
            for (std::string line; std::getline(status, line);) {
                child = child || line == parent;
            }
            std::ifstream in(entry.path() / "cmdline");
            std::vector<std::string> arguments;
            for (std::string argument; std::getline(in, argument, '\0');) {
                arguments.push_back(argument);
            }
            if (child && !arguments.empty() && arguments[0].find("Xvfb") != std::string::npos &&
                std::find(arguments.begin(), arguments.end(), screen) != arguments.end()) {
                tasks = entry.path() / "task";
                return;
            }
        }
    }

    std::chrono::nanoseconds used() const
    {
        std::chrono::nanoseconds total{0};
        if (tasks.empty()) {
            return total;
        }
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            std::ifstream in(task.path() / "schedstat");
            long long onCpu = 0;
            if (in >> onCpu) {
                total += std::chrono::nanoseconds(onCpu);
            }
        }
        return total;
    }

private:
    std::filesystem::path tasks;
};

std::string screenOfSize(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height) + "x24";
}

// One private Xvfb per screen size, shared by the runs of that size.
test::Xvfb& serverOfSize(int width, int height)
{
    static std::map<std::pair<int, int>, std::unique_ptr<test::Xvfb>> servers;
    auto& server = servers[{width, height}];
    if (!server) {
        server = std::make_unique<test::Xvfb>(screenOfSize(width, height));
    }
    return *server;
}

// One MIT-SHM grab of a width × height rectangle of a private Xvfb's root window.
void shmGrab(benchmark::State& state)
{
    auto& server = serverOfSize(2880, 1800);
    if (server.display().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(server.display().c_str(), &screen);
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    auto image = connection ? x11::ShmImage::make(connection.get(), static_cast<std::size_t>(width) * height * 4) : nullptr;
    if (!image) {
        state.SkipWithError("no MIT-SHM");
        return;
    }
    for (auto _ : state) {
        if (!image->grab(screen->root, 0, 0, width, height)) {
            state.SkipWithError("grab failed");
            break;
        }
        benchmark::DoNotOptimize(image->data());
    }
    image.reset();
}
BENCHMARK(shmGrab)->ArgNames({"w", "h"})->Args({1920, 1080})->Args({2880, 1800})->Unit(benchmark::kMillisecond);

// A page of text-like lines, as tarn-motion draws it.
void drawPage(x11::TestPictureWindow& window)
{
    using Surface = x11::TestPictureWindow::Surface;
    const int width = window.width();
    const int height = window.height() * 2;
    const x11::PictureRectangle page{0, 0, width, height};
    window.fill(Surface::page, 0xf4f4f0, std::span(&page, 1));
    std::uint32_t seed = 12345;
    std::vector<x11::PictureRectangle> words;
    for (int y = 8; y + 12 < height; y += 18) {
        words.clear();
        for (int x = 24; x < width - 24;) {
            seed = seed * 1103515245 + 12345;
            const int wordWidth = 6 + static_cast<int>((seed >> 16) % 70);
            words.push_back({x, y + 2, std::min(wordWidth, width - 24 - x), 10});
            x += wordWidth + 7;
        }
        window.fill(Surface::page, 0x202020, words);
    }
}

enum class Workload { moving, typing };
enum class Path { whole, changedAreas };

// Per frame, on a private Xvfb of the given size: the picture changes (not counted) as in
// bench/e2e-compare — "moving" scrolls the whole screen by 4 pixels, "typing" redraws a 300×60
// text field — and goes through the sender's stages:
//   grab     the MIT-SHM copy of the whole screen, or of its changed areas only; this process's
//            CPU and, as "xvfb", the X server's (which does the copying)
//   convert  BGRX → NV12 into a pooled frame: all of it, or the changed areas into the kept
//            picture and from there into the frame
//   encode   x264 as tarn-send runs it (its threads included)
//   send     the video message built and written to a loopback TCP connection
// Counters: CPU milliseconds per frame of each stage, and allocations per frame of each.
void stages(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto workload = static_cast<Workload>(state.range(2));
    const auto path = static_cast<Path>(state.range(3));
    auto& server = serverOfSize(width, height);
    if (server.display().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    auto window = x11::makeTestPictureWindow(2);
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(server.display().c_str(), &screen);
    auto image = connection ? x11::ShmImage::make(connection.get(), static_cast<std::size_t>(width) * height * 4) : nullptr;
    if (!window || !image) {
        state.SkipWithError("no test window or no MIT-SHM");
        return;
    }
    using Surface = x11::TestPictureWindow::Surface;
    auto& picture = **window;
    drawPage(picture);
    picture.copy(Surface::page, {0, 0, width, height}, Surface::window, 0, 0);
    const frames::PixelRect field{width / 3 + 7, height / 3 + 5, 300, 60};

    // The far end: a loopback TCP connection whose reader throws everything away.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int sender = socket(AF_INET, SOCK_STREAM, 0);
    connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int receiver = accept(listener, nullptr, nullptr);
    close(listener);
    std::thread drain([receiver] {
        std::vector<char> buffer(1 << 20);
        while (read(receiver, buffer.data(), buffer.size()) > 0) {
        }
    });

    Log::configure({.directory = std::filesystem::temp_directory_path() / "tarn-capture-bench"});
    std::mutex mutex;
    std::condition_variable encoded;
    int outputs = 0;
    std::chrono::nanoseconds sendCpu{0};
    std::uint64_t sendAllocations = 0;
    auto made = makeX264Encoder(
        {.width = width, .height = height, .averageBitRate = averageBitRate(StreamQuality::best), .qualityName = "best"},
        {.output = [&](std::int32_t status, const EncodedAccessUnit* unit, std::int64_t) {
            const auto cpu = cpuTime(CLOCK_THREAD_CPUTIME_ID);
            const auto allocated = allocations.load();
            if (status == EncodeStatus::ok) {
                const Bytes message = buildVideoMessage(*unit, 0, 0);
                for (std::size_t sent = 0; sent < message.size();) {
                    const ssize_t n = write(sender, message.data() + sent, message.size() - sent);
                    if (n <= 0) {
                        break;
                    }
                    sent += static_cast<std::size_t>(n);
                }
            }
            std::lock_guard lock(mutex);
            sendCpu += cpuTime(CLOCK_THREAD_CPUTIME_ID) - cpu;
            sendAllocations += allocations.load() - allocated;
            ++outputs;
            encoded.notify_one();
        }});
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto& encoder = **made;
    ServerCpu xvfb(screenOfSize(width, height));
    auto pool = frames::FramePool::make(PixelFormat::nv12, width, height, 4);
    frames::KeptPicture kept(PixelFormat::nv12, width, height);
    frames::ConversionScratch scratch;
    // The newest frames stay alive a while, as the session and the encoder hold them.
    std::shared_ptr<VideoFrame> held[2];

    std::chrono::nanoseconds grab{0}, grabServer{0}, convert{0}, encode{0};
    std::uint64_t grabAllocations = 0, convertAllocations = 0, encodeAllocations = 0;
    std::int64_t frame = 0;
    for (auto _ : state) {
        ++frame;
        if (workload == Workload::moving) {
            picture.copy(Surface::page, {0, static_cast<int>((frame * 4) % height), width, height}, Surface::window, 0, 0);
        } else {
            const x11::PictureRectangle box{field.x, field.y, field.width, field.height};
            const x11::PictureRectangle letter{field.x + 4 + static_cast<int>(frame % 30) * 9, field.y + 10, 7, 10};
            picture.fill(Surface::window, 0xffffff, std::span(&box, 1));
            picture.fill(Surface::window, 0x202020, std::span(&letter, 1));
        }
        if (!picture.sync()) {
            state.SkipWithError("the X server went away");
            break;
        }
        frames::ChangedAreas changed(width, height);
        if (workload == Workload::moving || frame == 1) {
            changed.addWhole();
        } else {
            changed.add(field);
        }
        const bool whole = path == Path::whole || changed.mostOfThePicture();

        const auto serverBefore = xvfb.used();
        auto cpu = cpuTime(CLOCK_THREAD_CPUTIME_ID);
        auto allocated = allocations.load();
        const bool grabbed = whole ? image->grab(screen->root, 0, 0, width, height)
                                   : image->grabAreas(screen->root, 0, 0, changed.areas());
        grab += cpuTime(CLOCK_THREAD_CPUTIME_ID) - cpu;
        grabAllocations += allocations.load() - allocated;
        grabServer += xvfb.used() - serverBefore;
        if (!grabbed) {
            state.SkipWithError("grab failed");
            break;
        }

        cpu = cpuTime(CLOCK_THREAD_CPUTIME_ID);
        allocated = allocations.load();
        auto next = pool->acquire();
        if (path == Path::whole) {
            frames::convertBgrx({image->data(), width * 4, width, height}, *next, scratch);
        } else if (whole) {
            frames::convertBgrx({image->data(), width * 4, width, height}, kept.picture(), scratch);
            kept.changedWhole();
            kept.bringUpToDate(*next);
        } else {
            const auto area = changed.areas()[0];
            frames::convertBgrxArea({image->data(), area.width * 4, area.width, area.height}, kept.picture(), area.x,
                                    area.y);
            kept.changedAreas(changed.areas());
            kept.bringUpToDate(*next);
        }
        convert += cpuTime(CLOCK_THREAD_CPUTIME_ID) - cpu;
        convertAllocations += allocations.load() - allocated;

        cpu = cpuTime(CLOCK_PROCESS_CPUTIME_ID);
        allocated = allocations.load();
        held[frame % 2] = next;
        encoder.encodeFrame(std::move(next), std::chrono::nanoseconds(0), 0, frame == 1);
        {
            std::unique_lock lock(mutex);
            encoded.wait(lock, [&] { return outputs == frame; });
        }
        encode += cpuTime(CLOCK_PROCESS_CPUTIME_ID) - cpu;
        encodeAllocations += allocations.load() - allocated;
    }
    made->reset();
    shutdown(sender, SHUT_RDWR);
    close(sender);
    drain.join();
    close(receiver);
    const auto perFrame = [&](std::chrono::nanoseconds total) {
        return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(std::max<std::int64_t>(frame, 1));
    };
    const auto each = [&](std::uint64_t count) { return static_cast<double>(count) / static_cast<double>(std::max<std::int64_t>(frame, 1)); };
    std::lock_guard lock(mutex);
    // The encode window also holds the send, which runs on the encoder's thread.
    state.counters["grab_ms"] = perFrame(grab);
    state.counters["grab_xvfb_ms"] = perFrame(grabServer);
    state.counters["convert_ms"] = perFrame(convert);
    state.counters["encode_ms"] = perFrame(encode - sendCpu);
    state.counters["send_ms"] = perFrame(sendCpu);
    state.counters["allocs_grab"] = each(grabAllocations);
    state.counters["allocs_convert"] = each(convertAllocations);
    state.counters["allocs_encode"] = each(encodeAllocations - sendAllocations);
    state.counters["allocs_send"] = each(sendAllocations);
}

constexpr auto moving = static_cast<std::int64_t>(Workload::moving);
constexpr auto typing = static_cast<std::int64_t>(Workload::typing);
constexpr auto wholeScreen = static_cast<std::int64_t>(Path::whole);
constexpr auto changedOnly = static_cast<std::int64_t>(Path::changedAreas);

// Width, height, workload (0 moving, 1 typing), path (0 whole screen, 1 changed areas).
BENCHMARK(stages)
    ->ArgNames({"w", "h", "load", "areas"})
    ->Args({1920, 1080, moving, wholeScreen})
    ->Args({1920, 1080, typing, wholeScreen})
    ->Args({1920, 1080, typing, changedOnly})
    ->Args({2880, 1800, moving, wholeScreen})
    ->Args({2880, 1800, typing, wholeScreen})
    ->Args({2880, 1800, typing, changedOnly})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300)
    ->UseRealTime();

} // namespace
} // namespace tarn
