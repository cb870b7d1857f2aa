#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "controller/connection_target.h"
#include "controller/controller_settings.h"
#include "controller/device_session.h"
#include "controller/session_sender.h"
#include "platform/browser_receivers.h"
#include "platform/preferences_store.h"
#include "platform/secret_store.h"
#include "platform/service_discovery.h"
#include "runtime/clock.h"
#include "runtime/queue.h"
#include "transport/usbmux_device_watcher.h"

namespace tarn {

// The wireless discovery texts of `wirelessStatus`.
inline constexpr std::string_view searchingStatus = "正在搜索同一 Wi-Fi 的设备";
inline constexpr std::string_view localNetworkStatus = "请连接同一 Wi-Fi，并在系统设置中允许 Tarn Display 访问本地网络";
inline constexpr std::string_view discoveryReadyStatus = "同一 Wi-Fi 的设备会自动出现在列表中";

// The pairing errors the pairing dialog shows.
namespace PairingErrors {
inline constexpr std::string_view incompleteCode = "请输入手机设置中的完整配对码";
inline constexpr std::string_view notSaved = "无法保存配对信息，请重试";
inline constexpr std::string_view targetChanged = "设备信息已变化，请重新搜索";
inline constexpr std::string_view codeMismatch = "配对码不匹配，请核对手机设置中的配对码";
} // namespace PairingErrors

// Shown for a cable device whose name is not known yet.
inline constexpr std::string_view unnamedDevice = "iPhone / iPad";

// The DNS-SD service type receivers announce.
inline constexpr std::string_view receiverServiceType = "_tarndisplay._tcp";

// Everything the controller works with. The composition root fills it once per program.
struct ControllerEnvironment {
    // Every entry point, callback, timer and handler runs here. Required.
    std::shared_ptr<Queue> mainQueue;
    // The launch window's deadline. Required; must outlive the controller.
    const Clock* clock = nullptr;
    // The program's preferences. Required.
    std::shared_ptr<PreferencesStore> preferences;
    // Makes every session. Required.
    std::shared_ptr<SessionFactory> sessions;
    // Null: no Wi-Fi discovery.
    std::shared_ptr<ServiceDiscovery> discovery;
    // Makes the USB device watcher with the controller's handler; null: no cables.
    std::function<std::unique_ptr<UsbmuxDeviceWatcher>(UsbmuxDeviceWatcher::ChangeHandler)> makeUsbWatcher;
    // Where pairing codes are kept under each receiver's install ID. Null: no receiver counts as
    // paired and no code can be kept.
    std::shared_ptr<SecretStore> secretStore;
    // Serves the receiver page to browsers. Null: no browser receivers.
    std::shared_ptr<BrowserReceivers> browserReceivers;
    // Serve browser receivers whatever the saved choice says, without changing it (--browser).
    bool browserReceiversForRun = false;
};

// The program's model: its settings, the devices found on the cable and on the network, one
// session per receiver, the pairing prompt, and what happens without being asked (cables at
// once, remembered Wi-Fi receivers 2 to 12 s after creation, duplicates dropped, failover to
// Wi-Fi when a cable is pulled and back when it is plugged in, vanished services reported).
//
// Threads: everything runs on `mainQueue`, without locks: make it, call it and destroy it there.
// Its timers and the handlers it installs hold it weakly and do nothing once it is gone.
class SenderController : public std::enable_shared_from_this<SenderController> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Reads the settings, starts browsing and the USB watcher, and arms the launch task.
    static std::shared_ptr<SenderController> make(ControllerEnvironment environment);
    SenderController(Passkey, ControllerEnvironment environment);
    SenderController(const SenderController&) = delete;
    SenderController& operator=(const SenderController&) = delete;

    // Runs after any change of the published state below (sessions and their fields, pairing,
    // discovery, devices, settings), possibly more than once per change.
    std::function<void()> onChange;

    // --- Published state ---
    const std::vector<std::shared_ptr<DeviceSession>>& sessions() const { return sessionList; }
    const std::optional<ConnectionTarget>& pairingTarget() const { return pairing.target; }
    const std::string& pairingCode() const { return pairing.code; }
    const std::optional<std::string>& pairingError() const { return pairing.error; }
    const std::string& wirelessStatus() const { return wirelessStatusText; }
    const std::vector<BrowseResult>& discovered() const { return discoveredResults; }
    // The service names of `discovered`, each once, in the order first seen (a receiver is
    // browsed once per interface and address family).
    std::vector<std::string> discoveredNames() const;
    // The receiver browsed under `name` now: the first such result, none when it is gone.
    std::optional<BrowseResult> discoveredService(std::string_view name) const;
    const std::vector<UsbmuxDevice>& usbDevices() const { return attachedDevices; }
    const std::string& host() const { return settings.host; }
    const std::string& port() const { return settings.port; }
    CaptureMode mode() const { return settings.mode; }
    StreamQuality quality() const { return settings.quality; }
    const std::map<std::string, std::string>& installIDByUDID() const { return settings.installIDByUDID; }
    const std::set<std::string>& usbDisabled() const { return settings.usbDisabled; }
    const std::set<std::string>& wifiRemembered() const { return settings.wifiRemembered; }
    bool autoConnectEnabled() const { return settings.autoConnectEnabled; }

    // --- Browser receivers ---
    // The saved choice; off until the user turns it on.
    bool browserReceiversEnabled() const { return settings.browserReceivers; }
    // Where browsers reach the sender while the server runs.
    const std::optional<BrowserAddress>& browserAddress() const { return browserAddressValue; }
    // Why the server could not start; none while it runs or is off.
    const std::optional<std::string>& browserError() const { return browserErrorText; }
    // Every page that connected since the program started, in the order first seen.
    const std::vector<BrowserPage>& browserPages() const { return seenPages; }
    // Saves the choice and starts or stops the server (stopping ends every browser session).
    void setBrowserReceiversEnabled(bool enabled);
    // A new pairing token: pages holding the old one are refused and closed.
    void newBrowserToken();
    // A page opened its WebSocket: it gets a row, and a session unless it has one.
    void handleBrowserPage(const BrowserPage& page);

    // --- Settings ---
    // Saves a different mode and restarts every session in it; the same mode does nothing.
    void setMode(CaptureMode mode);
    // Saves the quality, every time; the caller restarts the sessions when it wants them to use it.
    void setQuality(StreamQuality quality);

    // --- Discovery and the device list ---
    void handleBrowseResults(std::vector<BrowseResult> results);
    void handleBrowserState(BrowserState state);
    void handleUSBDevices(std::vector<UsbmuxDevice> devices);
    // Cabled phones, the manual target, Wi-Fi-only receivers, then sessions no row covers.
    std::vector<DeviceEntry> devices() const;
    std::shared_ptr<DeviceSession> sessionForEntry(const DeviceEntry& entry) const;

    // --- Same-phone rules ---
    bool serviceMatchesUSBDevice(const BrowseResult& result, const UsbmuxDevice& device) const;
    bool wifiSessionMatchesUSBDevice(const DeviceSession& session, const UsbmuxDevice& device) const;
    bool usbSessionMatchesService(const DeviceSession& session, const BrowseResult& result) const;
    bool serviceMatchesSession(const BrowseResult& result, const DeviceSession& session) const;

    // --- Sessions ---
    void startSession(const ConnectionTarget& target, bool userInitiated, bool awaitingWake);
    // Stops the sender and removes every session with the same id.
    void endSession(const std::shared_ptr<DeviceSession>& session);
    // The user's stop: the automatic pass leaves the device alone afterwards.
    void stopSession(const std::shared_ptr<DeviceSession>& session);
    void stopAllSessions();
    // Re-creates every session with the current settings, each on its current transport.
    void restartAllSessions();
    // Ends every session in list order, waiting for each teardown at most `bound`, then runs
    // `done` on the main queue with how many teardowns did not finish in time. For quitting: no
    // session starts afterwards.
    void shutdown(std::chrono::nanoseconds bound, std::function<void(int lateTeardowns)> done);

    ConnectionTarget currentTarget(const DeviceSession& session) const;
    std::shared_ptr<DeviceSession> sessionWithID(std::string_view key) const;
    std::shared_ptr<DeviceSession> sessionForUSBDevice(const UsbmuxDevice& device) const;
    std::shared_ptr<DeviceSession> sessionForService(const BrowseResult& result) const;
    std::optional<BrowseResult> matchingResult(const DeviceSession& session) const;
    // The Wi-Fi transport of a paired receiver; none when it announces no install ID or no code
    // is kept for it.
    std::optional<SenderTransport> wifiTransport(const BrowseResult& result) const;
    std::string displayName(const ConnectionTarget& target) const;
    // The name of a page seen since start, or "Browser".
    std::string browserPageName(std::string_view pageId) const;

    // --- Pairing ---
    // Opens the prompt for `target` with an empty code and no error.
    void openPairing(const ConnectionTarget& target);
    void setPairingCode(std::string code);
    // Closes the prompt and forgets the typed code; the error stays for the next opener to clear.
    void cancelPairing();
    // Closes the prompt; the typed code and the error stay.
    void dismissPairing();
    // Keeps the typed code for the receiver and connects it, or sets one of the four errors.
    void confirmPairing();

    // --- Automatic connection and handover ---
    void autoConnect();
    void dropDuplicateSessions();
    void failOverToWiFi(const std::set<std::string>& removedUDIDs);
    void migrateToUSB(const std::shared_ptr<DeviceSession>& session, const std::string& udid);
    void checkVanishedServices();
    bool isCabledAndEnabled(const BrowseResult& result) const;

private:
    struct Pairing {
        std::optional<ConnectionTarget> target;
        std::string code;
        std::optional<std::string> error;
    };

    void create();
    void startBrowsing();
    void startUsbWatcher();
    void startBrowserReceivers();
    std::string browserToken();
    void armLaunchTask();
    bool hostStored() const;
    void changed() const;
    void saveUsbDisabled();
    void saveWifiRemembered();
    const UsbmuxDevice* attachedDevice(const std::string& udid) const;
    std::optional<SenderTransport> buildTransport(const ConnectionTarget& target) const;
    bool takeOverGate(const ConnectionTarget& target, const std::string& key, bool userInitiated);
    void rememberChoice(const ConnectionTarget& target, const std::string& key);
    void installCallbacks(const std::shared_ptr<DeviceSession>& session);
    void handleHello(const std::shared_ptr<DeviceSession>& session, const PhoneInfo& hello);
    void handlePeerSleeping(const std::shared_ptr<DeviceSession>& session);
    void scheduleVanishedCheck(const std::shared_ptr<DeviceSession>& session);
    void addCabledRows(std::vector<DeviceEntry>& rows, std::set<std::string>& usedNames,
                       std::set<std::string>& covered) const;
    void addWifiRows(std::vector<DeviceEntry>& rows, std::set<std::string>& usedNames,
                     std::set<std::string>& covered) const;
    static void stopInTurn(std::shared_ptr<Queue> mainQueue, std::vector<std::shared_ptr<DeviceSession>> queue,
                           std::chrono::nanoseconds bound, int late, std::function<void(int)> done);

    ControllerEnvironment environment;
    ControllerSettings settings;
    std::vector<std::shared_ptr<DeviceSession>> sessionList;
    Pairing pairing;
    std::string wirelessStatusText{searchingStatus};
    std::vector<BrowseResult> discoveredResults;
    std::vector<UsbmuxDevice> attachedDevices;
    std::unique_ptr<ServiceBrowser> browser;
    std::unique_ptr<UsbmuxDeviceWatcher> usbWatcher;
    bool wifiAutoConnectArmed = false;
    bool quitting = false;
    std::chrono::nanoseconds wifiAutoConnectDeadline{}; // on the clock's uptime
    Timer launchTask;
    std::optional<BrowserAddress> browserAddressValue;
    std::optional<std::string> browserErrorText;
    std::vector<BrowserPage> seenPages;
    // Pages whose session the user stopped: listed, but not connected when they come back.
    std::set<std::string> stoppedPages;
};

} // namespace tarn
