// Real-time figures of tarn-display --headless connecting by itself, on a private Xvfb with a
// moving picture (tarn-motion), the usbmuxd double on a socket of its own and, where it can run,
// a private avahi-daemon on a loopback of its own:
//
//   tarn_controller_figures [--attaches N] [--handovers N] [--seconds S] [--size WxH]
//
//   idle cpu                  cores the program uses with no device around it
//   attached → first picture  from the usbmuxd Attached event to the receiver's first decoded picture
//   failover / migration gap  from the receiver's last picture over the old transport to its first
//                             over the new one, when the cable is pulled (→ Wi-Fi) and plugged in
//                             again (→ cable); also the same in capture times, and from the event
//   three sessions            the program's cores and each receiver's frames per second with a
//                             cable, a Wi-Fi and the manual receiver mirroring at once
//
// The integration tests check that all of this happens; how fast is measured here only.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "controller_figures.h"
#include "controller_stage.h"
#include "support/avahi_daemon.h"
#include "support/xvfb.h"

namespace tarn::bench {

void pause(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

namespace {

struct Options {
    int attaches = 10;
    int handovers = 3;
    int seconds = 20;
    std::string size = "1920x1080";
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--size") {
            options.size = value;
            continue;
        }
        int* number = name == "--attaches" ? &options.attaches
                      : name == "--handovers" ? &options.handovers
                      : name == "--seconds"   ? &options.seconds
                                              : nullptr;
        if (number == nullptr || (*number = std::atoi(value.c_str())) <= 0) {
            return false;
        }
    }
    return argc % 2 == 1;
}

int run(const Options& options)
{
    test::Xvfb xvfb(options.size + "x24");
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "tarn_controller_figures: Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    const auto avahiMissing = test::AvahiDaemon::unavailable();
    // Made before the first program starts: it names the private system bus every child reads.
    if (!avahiMissing && !test::AvahiDaemon::shared().start()) {
        std::fprintf(stderr, "tarn_controller_figures: the private avahi-daemon did not start\n");
        return 1;
    }
    ChildProcess motion(TARN_MOTION_PATH, {}, ChildProcess::Options{.errors = ChildProcess::Errors::discard, .noInput = true});
    motion.waitForPrefix("motion: ");
    std::printf("tarn-display --headless, release build, Xvfb %s with tarn-motion; load average %s at the start\n",
                options.size.c_str(), loadAverage().c_str());
    attachFigures(options.attaches);
    if (avahiMissing) {
        std::printf("handover gaps              skipped: %s\n", avahiMissing->c_str());
    } else {
        handoverFigures(options.handovers);
    }
    loadFigures(options.seconds, !avahiMissing);
    if (avahiMissing) {
        std::printf("                           (no Wi-Fi session: %s)\n", avahiMissing->c_str());
    }
    std::printf("load average %s at the end\n", loadAverage().c_str());
    return 0;
}

} // namespace
} // namespace tarn::bench

int main(int argc, char** argv)
{
    tarn::bench::Options options;
    if (!tarn::bench::parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: tarn_controller_figures [--attaches N] [--handovers N] [--seconds S] [--size WxH]\n");
        return 64;
    }
    return tarn::bench::run(options);
}
