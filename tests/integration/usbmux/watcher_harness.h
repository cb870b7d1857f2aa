#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/net/asio_connection.h"
#include "platform/linux/process_signals.h"
#include "runtime/serial_queue.h"
#include "support/log_capture.h"
#include "transport/usbmux_device_watcher.h"

namespace tarn::test {

// A UsbmuxDeviceWatcher on real queues and connections, with what it reports and logs recorded
// for the test thread to wait on. The "main" queue is a serial queue of its own here; the watcher
// is made and destroyed as its work.
class WatcherHarness {
public:
    using List = std::vector<UsbmuxDevice>;

    WatcherHarness() { ignoreBrokenPipeSignal(); }
    ~WatcherHarness() { stopWatcher(); }

    void startWatcher(const std::string& socketPath)
    {
        onMain([&] {
            watcher = std::make_unique<UsbmuxDeviceWatcher>(mainQueue, watcherQueue, factory, socketPath, [this](List list) {
                std::lock_guard lock(mutex);
                lists.push_back(std::move(list));
                changed.notify_all();
            });
        });
    }
    void stopWatcher()
    {
        onMain([&] { watcher.reset(); });
    }

    // True once the last report is `expected`, within `limit`.
    bool waitForList(const List& expected, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return !lists.empty() && lists.back() == expected; });
    }
    std::vector<List> reports() const
    {
        std::lock_guard lock(mutex);
        return lists;
    }
    const LogCapture& log() const { return logCapture; }
    // The log lines (without their time stamps) that begin with `prefix`.
    std::vector<std::string> logged(std::string_view prefix) const { return logCapture.startingWith(prefix); }
    std::string transcript() const { return logCapture.transcript(); }

private:
    void onMain(const std::function<void()>& work)
    {
        std::promise<void> done;
        mainQueue->async([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    LogCapture logCapture; // first in, last out: the watcher logs until it is gone
    std::shared_ptr<Queue> mainQueue = makeSerialQueue("main");
    std::shared_ptr<Queue> watcherQueue = makeSerialQueue("usbmux.watcher");
    std::shared_ptr<AsioConnectionFactory> factory = std::make_shared<AsioConnectionFactory>();
    std::unique_ptr<UsbmuxDeviceWatcher> watcher; // main queue only

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<List> lists;
};

} // namespace tarn::test
