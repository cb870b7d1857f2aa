/*
 * Fakes for the smaller platform ports and for the media pipeline: each answers with what the test
 * has set, and most keep a record of their calls. A dial stays open as a OneShot shared by the
 * waiting task and the recorded call, which the test settles by its index. The cursor source and
 * the media pipeline can also call back into the code under test, synchronously, from inside move
 * and encodeFrame. Only FakeFocusedInput locks its state; the others leave it to the test to keep
 * calls from overlapping.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/cursor_source.h"
#include "platform/focused_input.h"
#include "platform/screen_access.h"
#include "platform/usbmux_dialer.h"
#include "platform/wireless_keys.h"
#include "protocol/remote_input.h"
#include "runtime/one_shot.h"
#include "platform/media_pipeline.h"
#include "platform/remote_input_sink.h"

namespace tarn::testing {

// Every dial waits until the test answers it.
class FakeUsbmuxDialer final : public UsbmuxDialer {
public:
    // `reply` is the same OneShot the dial's task waits on, so settling it here finishes that
    // task.
    struct Call {
        std::optional<std::string> udid;
        std::uint16_t port = 0;
        std::shared_ptr<OneShot<Result>> reply;
    };

    // Ends the dials nobody answered, as abandoned, so that no waiting task is left behind. (A
    // waiting dial holds the dialer, so its destructor cannot be what ends them.)
    void abandonUnanswered()
    {
        for (auto& call : calls) {
            call.reply->cancel();
        }
    }

    // A plain function rather than a coroutine, so the call is in `calls` as soon as connect
    // returns, whatever the task has done by then.
    Task<Result> connect(std::optional<std::string> udid, std::uint16_t port, Queue& queue) override
    {
        auto reply = std::make_shared<OneShot<Result>>();
        calls.push_back({std::move(udid), port, reply});
        return answer(reply, queue);
    }

    // `call` counts dials from 0 in the order they were made; at() throws if that dial has not
    // happened yet.
    void succeed(std::size_t call, std::shared_ptr<Connection> connection)
    {
        calls.at(call).reply->resume(Result(std::move(connection)));
    }
    void fail(std::size_t call, Failure failure) { calls.at(call).reply->resume(tl::unexpected(std::move(failure))); }

    std::vector<Call> calls;

private:
    // Static and given its own share of `reply`, so the coroutine does not touch the dialer's
    // members. `queue` is only a reference and must outlive the wait.
    static Task<Result> answer(std::shared_ptr<OneShot<Result>> reply, Queue& queue)
    {
        auto settled = co_await reply->wait(queue);
        // There are two layers: an empty outer value means the wait itself ended without an
        // answer, while a Failure given to fail() arrives inside `*settled` and is passed on
        // below.
        if (!settled) {
            co_return tl::unexpected(Failure::other("dial abandoned"));
        }
        co_return std::move(*settled);
    }
};

class FakeWirelessKeys final : public WirelessKeys {
public:
    std::optional<TlsPskParameters> tlsParameters(std::string_view code, std::string_view identity) override
    {
        // Noted before `makesKeys` is looked at, so refused requests are listed too.
        requested.emplace_back(std::string(code), std::string(identity));
        if (!makesKeys) {
            return std::nullopt;
        }
        TlsPskParameters parameters;
        // The key is the same whatever the code, so only `requested` shows which code was asked
        // for.
        parameters.key.fill(0x42);
        parameters.identity = std::string(identity);
        return parameters;
    }
    // The pair is recorded even when `storeSucceeds` is false; an entry in `stored` shows an
    // attempt, not a success.
    bool storeCode(std::string_view code, std::string_view installID) override
    {
        stored.emplace_back(std::string(code), std::string(installID));
        return storeSucceeds;
    }

    bool makesKeys = true;
    bool storeSucceeds = true;
    std::vector<std::pair<std::string, std::string>> requested;
    std::vector<std::pair<std::string, std::string>> stored; // (code, install ID)
};

// Thread-safe: probes run on the background queue (and on a real thread in the race tests).
class FakeFocusedInput final : public FocusedInput {
public:
    bool isEditableFocused(GlobalPoint point) override
    {
        std::lock_guard lock(mutex);
        asked.push_back(point);
        return editable;
    }
    // Returns a copy made under the lock, so the caller can go through it while probes add more
    // points.
    std::vector<GlobalPoint> points() const
    {
        std::lock_guard lock(mutex);
        return asked;
    }
    void setEditable(bool value)
    {
        std::lock_guard lock(mutex);
        editable = value;
    }

private:
    mutable std::mutex mutex;
    bool editable = true;
    std::vector<GlobalPoint> asked;
};

class FakeScreenAccess final : public ScreenAccess {
public:
    bool preflightScreenCapture() override { return granted; }
    bool granted = true;
};

// A pointer that stays where the test puts it, over one captured display (7).
class FakeCursorSource final : public CursorSource {
public:
    std::optional<GlobalPoint> pointerLocation() override
    {
        ++locationReads;
        return pointer;
    }
    DesktopRect displayBounds(std::uint32_t displayID) override
    {
        // Any display other than `captured` gets a default-constructed rectangle rather than an
        // error.
        return displayID == captured ? bounds : DesktopRect{};
    }
    std::optional<CursorImage> cursorImage() override { return image; }
    std::unique_ptr<CursorWatch> watch(std::function<void()> changed) override
    {
        if (!tellsChanges) {
            return nullptr;
        }
        // One callback is kept, so a later watch replaces an earlier one's. It stays set after the
        // watch is destroyed, which is why move also checks `liveWatches`.
        onChange = std::move(changed);
        struct Watch final : CursorWatch {
            // The watch counts itself through a reference into the cursor source, so it must be
            // destroyed before the source is.
            explicit Watch(int& live) : live(live) { ++live; }
            ~Watch() override { --live; }
            int& live;
        };
        return std::make_unique<Watch>(liveWatches);
    }
    // Moves the pointer and tells the watch, as a source that hears of motion does.
    void move(double x, double y)
    {
        // Set before the callback runs, so a callback that reads pointerLocation sees the new
        // position.
        pointer = GlobalPoint{x, y};
        if (onChange && liveWatches > 0) {
            onChange();
        }
    }

    // Whether watch() gives a watch; without one the overlay keeps looking.
    bool tellsChanges = false;
    std::function<void()> onChange;
    int liveWatches = 0;
    std::uint32_t captured = 7;
    DesktopRect bounds{0, 0, 1920, 1080};
    std::optional<GlobalPoint> pointer = GlobalPoint{960, 540};
    std::optional<CursorImage> image;
    int locationReads = 0;
};

// Records every call as one readable line.
class FakeRemoteInput final : public RemoteInputSink {
public:
    // The lines hold the arguments in call order: scroll(0.5, -1.5) is recorded as "scroll 0.5
    // -1.5".
    void touch(std::string_view phase, double x, double y) override
    {
        calls.push_back(fmt::format("touch {} {} {}", phase, x, y));
    }
    void scroll(double dx, double dy) override { calls.push_back(fmt::format("scroll {} {}", dx, dy)); }
    void typeText(std::string_view text) override { calls.push_back(fmt::format("type {}", text)); }
    void pressKey(RemoteKey key) override { calls.push_back(fmt::format("key {}", text(key))); }
    // Touches do not move this point; it changes only when the test sets `point`.
    GlobalPoint lastPoint() const override { return point; }
    void liftButton() override { calls.emplace_back("lift"); }

    GlobalPoint point{640, 360};
    std::vector<std::string> calls;
};

// Adds just a number to the buffer, by which a test can tell one frame from another.
struct TestFrame final : PixelBuffer {
    explicit TestFrame(int number) : number(number) {}
    int number;
};

// The media side as the session sees it: settable stream and encoder, recorded calls.
class FakeMediaPipeline final : public MediaPipeline {
public:
    struct Encoded {
        std::shared_ptr<const PixelBuffer> frame;
        std::int64_t captureMillis = 0;
        bool forceKeyframe = false;
    };

    // Succeeds without setting `stream` or `encoder`; the test turns those on itself. In the same
    // way, stop only counts and leaves both as they are.
    Task<tl::expected<void, std::error_code>> startMedia() override
    {
        ++starts;
        co_return tl::expected<void, std::error_code>{};
    }
    bool streamExists() const override { return stream; }
    bool encoderExists() const override { return encoder; }
    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds,
                             std::int64_t captureMillis, bool forceKeyframe) override
    {
        // Recorded before the hook, so `duringEncode` already finds this frame in `encoded`. The
        // status is read after the hook, which can therefore still change what this call returns.
        encoded.push_back({std::move(frame), captureMillis, forceKeyframe});
        if (duringEncode) {
            duringEncode();
        }
        return encodeStatus;
    }
    void reconfigure(ReceiverScreen screen) override { reconfigured.push_back(std::move(screen)); }
    void stop() override { ++stops; }

    bool stream = false;
    bool encoder = false;
    std::int32_t encodeStatus = EncodeStatus::ok;
    // Runs inside encodeFrame: an encoder whose output comes back before the call returns.
    std::function<void()> duringEncode;
    int starts = 0;
    int stops = 0;
    std::vector<Encoded> encoded;
    std::vector<ReceiverScreen> reconfigured;
};

} // namespace tarn::testing
