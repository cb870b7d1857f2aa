#include "support/fake_usbmuxd.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <plist/plist.h>

#include "transport/usbmux_codec.h"

namespace tarn::test {
namespace {

bool readAll(int fd, std::byte* out, std::size_t count)
{
    while (count > 0) {
        const ssize_t got = ::recv(fd, out, count, 0);
        if (got <= 0) {
            return false;
        }
        out += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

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

bool writeAll(int fd, const std::vector<std::byte>& bytes) { return writeAll(fd, bytes.data(), bytes.size()); }

std::optional<Plist> readMessage(int fd)
{
    std::array<std::byte, Usbmux::headerSize> header{};
    if (!readAll(fd, header.data(), header.size())) {
        return std::nullopt;
    }
    auto length = Usbmux::messageLength(header);
    if (!length) {
        return std::nullopt;
    }
    std::vector<std::byte> payload(*length - Usbmux::headerSize);
    if (!readAll(fd, payload.data(), payload.size())) {
        return std::nullopt;
    }
    auto dict = Usbmux::decodePayload(payload);
    if (!dict) {
        return std::nullopt;
    }
    return std::move(*dict);
}

std::vector<std::byte> message(const Plist& dict)
{
    auto bytes = Usbmux::encodeMessage(dict.get());
    if (!bytes) {
        throw std::runtime_error("fake usbmuxd cannot encode");
    }
    return *bytes;
}

std::vector<std::byte> resultMessage(std::int64_t number)
{
    Plist reply = makeDictionary();
    setString(reply.get(), "MessageType", "Result");
    setInteger(reply.get(), "Number", number);
    return message(reply);
}

Plist propertiesOf(const FakeUsbmuxd::Device& device)
{
    Plist properties = makeDictionary();
    setString(properties.get(), "ConnectionType", device.connectionType);
    setInteger(properties.get(), "DeviceID", device.deviceID);
    setString(properties.get(), "SerialNumber", device.udid);
    return properties;
}

Plist attachedEvent(const FakeUsbmuxd::Device& device)
{
    Plist event = makeDictionary();
    setString(event.get(), "MessageType", "Attached");
    setInteger(event.get(), "DeviceID", device.deviceID);
    plist_dict_set_item(event.get(), "Properties", propertiesOf(device).release());
    return event;
}

int connectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
    while (::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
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

FakeUsbmuxd::FakeUsbmuxd(std::string socketPath) : socketPath(std::move(socketPath)) {}

FakeUsbmuxd::~FakeUsbmuxd() { stop(); }

void FakeUsbmuxd::start()
{
    listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ::unlink(socketPath.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        throw std::runtime_error("fake usbmuxd cannot listen on " + socketPath);
    }
    if (::pipe(stopPipe) != 0) {
        throw std::runtime_error("fake usbmuxd pipe");
    }
    acceptor = std::thread([this] { acceptLoop(); });
}

void FakeUsbmuxd::stop()
{
    if (listener < 0) {
        return;
    }
    const char wake = 1;
    [[maybe_unused]] auto written = ::write(stopPipe[1], &wake, 1);
    acceptor.join();
    std::vector<std::thread> running;
    {
        std::lock_guard lock(mutex);
        for (int client : clients) {
            ::shutdown(client, SHUT_RDWR);
        }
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
    while (::poll(fds, 2, -1) > 0 && fds[1].revents == 0) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        std::lock_guard lock(mutex);
        clients.push_back(client);
        workers.emplace_back([this, client] { serve(client); });
    }
}

void FakeUsbmuxd::serve(int client)
{
    while (auto request = readMessage(client)) {
        const std::string type = stringValue(dictionaryItem(request->get(), "MessageType")).value_or("");
        {
            std::lock_guard lock(mutex);
            requests.push_back(type);
            progName = stringValue(dictionaryItem(request->get(), "ProgName")).value_or("");
        }
        if (type == "ListDevices") {
            Plist reply = makeDictionary();
            plist_t list = plist_new_array();
            {
                std::lock_guard lock(mutex);
                for (const Device& device : devices) {
                    plist_t entry = plist_new_dict();
                    plist_dict_set_item(entry, "DeviceID", plist_new_uint(static_cast<std::uint64_t>(device.deviceID)));
                    plist_dict_set_item(entry, "Properties", propertiesOf(device).release());
                    plist_array_append_item(list, entry);
                }
            }
            plist_dict_set_item(reply.get(), "DeviceList", list);
            writeAll(client, message(reply));
        } else if (type == "Listen") {
            // As the real daemon does, every device already attached is announced right away.
            std::lock_guard lock(mutex);
            writeAll(client, resultMessage(0));
            for (const Device& device : devices) {
                writeAll(client, message(attachedEvent(device)));
            }
            listeners.push_back(client);
        } else if (type == "Connect") {
            const auto deviceID = integerValue(dictionaryItem(request->get(), "DeviceID")).value_or(-1);
            const auto swapped = integerValue(dictionaryItem(request->get(), "PortNumber")).value_or(0);
            {
                std::lock_guard lock(mutex);
                portNumber = swapped;
            }
            handleConnect(client, deviceID, static_cast<std::uint16_t>(Usbmux::swappedPort(static_cast<std::uint16_t>(swapped))));
            break;
        } else {
            writeAll(client, resultMessage(1));
        }
    }
    std::lock_guard lock(mutex);
    std::erase(listeners, client);
    std::erase(clients, client);
    ::close(client);
}

void FakeUsbmuxd::handleConnect(int client, std::int64_t deviceID, std::uint16_t port)
{
    std::optional<Device> device;
    std::optional<std::uint16_t> localPort;
    std::optional<std::int64_t> forced;
    {
        std::lock_guard lock(mutex);
        forced = connectOverride;
        auto found = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.deviceID == deviceID; });
        if (found != devices.end()) {
            device = *found;
        }
        if (auto forward = forwards.find({deviceID, port}); forward != forwards.end()) {
            localPort = forward->second;
        }
    }
    if (forced) {
        writeAll(client, resultMessage(*forced));
        return;
    }
    if (!device) {
        writeAll(client, resultMessage(2));
        return;
    }
    if (port == Usbmux::lockdownPort) {
        writeAll(client, resultMessage(0));
        answerLockdown(client, device->name);
        return;
    }
    const int target = localPort ? connectLoopback(*localPort) : -1;
    if (target < 0) {
        writeAll(client, resultMessage(3));
        return;
    }
    if (writeAll(client, resultMessage(0))) {
        relay(client, target);
    }
    ::close(target);
}

void FakeUsbmuxd::answerLockdown(int client, const std::string& name)
{
    std::array<std::byte, 4> prefix{};
    if (!readAll(client, prefix.data(), prefix.size())) {
        return;
    }
    std::uint32_t length = 0;
    for (std::byte b : prefix) {
        length = (length << 8) | std::to_integer<std::uint32_t>(b);
    }
    std::vector<std::byte> request(std::min<std::uint32_t>(length, 1 << 16));
    if (!readAll(client, request.data(), request.size())) {
        return;
    }
    auto asked = Usbmux::decodePayload(request);
    Plist reply = makeDictionary();
    if (asked && stringValue(dictionaryItem(asked->get(), "Key")) == "DeviceName") {
        setString(reply.get(), "Key", "DeviceName");
        setString(reply.get(), "Value", name);
    } else {
        setString(reply.get(), "Error", "MissingValue");
    }
    auto xml = Usbmux::toXml(reply.get());
    const auto size = static_cast<std::uint32_t>(xml->size());
    std::vector<std::byte> out = {static_cast<std::byte>(size >> 24), static_cast<std::byte>(size >> 16),
                                  static_cast<std::byte>(size >> 8), static_cast<std::byte>(size)};
    out.insert(out.end(), xml->begin(), xml->end());
    writeAll(client, out);
}

void FakeUsbmuxd::attach(Device device)
{
    const auto event = message(attachedEvent(device));
    // One critical section, so that a client starting to listen sees the device exactly once.
    std::lock_guard lock(mutex);
    devices.push_back(std::move(device));
    sendEventToListeners(event);
}

void FakeUsbmuxd::detach(std::int64_t deviceID)
{
    Plist event = makeDictionary();
    setString(event.get(), "MessageType", "Detached");
    setInteger(event.get(), "DeviceID", deviceID);
    std::lock_guard lock(mutex);
    std::erase_if(devices, [&](const Device& d) { return d.deviceID == deviceID; });
    sendEventToListeners(message(event));
}

void FakeUsbmuxd::sendEventToListeners(const std::vector<std::byte>& bytes)
{
    for (int fd : listeners) {
        writeAll(fd, bytes);
    }
}

void FakeUsbmuxd::forwardPort(std::int64_t deviceID, std::uint16_t devicePort, std::uint16_t localPort)
{
    std::lock_guard lock(mutex);
    forwards[{deviceID, devicePort}] = localPort;
}

void FakeUsbmuxd::overrideConnectResult(std::optional<std::int64_t> number)
{
    std::lock_guard lock(mutex);
    connectOverride = number;
}

std::vector<std::string> FakeUsbmuxd::requestTypes() const
{
    std::lock_guard lock(mutex);
    return requests;
}

std::optional<std::int64_t> FakeUsbmuxd::lastPortNumber() const
{
    std::lock_guard lock(mutex);
    return portNumber;
}

std::string FakeUsbmuxd::lastProgName() const
{
    std::lock_guard lock(mutex);
    return progName;
}

} // namespace tarn::test
