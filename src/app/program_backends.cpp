// The composition of the controller on the real backends, shared by tarn-display --headless and
// the application.
#include "app/program_backends.h"

#include "app/linux_session_factory.h"
#include "app/qt_test_pattern.h"
#include "diagnostics/log.h"
#include "platform/linux/avahi/avahi_service_discovery.h"
#include "platform/linux/net/asio_connection.h"
#include "platform/linux/web/browser_server.h"
#include "platform/linux/x11/randr_virtual_displays.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "transport/usbmux_codec.h"
#include "transport/usbmux_device_watcher.h"

namespace tarn::app {

namespace {

// The cable watcher on the daemon at Usbmux::socketPath() ($USBMUXD_SOCKET_ADDRESS overrides it).
auto usbWatcherFactory(std::shared_ptr<Queue> mainQueue)
{
    // Holds its own reference to the queue, so the controller can call this long after
    // usbWatcherFactory has returned. Each call builds a new watcher with its own serial queue and
    // connection factory, and asks for the socket path at that moment.
    return [mainQueue](UsbmuxDeviceWatcher::ChangeHandler onChange) {
        return std::make_unique<UsbmuxDeviceWatcher>(mainQueue, makeSerialQueue("usbmux.watcher"),
                                                     std::make_shared<AsioConnectionFactory>(), Usbmux::socketPath(),
                                                     std::move(onChange));
    };
}

} // namespace

// Tries twice: first with the secret store, then with the same settings but without it. The result
// is nullopt only when the second try fails as well, so a caller that gets an environment may
// still have one without a secret store.
std::optional<LinuxSenderEnvironment> makeSenderEnvironment(const std::string& who,
                                                            const std::shared_ptr<Queue>& mainQueue,
                                                            const std::shared_ptr<ServiceDiscovery>& discovery)
{
    // The resolver is taken from `discovery` here, so makeDiscovery has to run first; a null
    // `discovery` simply leaves the sessions without a resolver.
    LinuxSenderSettings settings{.mainQueue = mainQueue,
                                 .programName = "tarn-display",
                                 .secretStore = true,
                                 .serviceResolver = discovery ? discovery->resolver() : nullptr,
                                 .browserPages = makeBrowserServer(mainQueue)};
    // The diagnostic pattern on extend screens, drawn by Qt: the windows are made the first time a
    // display shows it, so the preference "testPattern" counts as it stands when each display is built.
    settings.makeTestPattern = [] {
        // In a process with no Qt application, this call starts one on its own thread, and it
        // yields null when DISPLAY is empty. The shared clock is passed because the pattern keeps
        // a reference to it.
        return makeQtTestPattern([](std::uint32_t id) { return monitorNameOf(id); }, SystemClock::shared());
    };
    auto made = makeLinuxSenderEnvironment(settings);
    if (made) {
        return std::move(*made);
    }
    // Reached on any failure of the first try, whatever its cause; the log line carries the
    // reason.
    Log::write(who + ": " + made.error() + "; Wi-Fi receivers cannot be paired or reached");
    settings.secretStore = false;
    auto plain = makeLinuxSenderEnvironment(settings);
    return plain ? std::optional(std::move(*plain)) : std::nullopt;
}

std::shared_ptr<ServiceDiscovery> makeDiscovery(const std::string& who)
{
    auto discovery = makeAvahiServiceDiscovery();
    if (!discovery) {
        Log::write(who + ": no DNS-SD browsing (" + discovery.error() + ")");
        // Null is a usable answer: makeSenderEnvironment and makeController both accept it.
        return nullptr;
    }
    return std::shared_ptr<ServiceDiscovery>(std::move(*discovery));
}

// The session factory made here keeps a reference to `environment`, not a copy, so `environment`
// must outlive the controller and every session.
std::shared_ptr<SenderController> makeController(const std::shared_ptr<Queue>& mainQueue,
                                                 LinuxSenderEnvironment& environment,
                                                 const std::shared_ptr<ServiceDiscovery>& discovery,
                                                 std::shared_ptr<PreferencesStore> preferences, bool browserForRun)
{
    return SenderController::make({.mainQueue = mainQueue,
                                   .clock = &SystemClock::shared(),
                                   .preferences = std::move(preferences),
                                   .sessions = std::make_shared<LinuxSessionFactory>(environment),
                                   .discovery = discovery,
                                   .makeUsbWatcher = usbWatcherFactory(mainQueue),
                                   .secretStore = environment.secretStore(),
                                   .browserReceivers = environment.browserPages(),
                                   .browserReceiversForRun = browserForRun});
}

} // namespace tarn::app
