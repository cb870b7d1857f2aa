#include "platform/linux/sender/linux_sender_environment.h"

#include <cstdlib>
#include <future>
#include <utility>

#include "diagnostics/log.h"
#include "input/input_injector.h"
#include "media/capture_pipeline.h"
#include "media/test_pattern_on_demand.h"
#include "platform/linux/avahi/avahi_service_discovery.h"
#include "platform/linux/atspi/atspi_focused_input.h"
#include "platform/linux/gnome/gnome_backends.h"
#include "platform/linux/gnome/remote_desktop_session_input.h"
#include "platform/linux/net/asio_connection.h"
#include "platform/linux/permissions/linux_permission_checks.h"
#include "platform/linux/preferences.h"
#include "platform/linux/secret/linux_secret_store.h"
#include "platform/linux/x11/randr_virtual_displays.h"
#include "platform/linux/x11/x11_capture.h"
#include "platform/linux/x11/x11_screen_access.h"
#include "platform/linux/x11/xfixes_cursor_source.h"
#include "platform/linux/x11/xtest_input_events.h"
#include "platform/linux/x264/x264_encoder.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "transport/stored_wireless_keys.h"
#include "transport/usbmux_codec.h"
#include "transport/usbmuxd_dialer.h"

namespace tarn {

namespace {

// Each captured display gets an injector of its own over the program's one XTest connection.
std::function<std::shared_ptr<RemoteInputSink>(std::uint32_t)> injectorFactory(std::shared_ptr<InputEvents> input)
{
    return [input = std::move(input)](std::uint32_t displayID) -> std::shared_ptr<RemoteInputSink> {
        return std::make_shared<InputInjector>(input, displayID);
    };
}

// Remote input through XTest on the display in $DISPLAY, posted from a queue of its own; null
// (and said once in the log) when the display has no XTest.
std::shared_ptr<InputEvents> makeX11Input()
{
    auto made = makeXTestInputEvents({}, makeSerialQueue("input.x11"), SystemClock::shared());
    if (!made) {
        Log::write("remote input is off: " + made.error());
        return nullptr;
    }
    InputInjector::promptForAccessibility(**made);
    return std::move(*made);
}

// Capture through `capture` (X11's or GNOME's), encoding with x264, the diagnostic preferences
// "pixfmt" and "lowlatency" as the application reads them, "testPattern" as each virtual display is
// built, the virtual displays' remembered places, and remote input through `input`.
MediaPipelineFactory makeX11MediaFactory(std::shared_ptr<CaptureService> capture,
                                         std::shared_ptr<ScreenAccess> screenAccess,
                                         std::shared_ptr<PreferencesStore> preferences, std::shared_ptr<InputEvents> input,
                                         std::shared_ptr<VirtualDisplayFactory> virtualDisplays = nullptr,
                                         std::shared_ptr<TestPatternWindows> testPattern = nullptr,
                                         bool showTestPattern = false)
{
    return [capture = std::move(capture), screenAccess = std::move(screenAccess), pixfmt = preferences->text("pixfmt"),
            lowLatency = preferences->boolean("lowlatency"), input = std::move(input),
            virtualDisplays = std::move(virtualDisplays), testPattern = std::move(testPattern),
            showPattern = testPatternSwitch(preferences, showTestPattern),
            preferences](std::weak_ptr<MediaPipelineOwner> owner, std::shared_ptr<Queue> queue, CaptureMode mode,
                         StreamQuality quality, bool localCursor) {
        CapturePipelineEnvironment media{
            .capture = capture,
            .makeEncoder = [](const EncoderSettings& settings, EncodeOutputHandler output) {
                return makeX264Encoder(settings, {.output = std::move(output)});
            },
            .screenAccess = screenAccess,
            .accessibilityTrusted = input ? std::function<bool()>([input] { return input->trusted(); }) : nullptr,
            .virtualDisplays = virtualDisplays,
            .makeInputInjector = input ? injectorFactory(input) : nullptr,
            .pixelFormatPreference = [pixfmt] { return pixfmt; },
            .lowLatencyPreference = lowLatency,
            .preferences = preferences,
            .testPatternPreference = showPattern,
            .testPattern = testPattern,
        };
        return std::shared_ptr<MediaPipeline>(CapturePipeline::make(
            {std::move(owner), std::move(queue), mode, quality, localCursor}, std::move(media)));
    };
}

// The pointer sent beside the video; null (and said once in the log) without XFixes.
std::shared_ptr<CursorSource> makeX11CursorSource()
{
    auto made = makeXFixesCursorSource();
    if (!made) {
        Log::write("the cursor is not sent: " + made.error());
        return nullptr;
    }
    return std::move(*made);
}

// The cable dialler through the usbmuxd daemon. It dials with `connections` by reference, so it
// keeps them alive.
std::shared_ptr<UsbmuxDialer> makeUsbmuxdDialer(std::shared_ptr<ConnectionFactory> connections)
{
    struct Owner {
        explicit Owner(std::shared_ptr<ConnectionFactory> factory)
            : connections(std::move(factory)), dialer(*connections, Usbmux::socketPath())
        {
        }
        std::shared_ptr<ConnectionFactory> connections;
        UsbmuxdDialer dialer;
    };
    auto owner = std::make_shared<Owner>(std::move(connections));
    return std::shared_ptr<UsbmuxDialer>(owner, &owner->dialer);
}

// The sessions' Wi-Fi keys: the program's own, else the secret store's, else none.
std::shared_ptr<WirelessKeys> wirelessKeysOf(const LinuxSenderSettings& settings,
                                             const std::shared_ptr<SecretStore>& store)
{
    if (settings.wirelessKeys) {
        return settings.wirelessKeys;
    }
    if (store) {
        return std::make_shared<StoredWirelessKeys>(store);
    }
    return nullptr;
}

// Virtual displays through RandR on the display in $DISPLAY, with what senders that died left there
// removed first; null when the display has no RandR 1.5.
std::shared_ptr<VirtualDisplayFactory> makeLinuxVirtualDisplays()
{
    auto made = makeRandrVirtualDisplays();
    if (!made) {
        return nullptr;
    }
    for (const std::string& name : made->removedLeftovers) {
        Log::write("removed " + name + ", which a sender that has ended left on the display");
    }
    return made->factory;
}

// A session type where capture is not possible: nothing may be recorded.
class NoScreenAccess final : public ScreenAccess {
public:
    bool preflightScreenCapture() override { return false; }
};

// Remote input on GNOME through each capture's remote desktop session; null (and said once in the
// log) without the keyboard layouts to type with.
std::shared_ptr<InputEvents> makeGnomeInput(const GnomeBackends& gnome)
{
    auto layouts = gnome::makeGnomeKeyboardLayouts();
    if (!layouts) {
        Log::write("remote input is off: " + layouts.error());
        return nullptr;
    }
    return gnome::makeCaptureInputEvents(gnome.sessions, gnome.displays, std::move(*layouts));
}

bool inWaylandSession() { return isWaylandSession(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY")); }

} // namespace

void LinuxSession::stop(std::function<void()> tornDown) const
{
    // stop() queues the teardown on the session's queue (or runs it at once when called there),
    // so work queued after it runs after the teardown. The notice holds the queue: an owner that
    // lets go of the session at once must still hear of the teardown, and a queue that goes away
    // drops the work it has not run yet.
    sender->stop();
    queue->async([queue = queue, tornDown = std::move(tornDown)] { tornDown(); });
}

void LinuxSession::stopAndWait() const
{
    std::promise<void> tornDown;
    stop([&tornDown] { tornDown.set_value(); });
    tornDown.get_future().wait();
}

LinuxSession LinuxSenderEnvironment::makeSender(SenderTransport transport, std::string endpointName,
                                                CaptureMode mode, StreamQuality quality,
                                                std::uint32_t displaySerial, bool awaitingWake)
{
    if (!backendsLogged) {
        Log::write(backendsLine);
        backendsLogged = true;
    }
    // The session asks for its queue once, while it is being made; keep it for the teardown.
    std::shared_ptr<Queue> queue;
    SenderEnvironment forSession = environment;
    forSession.makeQueue = [&queue, makeQueue = environment.makeQueue](std::string label) {
        queue = makeQueue(std::move(label));
        return queue;
    };
    auto sender = Sender::make(std::move(transport), std::move(endpointName), mode, quality, displaySerial,
                               awaitingWake, std::move(forSession));
    return {std::move(sender), std::move(queue)};
}

tl::expected<LinuxSenderEnvironment, std::string> makeLinuxSenderEnvironment(LinuxSenderSettings settings)
{
    LinuxSenderEnvironment made;
    auto connections = std::make_shared<AsioConnectionFactory>();
    made.environment = SenderEnvironment{
        .mainQueue = std::move(settings.mainQueue),
        .clock = &SystemClock::shared(),
        .makeQueue = [](std::string label) { return makeSerialQueue(std::move(label)); },
        .connections = connections,
        // $USBMUXD_SOCKET_ADDRESS=UNIX:/path overrides the daemon's socket.
        .usbmux = makeUsbmuxdDialer(connections),
        // Whether a tap landed in a text field: AT-SPI, asked on a queue of its own. Native Wayland
        // windows do not know where they are on the desktop, nor do their elements.
        .focusedInput = makeAtspiFocusedInput(SystemClock::shared(),
                                              inWaylandSession() ? ExtentsPlace::desktopWhereKnown : ExtentsPlace::desktop),
        .probeQueue = makeSerialQueue("focus.probe"),
    };
    if (!inWaylandSession()) {
        // The X display named by $DISPLAY; without one there is no screen to capture.
        made.environment.screenAccess = makeX11ScreenAccess();
    }
    if (settings.secretStore) {
        auto store = makeLinuxSecretStore();
        if (!store) {
            return tl::make_unexpected("no secret store: " + store.error());
        }
        made.store = std::move(*store);
    }
    made.environment.wirelessKeys = wirelessKeysOf(settings, made.store);
    made.environment.browserPages = settings.browserPages;
    made.environment.serviceResolver =
        settings.serviceResolver ? settings.serviceResolver : makeAvahiResolverOnDemand();

    auto preferences = std::make_shared<FilePreferencesStore>();
    made.environment.localCursorPreference = preferences->boolean("localCursor");
    if (inWaylandSession()) {
        // X11 backends would see XWayland's root alone, which holds no native window: never use them here.
        LinuxSenderEnvironment::chooseWaylandBackends(made, settings, preferences);
        return made;
    }
    if (auto capture = makeX11CaptureService()) {
        made.environment.cursorSource = makeX11CursorSource();
        auto virtualDisplays = makeLinuxVirtualDisplays();
        made.environment.makeMedia =
            makeX11MediaFactory(std::move(*capture), made.environment.screenAccess, preferences, makeX11Input(),
                                virtualDisplays,
                                std::make_shared<TestPatternOnDemand>(settings.testPattern, settings.makeTestPattern),
                                settings.showTestPattern);
        made.backendsLine = settings.programName + ": Asio connections, usbmuxd, X11 capture, x264 encoder" +
                            (virtualDisplays ? ", RandR virtual displays" : "");
    } else {
        // Without a display the sessions still run; they wait for the screen-recording permission.
        made.backendsLine =
            settings.programName + ": no X11 capture (" + capture.error() + "); the session runs without video";
    }
    return made;
}

void LinuxSenderEnvironment::chooseWaylandBackends(LinuxSenderEnvironment& made, const LinuxSenderSettings& settings,
                                                   const std::shared_ptr<PreferencesStore>& preferences)
{
    auto gnome = makeGnomeBackends();
    if (!gnome) {
        // KDE, wlroots and other desktops record through the desktop portal, which asks the user: not yet.
        made.environment.screenAccess = std::make_shared<NoScreenAccess>();
        made.backendsLine = settings.programName + ": no capture: this Wayland desktop has no Mutter screen cast (" +
                            gnome.error() +
                            "); only GNOME on Wayland and X11 sessions are supported; the session runs without video";
        return;
    }
    made.environment.screenAccess = gnome->screenAccess;
    made.environment.cursorSource = gnome->cursor;
    made.environment.makeMedia =
        makeX11MediaFactory(gnome->capture, gnome->screenAccess, preferences, makeGnomeInput(*gnome),
                            gnome->virtualDisplays, settings.testPattern, settings.showTestPattern);
    made.backendsLine = settings.programName +
                        ": Asio connections, usbmuxd, GNOME on Wayland capture (Mutter screen casts through PipeWire), "
                        "cursor from the screen casts, Mutter virtual monitors, input through Mutter's remote desktop "
                        "sessions, x264 encoder";
    made.gnome = std::make_shared<GnomeBackends>(std::move(*gnome));
}

} // namespace tarn
