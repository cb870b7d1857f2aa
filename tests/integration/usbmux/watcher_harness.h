#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/log.h"
#include "platform/linux/net/asio_connection.h"
#include "platform/linux/process_signals.h"
#include "runtime/serial_queue.h"
#include "transport/usbmux_device_watcher.h"

namespace tarn::test {

// A UsbmuxDeviceWatcher on real queues and connections, with what it reports and logs recorded
// for the test thread to wait on. The "main" queue is a serial queue of its own here; the watcher
// is made and destroyed as its work.
class WatcherHarness {
public:
    using List = std::vector<UsbmuxDevice>;

    WatcherHarness()
    {
        ignoreBrokenPipeSignal();
        Log::configure({.directory = std::filesystem::temp_directory_path() / "tarn-watcher-integration",
                        .output = [this](std::string_view line) {
                            std::lock_guard lock(mutex);
                            logLines.emplace_back(line);
                            changed.notify_all();
                        }});
    }
    ~WatcherHarness()
    {
        stopWatcher();
        Log::drain();
        Log::reset();
    }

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

    // True once `match` holds for what was recorded, within `limit`.
    bool waitFor(const std::function<bool(const std::vector<List>&, const std::vector<std::string>&)>& match,
                 std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return match(lists, logLines); });
    }
    bool waitForList(const List& expected, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return waitFor([&](const std::vector<List>& seen, const auto&) { return !seen.empty() && seen.back() == expected; }, limit);
    }
    std::vector<List> reports() const
    {
        std::lock_guard lock(mutex);
        return lists;
    }
    // The log lines (without their time stamps) that begin with `prefix`.
    std::vector<std::string> logged(std::string_view prefix) const
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const auto& line : logLines) {
            const auto text = textOf(line);
            if (text.starts_with(prefix)) {
                found.emplace_back(text);
            }
        }
        return found;
    }
    std::string transcript() const
    {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& line : logLines) {
            all += line;
        }
        return all;
    }

    static std::string_view textOf(std::string_view line)
    {
        const auto open = line.find("] ");
        std::string_view text = open == std::string_view::npos ? line : line.substr(open + 2);
        while (!text.empty() && text.back() == '\n') {
            text.remove_suffix(1);
        }
        return text;
    }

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

    std::shared_ptr<Queue> mainQueue = makeSerialQueue("main");
    std::shared_ptr<Queue> watcherQueue = makeSerialQueue("usbmux.watcher");
    std::shared_ptr<AsioConnectionFactory> factory = std::make_shared<AsioConnectionFactory>();
    std::unique_ptr<UsbmuxDeviceWatcher> watcher; // main queue only

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<List> lists;
    std::vector<std::string> logLines;
};

} // namespace tarn::test
