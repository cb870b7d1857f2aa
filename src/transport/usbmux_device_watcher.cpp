#include "transport/usbmux_device_watcher.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "diagnostics/log.h"
#include "runtime/awaitables.h"
#include "runtime/queue.h"
#include "runtime/task.h"
#include "transport/usbmux.h"

namespace tarn {

using Usbmux::Failure;

namespace {

// What the loop and the name lookups share, and keep alive for as long as one of them runs.
struct Link {
    std::shared_ptr<Queue> mainQueue;
    std::shared_ptr<Queue> queue;
    std::shared_ptr<ConnectionFactory> factory;
    UsbmuxClient client;
};

} // namespace

// Touched on the main queue only.
struct UsbmuxDeviceWatcher::State : std::enable_shared_from_this<State> {
    std::shared_ptr<const Link> link;
    std::map<std::int64_t, UsbmuxDevice> devices; // by the daemon's device number
    ChangeHandler onChange;
    std::shared_ptr<Connection> listening;
    bool stopped = false;

    std::vector<UsbmuxDevice> sorted() const
    {
        std::vector<UsbmuxDevice> list;
        list.reserve(devices.size());
        for (const auto& [number, device] : devices) {
            list.push_back(device);
        }
        std::sort(list.begin(), list.end(), [](const UsbmuxDevice& a, const UsbmuxDevice& b) { return a.udid < b.udid; });
        return list;
    }

    void report()
    {
        if (onChange) {
            onChange(sorted());
        }
    }

    void handle(PlistNode message);
};

namespace {

// The owner, when it still exists and has not been stopped.
template <typename S>
std::shared_ptr<S> live(const std::weak_ptr<S>& weak)
{
    auto self = weak.lock();
    return self && !self->stopped ? self : nullptr;
}

} // namespace

// The watcher's sequences; a friend, so that they can reach its state.
struct UsbmuxWatcherLoop {
    using State = UsbmuxDeviceWatcher::State;
    static Task<std::optional<Failure>> listenOnce(std::weak_ptr<State> weak, std::shared_ptr<const Link> link);
    static Task<void> watch(std::weak_ptr<State> weak, std::shared_ptr<const Link> link);
    static Task<void> lookUpName(std::weak_ptr<State> weak, std::int64_t number);
};

// One listening connection, from opening it until it fails. Returns the failure, or nothing when
// the watcher went away or was stopped meanwhile.
Task<std::optional<Failure>> UsbmuxWatcherLoop::listenOnce(std::weak_ptr<State> weak, std::shared_ptr<const Link> link)
{
    auto opened = co_await link->client.openConnection(*link->queue);
    co_await resumeOn(*link->mainQueue);
    auto self = live(weak);
    if (!self) {
        if (opened) {
            (*opened)->cancel();
        }
        co_return std::nullopt;
    }
    if (!opened) {
        co_return opened.error();
    }
    const std::shared_ptr<Connection> connection = *opened;
    self->listening = connection;
    self.reset();

    Plist request = makeDictionary();
    setString(request.get(), "MessageType", "Listen");
    auto sent = co_await UsbmuxClient::sendMessage(request.get(), connection, *link->queue);
    co_await resumeOn(*link->mainQueue);
    if (!live(weak)) {
        connection->cancel();
        co_return std::nullopt;
    }
    if (!sent) {
        connection->cancel();
        co_return sent.error();
    }
    // The daemon announces every device already attached right after "Listen".
    for (;;) {
        auto message = co_await UsbmuxClient::readMessage(connection, *link->queue);
        co_await resumeOn(*link->mainQueue);
        self = live(weak);
        if (!self || !message) {
            connection->cancel();
            if (!self) {
                co_return std::nullopt;
            }
            co_return message.error();
        }
        self->handle(message->get());
        self.reset();
    }
}

Task<void> UsbmuxWatcherLoop::watch(std::weak_ptr<State> weak, std::shared_ptr<const Link> link)
{
    while (live(weak)) {
        auto failure = co_await listenOnce(weak, link);
        auto self = live(weak);
        if (!failure || !self) {
            co_return;
        }
        self->listening.reset();
        Log::write("usbmux watcher: " + failure->description() + " — retrying in 3s");
        if (!self->devices.empty()) {
            self->devices.clear();
            self->report();
        }
        self.reset();
        co_await sleepFor(*link->mainQueue, UsbmuxDeviceWatcher::retryDelay);
    }
}

// Runs on the main queue; the watcher does not wait for it. Failures are silent: the device keeps
// its empty name.
Task<void> UsbmuxWatcherLoop::lookUpName(std::weak_ptr<State> weak, std::int64_t number)
{
    auto self = live(weak);
    if (!self) {
        co_return;
    }
    const std::shared_ptr<const Link> link = self->link;
    self.reset();
    auto name = co_await link->client.deviceName(number, *link->queue);
    co_await resumeOn(*link->mainQueue);
    self = live(weak);
    if (!self || !name) {
        co_return;
    }
    // The entry may have been replaced by a re-attach under the same number: the name is the new
    // entry's then (same number, same device as far as the daemon can tell).
    auto entry = self->devices.find(number);
    if (entry == self->devices.end()) {
        co_return;
    }
    entry->second.name = std::move(*name);
    self->report();
}

void UsbmuxDeviceWatcher::State::handle(PlistNode message)
{
    auto event = Usbmux::listenEventOf(message);
    if (!event) {
        return; // the daemon's Result for "Listen", among others
    }
    if (event->kind == Usbmux::ListenEvent::Kind::attached) {
        if (!event->device) {
            return; // attached over the network, or incomplete
        }
        Log::write("usbmux attached: " + event->device->udid);
        devices[event->number] = std::move(*event->device);
        report();
        spawn(*link->mainQueue, UsbmuxWatcherLoop::lookUpName(weak_from_this(), event->number));
        return;
    }
    auto entry = devices.find(event->number);
    if (entry == devices.end()) {
        return;
    }
    Log::write("usbmux detached: " + entry->second.udid);
    devices.erase(entry);
    report();
}

UsbmuxDeviceWatcher::UsbmuxDeviceWatcher(std::shared_ptr<Queue> mainQueue, std::shared_ptr<Queue> queue,
                                         std::shared_ptr<ConnectionFactory> factory, std::string socketPath,
                                         ChangeHandler onChange)
    : state(std::make_shared<State>())
{
    UsbmuxClient client(*factory, std::move(socketPath));
    state->link = std::make_shared<const Link>(Link{mainQueue, std::move(queue), std::move(factory), std::move(client)});
    state->onChange = std::move(onChange);
    spawn(*mainQueue, UsbmuxWatcherLoop::watch(state, state->link));
}

UsbmuxDeviceWatcher::~UsbmuxDeviceWatcher() { stop(); }

void UsbmuxDeviceWatcher::stop()
{
    if (state->stopped) {
        return;
    }
    state->stopped = true;
    if (auto connection = std::exchange(state->listening, nullptr)) {
        connection->cancel();
    }
}

std::vector<UsbmuxDevice> UsbmuxDeviceWatcher::devices() const { return state->sorted(); }

} // namespace tarn
