// XTest: the desktop's input stream on X11.

#include "platform/linux/x11/xtest_input_events.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/linux/x11/focus_ping.h"
#include "platform/linux/x11/keyboard_map.h"
#include "platform/linux/x11/keycode_leases.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"
#include "platform/linux/x11/xkb_keyboard.h"

namespace tarn {

namespace {

using namespace std::chrono_literals;
using x11::KeyboardMap;
using x11::XkbKeyboard;

// Once the focused client has answered a ping sent after a borrowed keycode's last use, the
// keycode keeps its character this much longer, for the same character typed again soon.
constexpr auto leaseLinger = 250ms;
// Not every client answers pings: one that never did gets this long to read the keys typed with
// a borrowed keycode.
constexpr auto unansweredPing = 2s;
// A client that answers pings is waited for this long, however busy it is (drawing a script's
// glyphs for the first time can take seconds on a loaded machine); one that lets it pass is
// taken for one that does not answer.
constexpr auto answeringClientPatience = 30s;
// How often the connection is read for answers while one is awaited.
constexpr auto answerCheck = 5ms;

// One key to type: a character of text, or a named key with its modifier.
struct Keystroke {
    std::uint32_t keysym = 0;
    std::uint32_t modifier = 0; // named keys: the modifier's keysym, 0 for none
    char32_t character = 0;     // text: the character; 0 for a named key
};

class XTestInputEvents final : public InputEvents, public std::enable_shared_from_this<XTestInputEvents> {
public:
    struct Connections {
        x11::XcbConnection input;
        xcb_screen_t* inputScreen = nullptr;
        x11::XcbConnection monitors; // its own, for the sessions' queues
        xcb_screen_t* monitorScreen = nullptr;
        // Without XKB, so that it gets the core notifications of every mapping change, which
        // name the keys changed.
        x11::XcbConnection keyboardWatch;
    };

    XTestInputEvents(Connections connections, std::unique_ptr<XkbKeyboard> xkb, std::shared_ptr<Queue> queue,
                     const Clock& clock)
        : connection(std::move(connections.input)), screen(connections.inputScreen),
          monitorConnection(std::move(connections.monitors)), monitors(monitorConnection.get(), *connections.monitorScreen),
          keyboardWatch(std::move(connections.keyboardWatch)), queue(std::move(queue)), clock(clock), xkb(std::move(xkb)), keyboard(KeyboardMap::read(connection.get())),
          leases(keyboard.spareKeycodes(), leaseLinger, unansweredPing), ping(connection.get(), *screen)
    {
        xcb_flush(connection.get());
    }

    ~XTestInputEvents() override
    {
        restore(leases.expireAll());
        xcb_flush(connection.get());
    }

    bool trusted() const override { return xcb_connection_has_error(connection.get()) == 0; }

    DesktopRect displayBounds(std::uint32_t displayID) override
    {
        std::lock_guard lock(monitorMutex);
        while (x11::XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(monitorConnection.get())}) {
            monitors.note(*event);
        }
        const auto monitor = monitors.monitorWithID(displayID);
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

    // XTest has wheel buttons only.
    bool scrollSmoothly(double, double) override { return false; }

    void strokeKey(std::uint32_t keysym, std::uint32_t modifier) override
    {
        post([keysym, modifier](XTestInputEvents& self) {
            self.pending.push_back({keysym, modifier, 0});
            self.typePending();
        });
    }

    void typeCharacters(std::u32string characters) override
    {
        post([characters = std::move(characters)](XTestInputEvents& self) {
            for (const char32_t character : characters) {
                self.pending.push_back({KeyboardMap::keysymOf(character), 0, character});
            }
            self.typePending();
        });
    }

private:
    void post(std::function<void(XTestInputEvents&)> work)
    {
        queue->async([weak = weak_from_this(), work = std::move(work)] {
            if (auto self = weak.lock()) {
                self->readEvents();
                // Events wait behind keys still to be typed, so that the order holds.
                if (self->pending.empty()) {
                    work(*self);
                } else {
                    self->waiting.push_back(std::move(work));
                }
                xcb_flush(self->connection.get());
            }
        });
    }

    // Reads what the server said: answers to pings, and changes of the keyboard that were not
    // ours (another layout, another client's mapping), after which the keyboard is read again.
    void readEvents()
    {
        while (x11::XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection.get())}) {
            if (const auto answer = ping.answer(*event);
                answer && answer->number > answeredPing && answer->number <= sentPing) {
                answeredPing = answer->number;
                leases.answered(answeredPing);
                answeringWindow = answer->window;
                silentWindow = XCB_NONE;
            }
        }
        bool changed = false;
        while (x11::XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(keyboardWatch.get())}) {
            if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
                changed |= !ownChange(reinterpret_cast<const xcb_mapping_notify_event_t&>(*event));
            }
        }
        if (changed) {
            keyboard = KeyboardMap::read(connection.get());
            xkb->reload();
            leases.refresh(keyboard.spareKeycodes(), [this](std::uint8_t keycode, std::uint32_t keysym) {
                return keyboard.holdsOnly(keycode, keysym);
            });
        }
    }

    // True for the notification of a change we made to one borrowed keycode.
    bool ownChange(const xcb_mapping_notify_event_t& mapping)
    {
        if (mapping.request == XCB_MAPPING_POINTER) {
            return true; // not the keyboard's
        }
        const auto own = ownChanges.find(mapping.first_keycode);
        if (mapping.request != XCB_MAPPING_KEYBOARD || mapping.count != 1 || own == ownChanges.end()) {
            return false;
        }
        if (--own->second == 0) {
            ownChanges.erase(own);
        }
        return true;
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

    void remap(std::uint8_t keycode, std::uint32_t keysym)
    {
        keyboard.assign(connection.get(), keycode, keysym);
        ++ownChanges[keycode];
    }

    // Types what is pending, until a key finds no keycode free; then waits for one.
    //
    // A borrowed keycode is remapped before the keys typed with it, and the focused client must
    // have read the new mapping before it gets to them: toolkits that look keys up through
    // Xlib's input methods do so as soon as they read the key from the connection, with the
    // mapping they held then. So the keycodes of as many pending keys as possible are prepared
    // first, and when one was remapped the keys wait for the client's answer to a ping sent
    // after the change.
    void typePending()
    {
        if (!mappingRead()) {
            return; // the answer, or the end of the wait for it, comes back here
        }
        if (!pending.empty()) {
            xkb->readState();
        }
        std::size_t ready = 0;
        bool remapped = false;
        for (; ready < pending.size(); ++ready) {
            const Prepared prepared = prepare(pending[ready]);
            if (prepared == Prepared::wait) {
                break;
            }
            remapped |= prepared == Prepared::remapped;
        }
        if (remapped && pingFocus(true)) {
            return;
        }
        for (; ready > 0; --ready) {
            typeOne(pending.front());
            pending.pop_front();
        }
        coverTypedKeys();
        if (!pending.empty()) {
            awaitKeycode();
            return;
        }
        scheduleRestore();
        while (pending.empty() && !waiting.empty()) {
            auto work = std::move(waiting.front());
            waiting.pop_front();
            work(*this);
        }
    }

    enum class Prepared { layoutKey, borrowed, remapped, wait };

    // Finds the key of `key`, borrowing (and remapping) a spare keycode when the layout has none.
    Prepared prepare(const Keystroke& key)
    {
        const auto skip = [this](std::uint8_t keycode) { return ours(keycode); };
        if (key.character != 0 ? xkb->strokeFor(key.character, key.keysym, skip).has_value()
                                : xkb->keyFor(key.keysym, skip).has_value()) {
            return Prepared::layoutKey;
        }
        if (!leases.hasSpare()) {
            return Prepared::layoutKey; // nothing to borrow: skipped when typed
        }
        const auto lease = leases.acquire(key.keysym, clock.uptime());
        if (!lease) {
            return Prepared::wait;
        }
        if (lease->remap) {
            remap(lease->keycode, key.keysym);
            return Prepared::remapped;
        }
        return Prepared::borrowed;
    }

    bool mappingRead() const
    {
        return mappingPing <= answeredPing || clock.uptime() >= mappingPingSentAt + mappingWait;
    }

    // The keymap read last may show a borrowed keycode with what it was lent to then: only keys of
    // the layout itself are typed as such.
    bool ours(std::uint8_t keycode) const { return leases.owns(keycode); }

    // Types a key that `prepare` found a keycode for.
    void typeOne(const Keystroke& key)
    {
        const auto skip = [this](std::uint8_t keycode) { return ours(keycode); };
        const auto modifier = [&] { return key.modifier != 0 ? xkb->keyFor(key.modifier, skip) : std::nullopt; };
        if (key.character != 0) {
            if (const auto stroke = xkb->strokeFor(key.character, key.keysym, skip)) {
                pressAround(stroke->shift ? xkb->shiftKey() : std::nullopt, stroke->keycode);
                return;
            }
        } else if (const auto keycode = xkb->keyFor(key.keysym, skip)) {
            // Shift Lock would make an arrow select and a shortcut another one.
            pressUnlocked(XCB_MOD_MASK_SHIFT, modifier(), *keycode);
            return;
        }
        // The keycode lent to it already (a keyboard without spare keycodes skips it).
        const auto lease = leases.hasSpare() ? leases.acquire(key.keysym, clock.uptime()) : std::nullopt;
        if (!lease) {
            return;
        }
        if (lease->remap) {
            remap(lease->keycode, key.keysym);
        }
        if (key.character == 0) {
            pressUnlocked(XCB_MOD_MASK_SHIFT, modifier(), lease->keycode);
        } else {
            // Caps Lock would turn a borrowed letter into its capital.
            pressUnlocked(XCB_MOD_MASK_LOCK, std::nullopt, lease->keycode);
        }
    }

    // Presses `keycode` (with `held` around it) with the locked modifiers of `mask` unlocked
    // for that key only.
    void pressUnlocked(std::uint8_t mask, std::optional<std::uint8_t> held, std::uint8_t keycode)
    {
        const std::uint8_t locked = xkb->lockedModifiers() & mask;
        if (locked != 0) {
            xkb->lockModifiers(locked, false);
        }
        pressAround(held, keycode);
        if (locked != 0) {
            xkb->lockModifiers(locked, true);
        }
    }

    void pressAround(std::optional<std::uint8_t> held, std::uint8_t keycode)
    {
        if (held) {
            fake(XCB_KEY_PRESS, *held);
        }
        tap(keycode);
        if (held) {
            fake(XCB_KEY_RELEASE, *held);
        }
    }

    // Pings the focused client after keys typed with borrowed keycodes: its answer says it has
    // read them, and the keycodes may change again.
    void coverTypedKeys()
    {
        if (leases.hasUncovered()) {
            pingFocus(false);
        }
    }

    // Pings the focused client; `forMapping`: typing waits for the answer. False when nothing
    // is awaited (no window has the focus, or it is one that never answered).
    bool pingFocus(bool forMapping)
    {
        ++sentPing;
        const xcb_window_t target = ping.send(sentPing);
        const auto wait = target != XCB_NONE && target == answeringWindow
                              ? std::chrono::nanoseconds(answeringClientPatience)
                              : std::chrono::nanoseconds(unansweredPing);
        if (!forMapping) {
            leases.cover(sentPing, wait);
        }
        if (target == XCB_NONE || target == silentWindow) {
            return false;
        }
        pingTarget = target;
        pingSentAt = clock.uptime();
        pingWait = wait;
        if (forMapping) {
            mappingPing = sentPing;
            mappingPingSentAt = pingSentAt;
            mappingWait = wait;
        }
        checkAnswers();
        return true;
    }

    // Reads the connection for answers while a ping is awaited, and goes on typing or restoring
    // once one came, or once the client has had its time.
    void checkAnswers()
    {
        if (answerTimer.pending()) {
            return;
        }
        answerTimer = queue->asyncAfter(answerCheck, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                // Answers may also have been read by other work on the queue meanwhile: what
                // counts is whether one is still awaited.
                self->readEvents();
                const bool awaited = self->answeredPing < self->sentPing;
                const bool overdue = self->clock.uptime() - self->pingSentAt >= self->pingWait;
                if (awaited && !overdue) {
                    self->checkAnswers();
                    return;
                }
                if (awaited) {
                    self->silentWindow = self->pingTarget; // not waited for again
                    if (self->answeringWindow == self->pingTarget) {
                        self->answeringWindow = XCB_NONE;
                    }
                }
                self->typePending();
                self->scheduleRestore();
                xcb_flush(self->connection.get());
            }
        });
    }

    void awaitKeycode()
    {
        const auto due = leases.nextExpiry().value_or(clock.uptime()) - clock.uptime();
        resumeTimer = queue->asyncAfter(std::max(due, std::chrono::nanoseconds(0)), [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->readEvents();
                self->typePending();
                xcb_flush(self->connection.get());
            }
        });
    }

    void scheduleRestore()
    {
        const auto next = leases.nextExpiry();
        if (!next) {
            restoreTimer.cancel();
            return;
        }
        restoreTimer = queue->asyncAfter(std::max(*next - clock.uptime(), std::chrono::nanoseconds(0)),
                                         [weak = weak_from_this()] {
                                             if (auto self = weak.lock()) {
                                                 self->readEvents();
                                                 self->restore(self->leases.expire(self->clock.uptime()));
                                                 self->scheduleRestore();
                                                 xcb_flush(self->connection.get());
                                             }
                                         });
    }

    void restore(const std::vector<std::uint8_t>& keycodes)
    {
        for (const std::uint8_t keycode : keycodes) {
            remap(keycode, 0);
        }
    }

    const x11::XcbConnection connection;
    xcb_screen_t* const screen;

    std::mutex monitorMutex; // over the monitor connection's events and cache, for every session
    const x11::XcbConnection monitorConnection;
    x11::MonitorCache monitors;
    const x11::XcbConnection keyboardWatch;

    const std::shared_ptr<Queue> queue;
    const Clock& clock;

    // On `queue`.
    std::unique_ptr<XkbKeyboard> xkb;
    KeyboardMap keyboard;
    x11::KeycodeLeases leases;
    x11::FocusPing ping;
    std::map<std::uint8_t, int> ownChanges; // our mapping changes whose notification is still to come
    std::uint32_t sentPing = 0;
    std::uint32_t answeredPing = 0;
    std::chrono::nanoseconds pingSentAt{};
    std::chrono::nanoseconds pingWait{};
    xcb_window_t pingTarget = XCB_NONE;
    xcb_window_t answeringWindow = XCB_NONE; // the last window that answered a ping
    xcb_window_t silentWindow = XCB_NONE;    // a window that let a ping go unanswered
    std::uint32_t mappingPing = 0;           // typing waits for its answer
    std::chrono::nanoseconds mappingPingSentAt{};
    std::chrono::nanoseconds mappingWait{};
    std::deque<Keystroke> pending;
    std::deque<std::function<void(XTestInputEvents&)>> waiting;
    Timer resumeTimer;
    Timer restoreTimer;
    Timer answerTimer;
};

} // namespace

tl::expected<std::shared_ptr<InputEvents>, std::string> makeXTestInputEvents(std::string display,
                                                                             std::shared_ptr<Queue> queue,
                                                                             const Clock& clock)
{
    const char* name = display.empty() ? nullptr : display.c_str();
    XTestInputEvents::Connections connections;
    connections.input = x11::connectTo(name, &connections.inputScreen);
    connections.monitors = x11::connectTo(name, &connections.monitorScreen);
    xcb_screen_t* watchScreen = nullptr;
    connections.keyboardWatch = x11::connectTo(name, &watchScreen);
    if (!connections.input || !connections.monitors || !connections.keyboardWatch) {
        return tl::make_unexpected(std::string("the X display does not open"));
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connections.input.get(), &xcb_test_id);
    if (xtest == nullptr || xtest->present == 0) {
        return tl::make_unexpected(std::string("the X display has no XTest extension"));
    }
    auto xkb = XkbKeyboard::make(connections.input.get());
    if (!xkb) {
        return tl::make_unexpected(std::string("the X display has no XKB extension"));
    }
    return std::make_shared<XTestInputEvents>(std::move(connections), std::move(xkb), std::move(queue), clock);
}

} // namespace tarn
