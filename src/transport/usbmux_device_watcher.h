#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/connection.h"
#include "transport/usbmux_types.h"

namespace tarn {

class Queue;

// Follows the devices attached by cable: one listening connection to the usbmuxd daemon, its
// attach and detach events, each new device's name looked up in the background, and the whole
// list, sorted by UDID, handed to `onChange` after every change. When the daemon is unreachable or
// the connection breaks, the list is emptied (and reported, if it was not empty already) and the
// watcher listens again 3 s later, without limit.
//
// Threads: the watcher lives on `mainQueue`: make it, stop it and destroy it there (or while
// nothing runs on that queue). The loop, the message handling, the name lookups' results and every
// `onChange` call run there too. `queue` (labelled "usbmux.watcher") only carries the events of the
// watcher's connections. The 3 s wait goes through `mainQueue`'s own clock, so it runs in virtual
// time under the test harness.
class UsbmuxDeviceWatcher {
public:
    using ChangeHandler = std::function<void(std::vector<UsbmuxDevice>)>;

    static constexpr std::chrono::seconds retryDelay{3};

    // Starts the watch loop as work on `mainQueue`. `socketPath` is the daemon's socket, normally
    // Usbmux::socketPath().
    UsbmuxDeviceWatcher(std::shared_ptr<Queue> mainQueue, std::shared_ptr<Queue> queue,
                        std::shared_ptr<ConnectionFactory> factory, std::string socketPath, ChangeHandler onChange);
    // Stops the watcher (see stop()).
    ~UsbmuxDeviceWatcher();
    UsbmuxDeviceWatcher(const UsbmuxDeviceWatcher&) = delete;
    UsbmuxDeviceWatcher& operator=(const UsbmuxDeviceWatcher&) = delete;

    // The application keeps its watcher until the process ends; tools and tests end theirs here.
    // Closes the listening connection; the loop and any name lookup still under way end at their
    // next await without touching the list or calling `onChange` again.
    void stop();

    // The attached devices as `onChange` last received them.
    std::vector<UsbmuxDevice> devices() const;

private:
    struct State;
    friend struct UsbmuxWatcherLoop;
    std::shared_ptr<State> state;
};

} // namespace tarn
