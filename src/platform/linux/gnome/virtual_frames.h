#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gnome/mutter_session.h"
#include "platform/linux/pipewire/pipewire_stream.h"

namespace tarn::gnome {

// The frames of a virtual monitor's own screen cast, for the capture that streams the monitor.
// Mutter sends them on that stream only (a second screen cast of a virtual monitor stays silent
// while nothing changes on it), so the stream that keeps the monitor alive is also the one a
// capture reads. Until a capture attaches, the newest picture is held, so that the capture starts
// with it. Thread-safe; the handlers run on the stream's PipeWire thread.
class VirtualFrames {
public:
    // Once, before the stream connects: the session whose screen cast this is.
    void setSession(std::shared_ptr<MutterSession> session) { mutterSession = std::move(session); }
    // The monitor is gone (its session closed, Mutter left): the attached capture hears it as its end.
    void end(std::string why);

    // For the stream: what its handlers forward here.
    pipewire::StreamHandlers streamHandlers(const std::shared_ptr<VirtualFrames>& self);
    void setReader(pipewire::PipeWireStream* stream);

    // For the capture: takes the frames (and the held picture, soon) until detach().
    void attach(pipewire::StreamHandlers handlers);
    void detach();
    void wake();
    void wakeAfter(std::chrono::nanoseconds delay);

    const std::shared_ptr<MutterSession>& session() const { return mutterSession; }

private:
    std::shared_ptr<MutterSession> mutterSession;
    std::mutex mutex;
    pipewire::PipeWireStream* reader = nullptr;
    pipewire::StreamHandlers sink;
    std::optional<std::string> endedWhy;
};

// The virtual monitors that exist now, by display, for the capture service. Thread-safe.
class VirtualMonitors {
public:
    void add(std::uint32_t displayID, const std::shared_ptr<VirtualFrames>& frames);
    void remove(std::uint32_t displayID);
    std::shared_ptr<VirtualFrames> find(std::uint32_t displayID) const;

private:
    mutable std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::weak_ptr<VirtualFrames>>> monitors;
};

} // namespace tarn::gnome
