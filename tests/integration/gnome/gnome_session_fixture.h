#pragma once

// What the GNOME session tests share: one headless desktop for the whole binary, tarn-send and
// tarn-receiver started on it, and Mutter's monitors as the test sees them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/gnome/display_config.h"
#include "support/child_process.h"
#include "support/headless_mutter.h"
#include "support/temp_folder.h"

namespace tarn::test {

inline constexpr int monitorWidth = 1920;
inline constexpr int monitorHeight = 1080;

// The desktop every test of the binary runs on.
HeadlessMutter& desktop();

class GnomeSessionTest : public ::testing::Test {
protected:
    // A full-screen GTK window on the desktop, shown before this returns.
    std::unique_ptr<ChildProcess> showWindow(std::vector<std::string> arguments);
    ChildProcess receiver(std::vector<std::string> arguments);
    // tarn-send on the desktop (no DISPLAY), streaming to `peer` for `seconds`, with `more` options.
    std::unique_ptr<ChildProcess> sender(ChildProcess& peer, const std::string& seconds,
                                         std::vector<std::string> more = {});
    // Waits for both to end; the receiver's summary.
    nlohmann::json finish(ChildProcess& send, ChildProcess& peer);
    std::filesystem::path preferencesFile() const { return folder / "config" / "TarnDisplay" / "preferences.json"; }

    TempFolder temp{"tarn-gnome-session"};
    std::filesystem::path folder = temp.path();
    std::string transcripts;
};

// Mutter's monitors, as the test sees them from its own connection.
class MonitorWatch {
public:
    MonitorWatch();

    // The first state that `match` accepts, read after each change, up to `limit`.
    std::optional<gnome::MutterDisplayState> await(const std::function<bool(const gnome::MutterDisplayState&)>& match,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    std::shared_ptr<gnome::DisplayConfig> config;
    std::unique_ptr<gnome::SignalSubscription> subscription;
    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
};

// The monitor of `state` that is not the desktop's own, if there is one.
const gnome::MutterMonitor* addedMonitor(const gnome::MutterDisplayState& state);

} // namespace tarn::test
