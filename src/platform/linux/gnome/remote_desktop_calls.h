#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::gnome {

// Evdev codes of the pointer buttons (linux/input-event-codes.h).
namespace EvdevButton {
inline constexpr int left = 0x110;
inline constexpr int right = 0x111;
inline constexpr int middle = 0x112;
inline constexpr int side = 0x113;
inline constexpr int extra = 0x114;
} // namespace EvdevButton

// The axes of a discrete scroll step.
enum class ScrollAxis : std::uint32_t { vertical = 0, horizontal = 1 };

// The calls remote input makes on one RemoteDesktop session of the compositor, and the clipboard
// signals it hears from that session. Every call is sent at once, without waiting for the
// compositor, in the order made, on the connection that made the session. Calls are made from
// one thread at a time; the callbacks run on some other thread (the bus's), each exactly once.
class RemoteDesktopCalls {
public:
    struct Listener {
        // The clipboard's owner changed: what it offers, and whether it is this session.
        std::function<void(std::vector<std::string> mimeTypes, bool sessionIsOwner)> ownerChanged;
        // Someone pastes what this session offers: answer with writeSelection(serial, …).
        std::function<void(std::string mimeType, std::uint32_t serial)> transfer;
    };

    virtual ~RemoteDesktopCalls() = default;

    // Set once, before enableClipboard.
    virtual void listen(Listener listener) = 0;

    // `x`, `y` in the pixels of the ScreenCast stream `stream`. `handled` runs once the
    // compositor has taken the motion (or refused it).
    virtual void pointerMotionAbsolute(const std::string& stream, double x, double y, std::function<void()> handled) = 0;
    virtual void pointerButton(int evdevCode, bool pressed) = 0;
    virtual void pointerAxisDiscrete(ScrollAxis axis, int steps) = 0;
    // A touchpad's scroll by `dx`, `dy` logical pixels (positive: towards the end of the content,
    // right and down); `finish` ends the gesture, after which a client may scroll on by itself.
    virtual void pointerAxis(double dx, double dy, bool finish) = 0;
    // `handled`, when given, runs once the compositor has taken the key (or refused it).
    virtual void keyboardKeysym(std::uint32_t keysym, bool pressed, std::function<void()> handled) = 0;
    virtual void keyboardKeycode(std::uint32_t evdevCode, bool pressed, std::function<void()> handled) = 0;

    virtual void enableClipboard() = 0;
    // Offers `mimeTypes` as the clipboard's content; no types clears the offer. `done` tells
    // whether the compositor took it.
    virtual void setSelection(std::vector<std::string> mimeTypes, std::function<void(bool taken)> done) = 0;
    // The clipboard's content as `mimeType`, at most `limit` bytes; nothing when it cannot be
    // read in full.
    virtual void readSelection(std::string mimeType, std::size_t limit,
                               std::function<void(std::optional<std::string> content)> done) = 0;
    // Answers a transfer with `content`, or refuses it; `done` runs once it is written or refused.
    virtual void writeSelection(std::uint32_t serial, std::optional<std::string> content,
                                std::function<void()> done) = 0;
};

} // namespace tarn::gnome
