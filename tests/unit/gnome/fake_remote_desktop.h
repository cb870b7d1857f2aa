#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gnome/remote_desktop_calls.h"

namespace tarn::gnome::test {

// A RemoteDesktop session as the compositor plays it, with one focused text field and the
// clipboard: records every call as a line, types the keysyms of characters into the field, pastes what the
// session offers when Control+V is pressed, and serves the clipboard's owner. Callbacks run at
// once, on the caller's thread.
class FakeRemoteDesktop final : public RemoteDesktopCalls {
public:
    // The clipboard: who owns it and what it holds by type.
    struct Owner {
        std::string name; // "session" when the session owns it
        std::map<std::string, std::string> content;
    };

    void listen(Listener given) override { listener = std::move(given); }
    void pointerMotionAbsolute(const std::string& stream, double x, double y, std::function<void()> handled) override;
    void pointerButton(int evdevCode, bool pressed) override;
    void pointerAxisDiscrete(ScrollAxis axis, int steps) override;
    void pointerAxis(double dx, double dy, bool finish) override;
    void keyboardKeysym(std::uint32_t keysym, bool pressed, std::function<void()> handled) override;
    void keyboardKeycode(std::uint32_t evdevCode, bool pressed, std::function<void()> handled) override;
    void enableClipboard() override;
    void setSelection(std::vector<std::string> mimeTypes, std::function<void(bool)> done) override;
    void readSelection(std::string mimeType, std::size_t limit,
                       std::function<void(std::optional<std::string>)> done) override;
    void writeSelection(std::uint32_t serial, std::optional<std::string> content, std::function<void()> done) override;

    // Another client copies.
    void copyByApp(std::string name, std::map<std::string, std::string> content);
    // Asks the session for its offer as `mimeType` (a paste elsewhere); the answer lands in
    // `lastRead`.
    void readSessionOffer(const std::string& mimeType);

    // Every call, one line each, e.g. "motion /s 10 20", "button 0x110 down", "keysym 0x61 down".
    std::vector<std::string> calls;
    // What the focused field received.
    std::u32string field;
    std::optional<Owner> owner;
    std::optional<std::string> lastRead;
    // Whether a client reads the clipboard on Control+V (no focused field otherwise).
    bool fieldFocused = true;
    // Whether the compositor reads each new offer for itself, before answering SetSelection,
    // and once more just after.
    bool compositorReadsOffers = true;
    bool compositorReadsLate = false;
    // Whether news of an earlier copy by another client reaches the session as it offers.
    bool staleCopyOnOffer = false;
    // Reads of a type that fail before one succeeds, as reads of a busy owner that miss their
    // time limit.
    std::map<std::string, int> failingReads;
    // Whether motions wait in `unhandledMotions` until the test lets the compositor take them.
    bool holdMotions = false;
    std::vector<std::function<void()>> unhandledMotions;

private:
    void transfer(const std::string& mimeType, std::string purpose);

    Listener listener;
    std::vector<std::string> sessionTypes;
    bool controlDown = false;
    std::uint32_t nextSerial = 1;
    std::map<std::uint32_t, std::string> purposes; // serial → "paste", "read", "compositor"
};

} // namespace tarn::gnome::test
