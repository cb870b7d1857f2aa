/*
 * Puts a real CapturePipeline behind the sender of SenderFixture by supplying the factory that
 * builds it. A test sets the fields first, then calls make, start, ready and receive, or
 * connectWithHello for all four. Preferences and permissions are passed as functions that read the
 * fields when called, so a test can change them while a session runs. What the pipeline asks for
 * is collected in the fakes and vectors, where the test checks it.
 */
#pragma once

// The capture pipeline of a session on virtual time, with fakes for capture, encoder, virtual
// displays, preferences and the test pattern.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/fake_capture.h"
#include "fakes/in_memory_preferences.h"
#include "media/capture_pipeline.h"
#include "unit/session/sender_fixture.h"

namespace tarn::testing {

// The hello message of a receiver as JSON. Doubled braces are how fmt writes a single one, and the
// scale is fixed at 2.
inline std::string hello(int wide, int high, std::string_view device = "iPad")
{
    return fmt::format(R"({{"type":"hello","pixelsWide":{},"pixelsHigh":{},"scale":2,"device":"{}"}})", wide, high,
                       device);
}

// Records which displays got the test pattern.
struct FakeTestPattern final : TestPatternWindows {
    void show(std::uint32_t displayID) override { calls.push_back("show " + std::to_string(displayID)); }
    void hide(std::uint32_t displayID) override { calls.push_back("hide " + std::to_string(displayID)); }
    std::vector<std::string> calls;
};

class CapturePipelineTest : public SenderFixture {
protected:
    CapturePipelineTest()
    {
        // Only stored here; it runs when a pipeline is wanted. Shared pointers are copied at that
        // time, so a fake replaced or reset before then is what the pipeline gets.
        makeMedia = [this](std::weak_ptr<MediaPipelineOwner> owner, std::shared_ptr<Queue> queue, CaptureMode mode,
                           StreamQuality quality, bool localCursor) {
            CapturePipelineEnvironment environment{
                .capture = capture,
                .makeEncoder = [this](const EncoderSettings& settings,
                                      EncodeOutputHandler output) -> tl::expected<std::unique_ptr<VideoEncoder>, std::string> {
                    // Noted before the failure check, so a request that ends in an error is
                    // recorded as well.
                    encoderSettings.push_back(settings);
                    if (encoderFails) {
                        return tl::unexpected(std::string("no encoder"));
                    }
                    auto made = std::make_unique<FakeEncoder>(settings, std::move(output), encoderLog);
                    // Taken before ownership moves to the caller. The pointer is good only while
                    // the pipeline keeps that encoder, and a rebuild points it to the new one.
                    encoder = made.get();
                    return made;
                },
                .screenAccess = screen,
                .accessibilityTrusted = [this] { return accessibility; },
                .virtualDisplays = virtualDisplays,
                .makeInputInjector = [this](std::uint32_t displayID) {
                    injectorDisplays.push_back(displayID);
                    return std::make_shared<FakeRemoteInput>();
                },
                .pixelFormatPreference = [this] { return pixfmt; },
                .clock = &time.clock(),
                .preferences = preferences,
                .testPatternPreference = [this] { return testPatternPreference; },
                .testPattern = testPattern,
            };
            // The fixture keeps a reference of its own, so a test can still ask the pipeline about
            // its stream and encoder after the sender has stopped.
            pipeline = CapturePipeline::make({std::move(owner), std::move(queue), mode, quality, localCursor},
                                             std::move(environment));
            return pipeline;
        };
    }

    // The session is started, then the receiver connects and says hello.
    void connectWithHello(CaptureMode mode, std::string_view helloJson)
    {
        // The order matters: in extend mode start waits for the size in the hello, while mirror
        // mode can already capture after start.
        make(tcpTransport(), mode);
        start();
        ready();
        receive(helloJson);
    }

    // Needs at least one configuration, since back() on an empty vector is undefined; check that
    // capture was started first.
    const CaptureConfiguration& lastConfiguration() { return capture->configurations.back(); }

    std::shared_ptr<FakeCaptureService> capture = std::make_shared<FakeCaptureService>();
    // Has to be declared after capture, because members are initialised in order and this one
    // dereferences it.
    std::shared_ptr<FakeVirtualDisplays> virtualDisplays = std::make_shared<FakeVirtualDisplays>(*capture);
    // Shared by the encoders of a test and held here, so it can be read after they are gone.
    std::shared_ptr<FakeEncoder::Log> encoderLog = std::make_shared<FakeEncoder::Log>();
    std::shared_ptr<CapturePipeline> pipeline;
    FakeEncoder* encoder = nullptr;
    std::vector<EncoderSettings> encoderSettings;
    std::vector<std::uint32_t> injectorDisplays;
    // Empty stands for a preference that was never set.
    std::optional<std::string> pixfmt;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<FakeTestPattern> testPattern = std::make_shared<FakeTestPattern>();
    bool testPatternPreference = false;
    bool encoderFails = false;
    bool accessibility = true;
};

} // namespace tarn::testing
