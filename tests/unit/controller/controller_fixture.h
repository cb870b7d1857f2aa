#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/sender_controller.h"
#include "fakes/fake_browser_receivers.h"
#include "fakes/fake_preferences_store.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_service_discovery.h"
#include "fakes/fake_session_factory.h"
#include "runtime/virtual_time.h"
#include "transport/wireless_security.h"
#include "unit/session/log_capture.h"

namespace tarn::testing {

// A well-formed pairing code.
inline constexpr std::string_view goodCode = "ABCDEFGHJKLMNPQRSTUV";

inline UsbmuxDevice cable(std::string udid, std::optional<std::string> name = std::nullopt)
{
    return UsbmuxDevice{.deviceID = 1, .udid = std::move(udid), .name = std::move(name)};
}

using test::browseResult;

// A controller on virtual time: fill `preferences` and `secrets`, then make() it. Reports from
// the browser and the watcher go through the main queue, as they do for real.
class ControllerTest : public ::testing::Test {
public: // the table-driven cases reach into the fixture
    VirtualTime time;
    std::shared_ptr<Queue> mainQueue = time.makeQueue("main");
    LogCapture log{time};
    std::shared_ptr<test::FakePreferencesStore> preferences = std::make_shared<test::FakePreferencesStore>();
    std::shared_ptr<test::FakeSecretStore> secrets = std::make_shared<test::FakeSecretStore>();
    std::shared_ptr<test::FakeServiceDiscovery> discovery = std::make_shared<test::FakeServiceDiscovery>();
    std::shared_ptr<test::FakeSessionFactory> factory = std::make_shared<test::FakeSessionFactory>(mainQueue);
    std::shared_ptr<test::FakeBrowserReceivers> browserServer = std::make_shared<test::FakeBrowserReceivers>();
    std::shared_ptr<SenderController> controller;

    ~ControllerTest() override
    {
        if (controller) {
            controller->shutdown(std::chrono::seconds(1), [](int) {});
        }
        controller.reset();
        time.runUntilIdle();
    }

    void make()
    {
        controller = SenderController::make({.mainQueue = mainQueue,
                                             .clock = &time.clock(),
                                             .preferences = preferences,
                                             .sessions = factory,
                                             .discovery = discovery,
                                             .secretStore = secrets,
                                             .browserReceivers = browserServer});
        time.runUntilIdle();
    }

    // Keeps `code` for the receiver with `installID`, as a finished pairing does.
    void pair(const std::string& installID, std::string_view code = goodCode)
    {
        ASSERT_TRUE(WirelessSecurity::store(*secrets, code, installID));
    }

    void browse(std::vector<BrowseResult> results)
    {
        discovery->browsers.back()->report(std::move(results));
        time.runUntilIdle();
    }

    void attach(std::vector<UsbmuxDevice> devices)
    {
        controller->handleUSBDevices(std::move(devices));
        time.runUntilIdle();
    }

    // The ids of the listed sessions, in order.
    std::vector<std::string> sessionIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& session : controller->sessions()) {
            ids.push_back(session->id);
        }
        return ids;
    }

    std::shared_ptr<DeviceSession> session(std::string_view id) const { return controller->sessionWithID(id); }

    // The fake sender behind a listed session.
    test::FakeSessionSender& senderOf(std::string_view id) const
    {
        return static_cast<test::FakeSessionSender&>(*controller->sessionWithID(id)->sender);
    }

    // The receiver of session `id` says hello with `installID`.
    void hello(std::string_view id, std::optional<std::string> installID, std::optional<std::string> device = {})
    {
        PhoneInfo info;
        info.pixelsWide = 2048;
        info.pixelsHigh = 1536;
        info.scale = 2;
        info.id = std::move(installID);
        info.device = std::move(device);
        senderOf(id).callbacks.onHello(info);
        time.runUntilIdle();
    }

    // Past the 2 s launch task, inside the Wi-Fi window.
    void passLaunch() { time.advance(std::chrono::milliseconds(2001)); }
};

} // namespace tarn::testing
