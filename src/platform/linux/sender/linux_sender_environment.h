#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/browser_receivers.h"
#include "platform/preferences_store.h"
#include "platform/secret_store.h"
#include "platform/service_discovery.h"
#include "platform/test_pattern_windows.h"
#include "platform/wireless_keys.h"
#include "protocol/capture_mode.h"
#include "protocol/sender_transport.h"
#include "protocol/stream_quality.h"
#include "runtime/queue.h"
#include "session/sender.h"

namespace tarn {

struct GnomeBackends;

// What a Linux program asks of its sessions' environment.
struct LinuxSenderSettings {
    // Runs the sessions' callbacks. Required.
    std::shared_ptr<Queue> mainQueue;
    // Begins the log line that names the backends ("tarn-send").
    std::string programName;
    // Keep pairing codes that arrive over the cable in the user's secret store (the Secret
    // Service, else a private file), and make Wi-Fi keys from the codes kept there.
    bool secretStore = false;
    // Wi-Fi keys the program brings itself (a key given on its command line). They win over the
    // secret store's.
    std::shared_ptr<WirelessKeys> wirelessKeys;
    // Resolves the DNS-SD services the sessions dial. Null: the Avahi daemon's, connected at the
    // first resolve.
    std::shared_ptr<ServiceResolver> serviceResolver;
    // The server of browser receivers, when the program runs one.
    std::shared_ptr<BrowserReceivers> browserPages;
    // The program's test pattern windows, when it has them, or how to make them when a display
    // first shows the pattern: extend sessions show it on their display when the preference
    // "testPattern" is true as each display is built, or always with showTestPattern.
    std::shared_ptr<TestPatternWindows> testPattern;
    std::function<std::shared_ptr<TestPatternWindows>()> makeTestPattern;
    bool showTestPattern = false;
};

// A session made by LinuxSenderEnvironment and the serial queue it runs on, "sender.video".
// Held by the program on its main thread.
struct LinuxSession {
    std::shared_ptr<Sender> sender;
    std::shared_ptr<Queue> queue;

    // Ends the session. `tornDown` runs on the session's queue once the teardown has run there
    // (input released, media stopped, connection closed), also when the owner lets go of the
    // session at once.
    void stop(std::function<void()> tornDown) const;
    // Ends the session and blocks until its teardown has run. Not on the session's queue, which
    // would wait for itself.
    void stopAndWait() const;
};

// The real Linux backends behind the sessions of one program: Asio and OpenSSL connections, the
// usbmuxd daemon at Usbmux::socketPath(), screen access and capture (in a Wayland session through
// Mutter's screen casts on GNOME and nothing elsewhere; otherwise X11 capture of the display in
// $DISPLAY), the x264 encoder, the user's preferences "pixfmt", "lowlatency" and "localCursor",
// DNS-SD services resolved through the Avahi daemon, and, when asked for, the secret store. Every session made from it shares these and gets a
// serial queue of its own. Used on the main thread.
//
// The program ignores SIGPIPE (ignoreBrokenPipeSignal) before its first session: a write to a
// connection the peer has closed must fail, not end the process.
class LinuxSenderEnvironment {
public:
    // A session, not started yet; the owner sets its callbacks, then starts it. The first one
    // logs which backends the sessions run on.
    LinuxSession makeSender(SenderTransport transport, std::string endpointName, CaptureMode mode,
                            StreamQuality quality, std::uint32_t displaySerial, bool awaitingWake);

    // The user's secret store when the settings asked for it, else null.
    const std::shared_ptr<SecretStore>& secretStore() const { return store; }
    // The server of browser receivers the sessions wait on, when the settings gave one.
    const std::shared_ptr<BrowserReceivers>& browserPages() const { return environment.browserPages; }

private:
    friend tl::expected<LinuxSenderEnvironment, std::string> makeLinuxSenderEnvironment(LinuxSenderSettings settings);
    LinuxSenderEnvironment() = default;
    // In a Wayland session: GNOME's backends where Mutter runs, else no capture.
    static void chooseWaylandBackends(LinuxSenderEnvironment& made, const LinuxSenderSettings& settings,
                                      const std::shared_ptr<PreferencesStore>& preferences);

    SenderEnvironment environment; // copied into every session
    std::shared_ptr<SecretStore> store;
    std::shared_ptr<GnomeBackends> gnome; // on GNOME on Wayland: the bus connection the sessions' captures share
    std::string backendsLine;
    bool backendsLogged = false;
};

// Chooses and makes the backends. Fails only when the settings ask for the secret store and
// there is none: "no secret store: " and why. A Wayland session (XDG_SESSION_TYPE=wayland or
// WAYLAND_DISPLAY set) never uses X11, even with DISPLAY set: with Mutter's ScreenCast on the
// session bus it gets the GNOME backends, else no capture. Without usable capture the sessions
// still run, without video (they wait for the screen-recording permission).
tl::expected<LinuxSenderEnvironment, std::string> makeLinuxSenderEnvironment(LinuxSenderSettings settings);

} // namespace tarn
