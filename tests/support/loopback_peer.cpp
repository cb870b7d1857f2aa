/*
 * Serves one client on a background thread, which runs serve() once and ends. The constructor
 * binds and listens before it starts that thread, so port() is valid and a client can connect as
 * soon as the object exists. A pipe carries the stop signal: waitReadable() watches it beside the
 * socket, and the destructor writes to it before joining. What the TLS handshake showed passes to
 * the test thread through a mutex and an atomic flag.
 */
#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <openssl/ssl.h>

namespace tarn::test {

namespace {

// OpenSSL's callback has no parameter for data of our own, so serve() leaves it here. Being per
// thread, the pointers of several peers alive at once do not mix.
thread_local const LoopbackPeer::Options* serverOptions = nullptr;
thread_local std::string* serverIdentity = nullptr;

// Returns the key's length, 32 when the identity matches, or 0 to refuse the client.
unsigned int checkKey(SSL*, const char* identity, unsigned char* key, unsigned int maxKeyLength)
{
    if (serverOptions == nullptr || identity == nullptr) {
        return 0;
    }
    // Noted before the comparison, so a test can also see an identity that was refused.
    if (serverIdentity != nullptr) {
        *serverIdentity = identity;
    }
    // An unknown identity gets no key: OpenSSL answers with the unknown_psk_identity alert.
    if (serverOptions->identity != identity || maxKeyLength < serverOptions->key.size()) {
        return 0;
    }
    std::memcpy(key, serverOptions->key.data(), serverOptions->key.size());
    return static_cast<unsigned int>(serverOptions->key.size());
}

// Waits until `fd` is readable or the peer is told to stop; false when stopping.
bool waitReadable(int fd, int stopFd)
{
    // Waits without a time limit. Since the result is tested for any event, a hang-up or error on
    // the socket counts as readable too, and the caller's read then reports it.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (true) {
        if (poll(fds, 2, -1) < 0) {
            return false;
        }
        // Checked first, so that stopping wins over data that is ready at the same moment.
        if (fds[1].revents != 0) {
            return false;
        }
        if (fds[0].revents != 0) {
            return true;
        }
    }
}

} // namespace

LoopbackPeer::LoopbackPeer(Options peerOptions) : options(std::move(peerOptions))
{
    if (pipe(stopPipe) != 0) {
        throw std::runtime_error("pipe");
    }
    if (!options.unixPath.empty()) {
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure starts zeroed and the last byte is never written, so the path is
        // terminated.
        std::strncpy(address.sun_path, options.unixPath.c_str(), sizeof address.sun_path - 1);
        // A socket file left by an earlier run would make bind() fail with "address in use".
        unlink(options.unixPath.c_str());
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("bind unix");
        }
    } else {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("bind tcp");
        }
        socklen_t length = sizeof address;
        // The port was left at 0, which lets the kernel choose a free one; this reads back which
        // it was.
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        boundPort = ntohs(address.sin_port);
    }
    listen(listener, 4);
    // Last, because serve() uses the listener and the pipe straight away.
    thread = std::thread([this] { serve(); });
}

LoopbackPeer::~LoopbackPeer()
{
    stopping = true;
    // Nobody reads this byte, so the pipe stays readable and every later waitReadable() returns
    // false as well.
    [[maybe_unused]] auto written = write(stopPipe[1], "x", 1);
    // The thread must have ended before the descriptors are closed, since it may still be polling
    // them.
    thread.join();
    close(listener);
    close(stopPipe[0]);
    close(stopPipe[1]);
    if (!options.unixPath.empty()) {
        unlink(options.unixPath.c_str());
    }
}

std::string LoopbackPeer::offeredIdentity() const
{
    std::lock_guard lock(identityMutex);
    return identitySeen;
}

void LoopbackPeer::serve()
{
    if (!waitReadable(listener, stopPipe[0])) {
        return;
    }
    const int peer = accept(listener, nullptr, nullptr);
    if (peer < 0) {
        return;
    }
    char buffer[4096];
    switch (options.behaviour) {
    case Behaviour::closeAtOnce:
        break;
    case Behaviour::silent:
        // Watches the stop pipe in both places, so the connection stays open and quiet until the
        // destructor runs.
        waitReadable(stopPipe[0], stopPipe[0]);
        break;
    case Behaviour::echo:
        while (waitReadable(peer, stopPipe[0])) {
            const ssize_t count = read(peer, buffer, sizeof buffer);
            if (count <= 0 || write(peer, buffer, static_cast<size_t>(count)) != count) {
                break;
            }
        }
        break;
    case Behaviour::tlsEcho: {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        // Both ends of the range are pinned because this cipher list and key callback are the TLS
        // 1.2 way of doing PSK. The single suite needs no certificate.
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(context, "PSK-AES128-GCM-SHA256");
        std::string seen;
        serverOptions = &options;
        serverIdentity = &seen;
        SSL_CTX_set_psk_server_callback(context, checkKey);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, peer);
        const bool accepted = SSL_accept(ssl) == 1;
        {
            std::lock_guard lock(identityMutex);
            // Stored for failed handshakes too, and before handshakeOk is set: whoever sees the
            // flag true also finds the identity.
            identitySeen = seen;
        }
        handshakeOk = accepted;
        if (accepted) {
            // Bytes OpenSSL has already decrypted no longer show on the socket. Of a 10000-byte
            // record the first read takes 4096; the other 5904 would wait for the client's next
            // message if only poll() were asked.
            while (SSL_pending(ssl) > 0 || waitReadable(peer, stopPipe[0])) {
                const int count = SSL_read(ssl, buffer, sizeof buffer);
                if (count <= 0 || SSL_write(ssl, buffer, count) != count) {
                    break;
                }
            }
        }
        SSL_free(ssl);
        SSL_CTX_free(context);
        // Both pointed at data this thread is about to leave, one of them at a local string.
        serverOptions = nullptr;
        serverIdentity = nullptr;
        break;
    }
    }
    close(peer);
}

// Port 0 makes the kernel pick a free port. The socket is bound but never listens, so connections
// there are refused as long as nobody else takes the port.
std::uint16_t closedLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace tarn::test
