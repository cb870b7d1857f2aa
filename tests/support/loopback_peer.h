#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <mutex>
#include <thread>

namespace tarn::test {

// A peer on 127.0.0.1 (or a Unix socket) that accepts one connection on its own thread and
// behaves as told. TLS peers are plain OpenSSL servers with one pre-shared key and the identity
// they accept, so identity checks are real.
class LoopbackPeer {
public:
    enum class Behaviour {
        echo,          // plain TCP or Unix: sends back every byte it receives
        tlsEcho,       // TLS 1.2 PSK server, then echo
        closeAtOnce,   // accepts and closes
        silent,        // accepts and never says anything
    };

    struct Options {
        Behaviour behaviour = Behaviour::echo;
        std::array<std::uint8_t, 32> key{};
        std::string identity;
        std::string unixPath; // listen here instead of TCP when set
    };

    explicit LoopbackPeer(Options options);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return boundPort; }
    // The identity a TLS client offered, once the handshake ran (empty before).
    std::string offeredIdentity() const;
    bool handshakeSucceeded() const { return handshakeOk; }

private:
    void serve();

    Options options;
    int listener = -1;
    std::uint16_t boundPort = 0;
    std::atomic<bool> handshakeOk{false};
    std::atomic<bool> stopping{false};
    int stopPipe[2] = {-1, -1};
    mutable std::mutex identityMutex;
    std::string identitySeen;
    std::thread thread;
};

// A TCP port on 127.0.0.1 that nothing listens on: bound, then closed.
std::uint16_t closedLoopbackPort();

} // namespace tarn::test
