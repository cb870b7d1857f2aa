/*
 * Serves a simulated usbmuxd on a UNIX socket, with one thread accepting clients and one worker
 * thread for each of them. Workers feed received bytes to the shared `protocol` object, which
 * answers through the client's SocketLink; each use of `protocol` happens under `mutex`. Once a
 * link is relaying, its worker leaves the protocol and copies raw bytes between the client and a
 * local TCP port without the lock. stop() ends the acceptor first, then the links, then the
 * workers.
 */
#include "support/fake_usbmuxd.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarn::test {
namespace {

// send() may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
// other 6. MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would otherwise
// end the test process.
bool writeAll(int fd, const std::byte* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t put = ::send(fd, data, count, MSG_NOSIGNAL);
        if (put <= 0) {
            return false;
        }
        data += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

int connectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until either side ends.
void relay(int a, int b)
{
    std::array<std::byte, 16384> buffer{};
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // Waits without a limit, so an idle relay ends only when one of the sockets is closed or shut
    // down, as hangUp() does.
    while (::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error also sets revents; recv() then returns 0 or less and the relay
            // ends. Data from fds[0] goes to fds[1] and the other way round, through 1 - i.
            if (fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            if (got <= 0 || !writeAll(fds[1 - i].fd, buffer.data(), static_cast<std::size_t>(got))) {
                return;
            }
        }
    }
}

} // namespace

// One accepted client: replies are written at once, under the daemon's lock.
class FakeUsbmuxd::SocketLink final : public UsbmuxdLink {
public:
    explicit SocketLink(int fd) : fd(fd) {}
    ~SocketLink() override
    {
        ::close(fd);
        if (target >= 0) {
            ::close(target);
        }
    }

    void deliver(std::vector<std::byte> bytes) override { writeAll(fd, bytes.data(), bytes.size()); }
    // Shuts the sockets down but does not close them: a worker blocked in recv() or poll() wakes
    // up, while the descriptor numbers stay reserved until the last owner of the link is gone.
    void hangUp() override
    {
        ::shutdown(fd, SHUT_RDWR);
        if (target >= 0) {
            ::shutdown(target, SHUT_RDWR);
        }
    }
    // Only opens the connection. The copying is done later by serve(), on the client's own thread.
    bool relayTo(std::uint16_t localPort) override
    {
        target = connectLoopback(localPort);
        return target >= 0;
    }

    const int fd;
    int target = -1;
};

FakeUsbmuxd::FakeUsbmuxd(std::string socketPath) : socketPath(std::move(socketPath)) {}

FakeUsbmuxd::~FakeUsbmuxd() { stop(); }

void FakeUsbmuxd::start()
{
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and its last byte is left alone, so the path is always
    // terminated. The unlink that follows removes a leftover socket file, which would make bind()
    // fail.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ::unlink(socketPath.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        throw std::runtime_error("fake usbmuxd cannot listen on " + socketPath);
    }
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("fake usbmuxd pipe");
    }
    acceptor = std::thread([this] { acceptLoop(); });
}

void FakeUsbmuxd::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop(); `listener`
    // is reset to -1 at the end.
    if (listener < 0) {
        return;
    }
    const char wake = 1;
    [[maybe_unused]] auto written = ::write(stopPipe[1], &wake, 1);
    // Joined before `workers` is collected, so no new client or thread can be added afterwards.
    acceptor.join();
    std::vector<std::thread> running;
    {
        std::lock_guard lock(mutex);
        protocol.stopAll();
        // The threads are moved out so that they can be joined without the lock. A worker may be
        // waiting for `mutex` in serve(), and joining it with the lock held would deadlock.
        running.swap(workers);
    }
    for (std::thread& worker : running) {
        worker.join();
    }
    ::close(listener);
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    ::unlink(socketPath.c_str());
    listener = -1;
}

void FakeUsbmuxd::acceptLoop()
{
    pollfd fds[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    // The wake byte is never read; its mere presence in the pipe ends the loop.
    while (::poll(fds, 2, -1) > 0 && fds[1].revents == 0) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        auto link = std::make_shared<SocketLink>(client);
        std::lock_guard lock(mutex);
        protocol.connected(link);
        // The worker gets its own reference to the link, which keeps the descriptors open for as
        // long as it runs. Finished workers stay in the list until stop() joins them.
        workers.emplace_back([this, link] { serve(link); });
    }
}

void FakeUsbmuxd::serve(std::shared_ptr<SocketLink> link)
{
    std::array<std::byte, 4096> buffer{};
    while (!link->relaying()) {
        // Received without the lock, so a silent client does not hold up the others or the test's
        // own calls.
        const ssize_t got = ::recv(link->fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            return;
        }
        std::lock_guard lock(mutex);
        protocol.received(*link, std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(got)));
    }
    // Bytes handed over by takeUnread() go to the target before relay() starts, so they stay ahead
    // of whatever the client sends next.
    const auto early = link->takeUnread();
    if (writeAll(link->target, early.data(), early.size())) {
        relay(link->fd, link->target);
    }
}

void FakeUsbmuxd::attach(Device device)
{
    // One critical section, so that a client starting to listen sees the device exactly once.
    std::lock_guard lock(mutex);
    protocol.attach(std::move(device));
}

void FakeUsbmuxd::detach(std::int64_t deviceID)
{
    std::lock_guard lock(mutex);
    protocol.detach(deviceID);
}

void FakeUsbmuxd::forwardPort(std::int64_t deviceID, std::uint16_t devicePort, std::uint16_t localPort)
{
    std::lock_guard lock(mutex);
    protocol.forwardPort(deviceID, devicePort, localPort);
}

void FakeUsbmuxd::overrideConnectResult(std::optional<std::int64_t> number)
{
    std::lock_guard lock(mutex);
    protocol.overrideConnectResult(number);
}

std::vector<std::string> FakeUsbmuxd::requestTypes() const
{
    std::lock_guard lock(mutex);
    // The returned copy is complete before the lock is released, so the caller can inspect it
    // while workers go on.
    return protocol.requestTypes();
}

std::optional<std::int64_t> FakeUsbmuxd::lastPortNumber() const
{
    std::lock_guard lock(mutex);
    return protocol.lastPortNumber();
}

std::string FakeUsbmuxd::lastProgName() const
{
    std::lock_guard lock(mutex);
    return protocol.lastProgName();
}

} // namespace tarn::test
