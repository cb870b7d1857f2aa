// A soak of tarn-display --headless with churn, in a private world (see World):
//
//   tarn_soak [--minutes N] [--seed S] [--out DIR] [--programs BUILD_DIR] [--warmup MINUTES]
//
// Six receivers (the manual target, two on the cable, two on Wi-Fi and one phone on both) stream
// a moving desktop while the Driver changes something every few seconds. Once a minute the world
// settles (cables in, mirror mode, every receiver with pictures) and the sender's memory,
// descriptors, threads, X resources, the server's RandR state and the log folder are sampled.
// At the end every receiver goes, and the X server must be as it was before the sender started;
// the sender must end cleanly on SIGTERM. Then a sender with extend screens up is killed with
// SIGKILL, and the next one must remove what it left. Exit status 1 on any violation, 2 when the
// world could not be made. The last line is "soak: N minutes, …".

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "soak_driver.h"
#include "soak_phases.h"

namespace tarn::bench {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void interrupt(int) { interrupted = 1; }

bool parse(int argc, char** argv, SoakOptions& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--minutes") {
            options.minutes = std::atof(value.c_str());
        } else if (name == "--seed") {
            options.seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (name == "--out") {
            options.out = value;
        } else if (name == "--warmup") {
            options.warmup = std::atof(value.c_str());
        } else if (name == "--programs") {
            options.programs.display = value + "/src/app/tarn-display";
            options.programs.receiver = value + "/tools/tarn-receiver/tarn-receiver";
            options.programs.motion = value + "/tools/tarn-motion/tarn-motion";
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options.minutes > 0;
}

std::uint16_t freePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

int run(SoakOptions options)
{
    std::filesystem::create_directories(options.out);
    std::printf("soak: seed %llu, %.1f minutes, output in %s\n", static_cast<unsigned long long>(options.seed),
                options.minutes, std::filesystem::absolute(options.out).c_str());
    std::fflush(stdout);
    World world(options.programs, options.out, options.seed);
    if (auto failure = world.start()) {
        std::printf("soak: the world could not be made: %s\n", failure->c_str());
        return 2;
    }
    std::ofstream events(options.out / "events.log");
    events << "seed " << options.seed << std::endl;
    Driver driver(world, events);
    for (Peer& peer : world.peers()) {
        peer.port = freePort();
        peer.cablePort = peer.kind == PeerKind::handover ? freePort() : 0;
    }
    Soak soak(world, driver, options, interrupted);
    return soak.run();
}

} // namespace
} // namespace tarn::bench

int main(int argc, char** argv)
{
    tarn::bench::SoakOptions options;
    options.seed = std::random_device{}();
    if (!tarn::bench::parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: tarn_soak [--minutes N] [--seed S] [--out DIR] [--programs BUILD_DIR] "
                             "[--warmup MINUTES]\n");
        return 64;
    }
    std::signal(SIGINT, tarn::bench::interrupt);
    std::signal(SIGTERM, tarn::bench::interrupt);
    std::signal(SIGPIPE, SIG_IGN);
    return tarn::bench::run(options);
}
