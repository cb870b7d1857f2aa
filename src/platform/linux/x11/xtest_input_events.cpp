// XTest: the desktop's input stream on X11.

#include "platform/linux/x11/xtest_input_events.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/linux/x11/keyboard_map.h"
#include "platform/linux/x11/keycode_leases.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tarn {

namespace {

using namespace std::chrono_literals;
using x11::KeyboardMap;

// How long a borrowed keycode keeps its character after its last press: enough for a busy
// client to reach the key event and read the mapping it was typed with.
constexpr auto leaseHold = 250ms;

class XTestInputEvents final : public InputEvents, public std::enable_shared_from_this<XTestInputEvents> {
public:
    XTestInputEvents(x11::XcbConnection connection, xcb_screen_t* screen, std::shared_ptr<Queue> queue,
                     const Clock& clock)
        : connection(std::move(connection)), screen(screen), queue(std::move(queue)), clock(clock),
          keyboard(KeyboardMap::read(this->connection.get())),
          leases(keyboard.spareKeycodes(), leaseHold)
    {
    }

    ~XTestInputEvents() override
    {
        restore(leases.expireAll());
        xcb_flush(connection.get());
    }

    bool trusted() const override { return xcb_connection_has_error(connection.get()) == 0; }

    DesktopRect displayBounds(std::uint32_t displayID) override
    {
        const auto monitor = x11::monitorWithID(connection.get(), *screen, displayID);
        return monitor ? DesktopRect{monitor->x, monitor->y, monitor->width, monitor->height} : DesktopRect{};
    }

    void movePointer(int x, int y) override
    {
        post([x, y](XTestInputEvents& self) {
            self.fake(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
        });
    }

    void button(int button, bool pressed) override
    {
        post([button, pressed](XTestInputEvents& self) {
            self.fake(pressed ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button));
        });
    }

    void strokeKey(std::uint32_t keysym, std::uint32_t modifier) override
    {
        post([keysym, modifier](XTestInputEvents& self) { self.stroke(keysym, modifier); });
    }

    void typeCharacters(std::u32string characters) override
    {
        post([characters = std::move(characters)](XTestInputEvents& self) {
            self.pending.insert(self.pending.end(), characters.begin(), characters.end());
            self.typePending();
        });
    }

private:
    void post(std::function<void(XTestInputEvents&)> work)
    {
        queue->async([weak = weak_from_this(), work = std::move(work)] {
            if (auto self = weak.lock()) {
                // Events wait behind characters still to be typed, so that the order holds.
                if (self->pending.empty()) {
                    work(*self);
                } else {
                    self->waiting.push_back(std::move(work));
                }
                xcb_flush(self->connection.get());
            }
        });
    }

    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0)
    {
        xcb_test_fake_input(connection.get(), type, detail, XCB_CURRENT_TIME, screen->root, x, y, 0);
    }

    void tap(std::uint8_t keycode)
    {
        fake(XCB_KEY_PRESS, keycode);
        fake(XCB_KEY_RELEASE, keycode);
    }

    void stroke(std::uint32_t keysym, std::uint32_t modifier)
    {
        const auto key = keyboard.find(keysym);
        if (!key) {
            return;
        }
        const auto held = modifier != 0 ? keyboard.find(modifier) : std::nullopt;
        if (held) {
            fake(XCB_KEY_PRESS, held->keycode);
        }
        tap(key->keycode);
        if (held) {
            fake(XCB_KEY_RELEASE, held->keycode);
        }
    }

    // Types what is pending, until a character finds no keycode free; then waits for the
    // oldest borrowed one.
    void typePending()
    {
        if (leases.nextExpiry() == std::nullopt) {
            keyboard = KeyboardMap::read(connection.get()); // the layout may have changed since
        }
        while (!pending.empty()) {
            if (!typeOne(pending.front())) {
                const auto due = leases.nextExpiry().value_or(clock.uptime()) - clock.uptime();
                resumeTimer = queue->asyncAfter(std::max(due, std::chrono::nanoseconds(0)), [weak = weak_from_this()] {
                    if (auto self = weak.lock()) {
                        self->typePending();
                        xcb_flush(self->connection.get());
                    }
                });
                return;
            }
            pending.pop_front();
        }
        scheduleRestore();
        while (pending.empty() && !waiting.empty()) {
            auto work = std::move(waiting.front());
            waiting.pop_front();
            work(*this);
        }
    }

    // False when the character must wait for a keycode.
    bool typeOne(char32_t character)
    {
        const std::uint32_t keysym = KeyboardMap::keysymOf(character);
        if (const auto key = keyboard.find(keysym); key && key->column < 2) {
            const auto shift = keyboard.find(Keysym::shiftLeft);
            if (key->column == 1 && shift) {
                fake(XCB_KEY_PRESS, shift->keycode);
            }
            tap(key->keycode);
            if (key->column == 1 && shift) {
                fake(XCB_KEY_RELEASE, shift->keycode);
            }
            return true;
        }
        if (!leases.hasSpare()) {
            return true; // a keyboard without a spare keycode cannot type it: skipped
        }
        const auto lease = leases.acquire(keysym, clock.uptime());
        if (!lease) {
            return false;
        }
        if (lease->remap) {
            keyboard.assign(connection.get(), lease->keycode, keysym);
        }
        tap(lease->keycode);
        return true;
    }

    void scheduleRestore()
    {
        const auto next = leases.nextExpiry();
        if (!next) {
            return;
        }
        restoreTimer = queue->asyncAfter(std::max(*next - clock.uptime(), std::chrono::nanoseconds(0)),
                                         [weak = weak_from_this()] {
                                             if (auto self = weak.lock()) {
                                                 self->restore(self->leases.expire(self->clock.uptime()));
                                                 self->scheduleRestore();
                                                 xcb_flush(self->connection.get());
                                             }
                                         });
    }

    void restore(const std::vector<std::uint8_t>& keycodes)
    {
        for (const std::uint8_t keycode : keycodes) {
            keyboard.assign(connection.get(), keycode, 0);
        }
    }

    const x11::XcbConnection connection;
    xcb_screen_t* const screen;
    const std::shared_ptr<Queue> queue;
    const Clock& clock;

    // On `queue`.
    KeyboardMap keyboard;
    x11::KeycodeLeases leases;
    std::deque<char32_t> pending;
    std::deque<std::function<void(XTestInputEvents&)>> waiting;
    Timer resumeTimer;
    Timer restoreTimer;
};

} // namespace

tl::expected<std::shared_ptr<InputEvents>, std::string> makeXTestInputEvents(std::string display,
                                                                             std::shared_ptr<Queue> queue,
                                                                             const Clock& clock)
{
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(display.empty() ? nullptr : display.c_str(), &screen);
    if (!connection) {
        return tl::make_unexpected(std::string("the X display does not open"));
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection.get(), &xcb_test_id);
    if (xtest == nullptr || xtest->present == 0) {
        return tl::make_unexpected(std::string("the X display has no XTest extension"));
    }
    return std::make_shared<XTestInputEvents>(std::move(connection), screen, std::move(queue), clock);
}

} // namespace tarn
