#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/gnome/mutter_session.h"

namespace tarn::gnome {

// The Mutter sessions of the running captures, by display: input on Wayland goes through the
// session (and the stream) that captures the display it lands on. Thread-safe.
class CaptureSessions {
public:
    void add(std::uint32_t displayID, const std::shared_ptr<MutterSession>& session)
    {
        std::lock_guard lock(mutex);
        running.push_back({displayID, session});
    }

    void remove(const MutterSession* session)
    {
        std::lock_guard lock(mutex);
        std::erase_if(running, [&](const Entry& entry) {
            const auto live = entry.session.lock();
            return !live || live.get() == session;
        });
    }

    // The newest running capture's session of the display; null when none captures it.
    std::shared_ptr<MutterSession> forDisplay(std::uint32_t displayID) const
    {
        std::lock_guard lock(mutex);
        for (auto entry = running.rbegin(); entry != running.rend(); ++entry) {
            if (entry->displayID == displayID) {
                if (auto session = entry->session.lock()) {
                    return session;
                }
            }
        }
        return nullptr;
    }

private:
    struct Entry {
        std::uint32_t displayID;
        std::weak_ptr<MutterSession> session;
    };

    mutable std::mutex mutex;
    std::vector<Entry> running;
};

} // namespace tarn::gnome
