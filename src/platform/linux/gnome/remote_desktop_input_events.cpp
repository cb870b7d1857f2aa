// Remote input on GNOME: the desktop's input stream through a RemoteDesktop session.

#include "platform/linux/gnome/remote_desktop_input_events.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "platform/linux/gnome/remote_desktop_clipboard.h"

namespace tarn::gnome {

namespace {

struct Motion {
    double x;
    double y;
};
struct Button {
    int code;
    bool pressed;
};
struct Scroll {
    ScrollAxis axis;
    int steps;
};
struct SmoothScroll {
    double dx; // logical pixels, towards the end of the content
    double dy;
    bool finish;
};
struct Key {
    std::uint32_t keysym;
    std::optional<std::uint32_t> keycode; // when the current layout lacks the keysym
    bool pressed;
};
struct Paste {
    std::string text; // UTF-8
};
using Action = std::variant<Motion, Button, Scroll, SmoothScroll, Key, Paste>;

// A button with no code here yields nothing, and Core::button() then drops its press and its
// release alike, so it is never recorded as held.
std::optional<int> evdevCodeOf(int button)
{
    switch (button) {
    case PointerButton::left:
        return EvdevButton::left;
    case 2:
        return EvdevButton::middle;
    case 3:
        return EvdevButton::right;
    case 8:
        return EvdevButton::side;
    case 9:
        return EvdevButton::extra;
    default:
        return std::nullopt;
    }
}

// The sign carries the direction: up and left are -1, down and right are 1. Nothing is returned
// for a button that is not a wheel direction, which tells the caller to try evdevCodeOf() instead.
std::optional<Scroll> scrollOf(int button)
{
    switch (button) {
    case PointerButton::wheelUp:
        return Scroll{ScrollAxis::vertical, -1};
    case PointerButton::wheelDown:
        return Scroll{ScrollAxis::vertical, 1};
    case PointerButton::wheelLeft:
        return Scroll{ScrollAxis::horizontal, -1};
    case PointerButton::wheelRight:
        return Scroll{ScrollAxis::horizontal, 1};
    default:
        return std::nullopt;
    }
}

// The lead byte's high bits give the sequence length, and each later byte carries six bits under
// 0x80. U+20AC takes the three-byte branch: 0x20ac >> 12 is 2, giving e2, then the middle six bits
// give 82 and the low six give ac.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// The state on the queue: the actions waiting for their turn, and what the session holds.
class Core final : public std::enable_shared_from_this<Core> {
public:
    // `calls` and `queue` are copied, not moved, because the clipboard is initialised further down
    // from the same parameters.
    Core(std::shared_ptr<RemoteDesktopCalls> calls, std::shared_ptr<KeyboardLayouts> layouts,
         std::shared_ptr<Queue> queue, const Clock& clock, RemoteDesktopStream stream,
         std::chrono::nanoseconds sessionStarted, RemoteDesktopPacing pacing)
        : calls(calls), layouts(std::move(layouts)), queue(queue), clock(clock), stream(std::move(stream)),
          pacing(pacing), readyAt(sessionStarted + pacing.afterStart),
          clipboard(std::make_shared<RemoteDesktopClipboard>(calls, queue, pacing.pasteTimeout))
    {
    }

    // Queues exactly three actions, matching `warmUpLeft`: pump() counts them down, and send()
    // recognises the first motion by the count still being 3. Adding a warm-up action means
    // changing both numbers.
    void start()
    {
        clipboard->start();
        warming = true;
        warmUpLeft = 3;
        add(Motion{stream.pixelWidth / 2.0, stream.pixelHeight / 2.0});
        // The keyboard reaches clients only after its first key: a lone Control, which types nothing.
        add(Key{Keysym::controlLeft, std::nullopt, true});
        add(Key{Keysym::controlLeft, std::nullopt, false});
    }

    void movePointer(int x, int y)
    {
        const DesktopRect& monitor = stream.monitor;
        // An empty monitor rectangle would divide by zero below, so the motion is dropped.
        if (monitor.width <= 0 || monitor.height <= 0) {
            return;
        }
        // Desktop coordinates become stream pixels relative to the monitor's corner. For a monitor
        // at x = 1920, 1920 wide, with a stream 3840 wide, x = 2400 gives 480 * 3840 / 1920 = 960.
        // Working in double keeps the fraction when the stream is smaller than the monitor.
        add(Motion{double(x - monitor.x) * stream.pixelWidth / monitor.width,
                   double(y - monitor.y) * stream.pixelHeight / monitor.height});
    }

    void button(int button, bool pressed)
    {
        if (const auto scroll = scrollOf(button)) {
            // A wheel click arrives as a press and a release; only the press scrolls, else each
            // click would count twice.
            if (pressed) {
                add(*scroll);
            }
        } else if (const auto code = evdevCodeOf(button)) {
            add(Button{*code, pressed});
        }
    }

    // The stream's pixels become the logical pixels of the monitor's clients (whichever way Mutter
    // lays monitors out); the fingers' direction becomes the axis's, which points towards the end
    // of the content.
    void scrollSmoothly(double dx, double dy)
    {
        if (!(stream.scale > 0)) {
            return;
        }
        // (Subtracted from zero: a still axis stays +0, not -0.)
        add(SmoothScroll{0.0 - dx / stream.scale, 0.0 - dy / stream.scale, false});
        gestureOpen = true;
        gestureEnd.cancel();
        gestureEnd = queue->asyncAfter(pacing.scrollGestureEnd, [weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->gestureOpen) {
                self->gestureOpen = false;
                self->add(SmoothScroll{0, 0, true});
            }
        });
    }

    void strokeKey(std::uint32_t keysym, std::uint32_t modifier)
    {
        // One layout serves the whole stroke, so that a press and its release resolve to the same
        // key even if the user switches layouts meanwhile.
        const auto layout = layouts->current();
        // A modifier of 0 means none. Otherwise its press and release enclose the key's, and the
        // deque keeps the four in that order.
        if (modifier != 0) {
            add(keyOf(*layout, modifier, true));
        }
        add(keyOf(*layout, keysym, true));
        add(keyOf(*layout, keysym, false));
        if (modifier != 0) {
            add(keyOf(*layout, modifier, false));
        }
    }

    // A line (the text between line breaks and tabs, which stay keys) goes as keys when the layout
    // has every character of it, else as one paste: a client inserts pasted text only once it has
    // read it, which keys sent meanwhile would overtake.
    void typeCharacters(const std::u32string& characters)
    {
        const auto layout = layouts->current();
        std::size_t start = 0;
        while (start < characters.size()) {
            std::size_t end = start;
            while (end < characters.size() && !isKeyOnly(characters[end])) {
                ++end;
            }
            // The run before a break may be empty, as between the two breaks of "a\n\nb";
            // typeLine() then adds nothing.
            typeLine(*layout, characters.substr(start, end - start));
            if (end < characters.size()) {
                // The break goes through typeLine() as a line of its own, and stepping past it
                // guarantees progress even when the run was empty.
                typeLine(*layout, characters.substr(end, 1));
                ++end;
            }
            start = end;
        }
    }

    static bool isKeyOnly(char32_t character) { return character == U'\n' || character == U'\r' || character == U'\t'; }

    // Builds both forms in one pass and picks one at the end, so a line is never split between
    // keys and paste.
    void typeLine(const KeyboardLayout& layout, const std::u32string& line)
    {
        std::vector<std::uint32_t> keysyms;
        std::string pasted;
        for (const char32_t character : line) {
            if (const auto keysym = layout.keysymFor(character)) {
                keysyms.push_back(*keysym);
            }
            appendUtf8(pasted, character);
        }
        // Fewer keysyms than characters means the layout lacks at least one. For "naïve" without ï
        // there are 4 keysyms for 5 characters, so all five are pasted, as 6 bytes.
        if (keysyms.size() < line.size()) {
            add(Paste{std::move(pasted)});
            return;
        }
        for (const std::uint32_t keysym : keysyms) {
            add(Key{keysym, std::nullopt, true});
            add(Key{keysym, std::nullopt, false});
        }
    }

    // The last step: what was not sent yet is dropped, held buttons are released.
    void stop()
    {
        actions.clear();
        wake.cancel();
        gestureEnd.cancel();
        if (std::exchange(gestureOpen, false)) {
            calls->pointerAxis(0, 0, true);
        }
        for (const int code : held) {
            calls->pointerButton(code, false);
        }
        held.clear();
    }

private:
    Key keyOf(const KeyboardLayout& layout, std::uint32_t keysym, bool pressed) const
    {
        if (layout.reaches(keysym)) {
            return {keysym, std::nullopt, pressed};
        }
        // A shortcut's letter missing from a non-Latin layout: the key that carries it on a
        // Latin one, as the user's own Control+V would be.
        return {keysym, layouts->latin()->keycodeFor(keysym), pressed};
    }

    // Pumps only when the new action is at the front. Otherwise an earlier one is already waiting
    // for its timer or reply, or a paste is in flight whose end will pump.
    void add(Action action)
    {
        actions.push_back(std::move(action));
        if (actions.size() == 1 && !busy) {
            pump();
        }
    }

    // When the action at the front may be sent; nothing while it waits for the compositor.
    std::optional<std::chrono::nanoseconds> dueOf(const Action& action) const
    {
        // The warm-up actions wait for the session's start delay alone. This test must precede the
        // one on `warming`, which would otherwise hold back the very motion whose reply clears it.
        if (warmUpLeft > 0) {
            return readyAt;
        }
        if (warming) {
            return std::nullopt; // until the compositor took the first motion
        }
        auto due = readyAt;
        if (std::holds_alternative<Button>(action) && motionSinceButton) {
            // All motions must have been taken, not just one: with two in flight, the first reply
            // pumps but the button stays at the front until the second.
            if (motionsInFlight > 0) {
                return std::nullopt;
            }
            due = std::max(due, lastMotionHandled + pacing.buttonAfterMotion);
        }
        return due;
    }

    // Runs on the queue once for each motion sent, repeats included, and is what resumes a pump()
    // that returned without a timer.
    void motionHandled(bool warmUp)
    {
        --motionsInFlight;
        lastMotionHandled = clock.uptime();
        if (warmUp) {
            warming = false;
            // Replaces the start delay with the settling delay: with the default pacing, a first
            // motion taken at 10.32 s lets the receiver's events go from 10.82 s.
            readyAt = lastMotionHandled + pacing.afterFirstMotion;
        }
        pump();
    }

    // Sends everything that is due, then arms a timer or leaves the next call to a reply. It
    // recomputes all conditions from the state, so an extra call is harmless.
    void pump()
    {
        while (!busy && !actions.empty()) {
            const auto now = clock.uptime();
            // The compositor moves the pointer towards a far point in steps that may overshoot
            // it, and clients see the end only a frame later: the same motion once more lands
            // exactly, and the button waits for that one.
            if (std::holds_alternative<Button>(actions.front()) && motionSinceButton && motionsInFlight == 0 &&
                !motionRepeated && warmUpLeft == 0 && !warming) {
                // Set before sending, since send() keeps the flag for a motion to the same point.
                // Were it cleared there, each reply would trigger another repeat and the button
                // would never go.
                motionRepeated = true;
                send(Motion{lastMotion});
                continue;
            }
            const auto due = dueOf(actions.front());
            if (!due) {
                return; // a reply from the compositor pumps again
            }
            if (*due > now) {
                // One timer is enough: when it fires, pump() works out the due time afresh and
                // arms another if that has moved later.
                if (!wake.pending()) {
                    wake = queue->asyncAfter(*due - now, [weak = weak_from_this()] {
                        if (auto self = weak.lock()) {
                            self->pump();
                        }
                    });
                }
                return;
            }
            Action action = std::move(actions.front());
            actions.pop_front();
            // Read before sending, while the count is decremented after it, because send()
            // compares `warmUpLeft` with 3 to recognise the first motion.
            const bool warmUp = warmUpLeft > 0;
            // The visitor takes a non-const reference so that the Paste overload can move its text
            // out.
            std::visit([this](auto& a) { send(a); }, action);
            if (warmUp) {
                --warmUpLeft;
            }
        }
        // The loop also ends when a paste has just begun. Its completion pumps again, and the
        // clipboard must not be restored before that.
        if (busy) {
            return;
        }
        // The compositor may still be passing the last paste on: taking the offer back now would cut it.
        if (const auto now = clock.uptime(); readyAt > now) {
            if (!wake.pending()) {
                wake = queue->asyncAfter(readyAt - now, [weak = weak_from_this()] {
                    if (auto self = weak.lock()) {
                        self->pump();
                    }
                });
            }
            return;
        }
        // Reached only with no actions left and no delay running, so consecutive pastes are all
        // sent before the old content is put back.
        clipboard->restore();
    }

    void send(const Motion& motion)
    {
        const bool warmUp = warmUpLeft == 3;
        // A motion to a new point needs its own repeat before the next button; one to the same
        // point leaves the flag as it is.
        if (!motionRepeated || motion.x != lastMotion.x || motion.y != lastMotion.y) {
            motionRepeated = false;
        }
        lastMotion = motion;
        ++motionsInFlight;
        // The warm-up motion does not count: a button right after it is covered by
        // `afterFirstMotion` and needs neither a repeat nor the extra wait.
        motionSinceButton = !warmUp;
        // The reply is posted to the queue, so the counters change only there and never in the
        // middle of this send. The weak pointer lets Core go while a reply is outstanding.
        calls->pointerMotionAbsolute(stream.path, motion.x, motion.y, [weak = weak_from_this(), queue = queue, warmUp] {
            queue->async([weak, warmUp] {
                if (auto self = weak.lock()) {
                    self->motionHandled(warmUp);
                }
            });
        });
    }

    void send(const Button& button)
    {
        if (button.pressed) {
            // A set, so a button pressed twice without a release is still released once by stop().
            held.insert(button.code);
        } else {
            held.erase(button.code);
        }
        calls->pointerButton(button.code, button.pressed);
        // The next button goes without a motion wait unless the pointer moves in between, so a
        // click's release follows its press directly.
        motionSinceButton = false;
    }

    void send(const Scroll& scroll) { calls->pointerAxisDiscrete(scroll.axis, scroll.steps); }

    void send(const SmoothScroll& scroll) { calls->pointerAxis(scroll.dx, scroll.dy, scroll.finish); }

    void send(const Key& key, std::function<void()> handled = nullptr)
    {
        if (key.keycode) {
            calls->keyboardKeycode(*key.keycode, key.pressed, std::move(handled));
        } else {
            calls->keyboardKeysym(key.keysym, key.pressed, std::move(handled));
        }
    }

    void send(Paste& paste)
    {
        // Stops the pump until the paste is over, so that later keys cannot overtake the text.
        busy = true;
        const std::weak_ptr<Core> weak = weak_from_this();
        // The clipboard is owned by Core, so callbacks that held Core strongly could keep both
        // alive through each other.
        clipboard->paste(
            std::move(paste.text),
            [weak](std::function<void()> taken) {
                if (auto self = weak.lock()) {
                    // Looked up again here, since the layout may have changed while the paste
                    // waited its turn.
                    const auto layout = self->layouts->current();
                    // Sent directly rather than through add(): the pump is stopped by `busy`, so
                    // queued keys would wait for the paste that is itself waiting for them.
                    self->send(self->keyOf(*layout, Keysym::controlLeft, true));
                    // `taken` goes with the press of V, the event that asks the client to paste.
                    self->send(self->keyOf(*layout, Keysym::latinV, true), std::move(taken));
                    self->send(self->keyOf(*layout, Keysym::latinV, false));
                    self->send(self->keyOf(*layout, Keysym::controlLeft, false));
                }
            },
            [weak] {
                if (auto self = weak.lock()) {
                    self->busy = false;
                    // The maximum keeps this from shortening a delay already set. The same time
                    // holds back both the next action and the restoring of the clipboard.
                    self->readyAt = std::max(self->readyAt, self->clock.uptime() + self->pacing.afterPaste);
                    self->pump();
                }
            });
    }

    const std::shared_ptr<RemoteDesktopCalls> calls;
    const std::shared_ptr<KeyboardLayouts> layouts;
    const std::shared_ptr<Queue> queue;
    const Clock& clock;
    const RemoteDesktopStream stream;
    const RemoteDesktopPacing pacing;
    // No action goes before this uptime. The start delay, the first motion's reply and the end of
    // a paste each set it.
    std::chrono::nanoseconds readyAt;
    const std::shared_ptr<RemoteDesktopClipboard> clipboard;

    std::deque<Action> actions;
    bool busy = false; // a paste is in flight
    bool warming = false;    // the first motion, to the centre, is not taken yet
    int warmUpLeft = 0;      // the warm-up's motion and keys not sent yet
    int motionsInFlight = 0; // sent and not yet taken by the compositor
    bool motionSinceButton = false;
    Motion lastMotion{0, 0};
    bool motionRepeated = false; // the last motion was sent again before a button
    std::chrono::nanoseconds lastMotionHandled{};
    std::set<int> held;
    Timer wake;
    bool gestureOpen = false; // smooth scroll steps were sent and their gesture has not ended
    Timer gestureEnd;
};

class RemoteDesktopInputEvents final : public InputEvents {
public:
    RemoteDesktopInputEvents(std::shared_ptr<Core> core, std::shared_ptr<Queue> queue, RemoteDesktopStream stream)
        : core(std::move(core)), queue(std::move(queue)), stream(std::move(stream))
    {
        // Posted from the constructor, so the warm-up is on the serial queue ahead of any event a
        // caller can post.
        post([](Core& c) { c.start(); });
    }

    ~RemoteDesktopInputEvents() override
    {
        // Runs after all events posted earlier, though those still waiting for their pacing are
        // dropped by it. The destructor does not wait for it.
        post([](Core& c) { c.stop(); });
    }

    bool trusted() const override { return true; }

    DesktopRect displayBounds(std::uint32_t displayID) override
    {
        // This object knows only its own stream's display; any other gets an empty rectangle.
        return displayID == stream.displayID ? stream.monitor : DesktopRect{};
    }

    void movePointer(int x, int y) override
    {
        post([x, y](Core& c) { c.movePointer(x, y); });
    }

    void button(int button, bool pressed) override
    {
        post([button, pressed](Core& c) { c.button(button, pressed); });
    }

    bool scrollSmoothly(double dx, double dy) override
    {
        post([dx, dy](Core& c) { c.scrollSmoothly(dx, dy); });
        return true;
    }

    void strokeKey(std::uint32_t keysym, std::uint32_t modifier) override
    {
        post([keysym, modifier](Core& c) { c.strokeKey(keysym, modifier); });
    }

    void typeCharacters(std::u32string characters) override
    {
        post([characters = std::move(characters)](Core& c) { c.typeCharacters(characters); });
    }

private:
    void post(std::function<void(Core&)> work)
    {
        // The job owns a reference to Core, which keeps it alive for the final stop() after this
        // object is gone.
        queue->async([core = core, work = std::move(work)] { work(*core); });
    }

    const std::shared_ptr<Core> core;
    const std::shared_ptr<Queue> queue;
    const RemoteDesktopStream stream;
};

} // namespace

std::shared_ptr<InputEvents> makeRemoteDesktopInputEvents(std::shared_ptr<RemoteDesktopCalls> calls,
                                                          std::shared_ptr<KeyboardLayouts> layouts,
                                                          std::shared_ptr<Queue> queue, const Clock& clock,
                                                          RemoteDesktopStream stream,
                                                          std::chrono::nanoseconds sessionStarted,
                                                          RemoteDesktopPacing pacing)
{
    // `queue` and `stream` are copied here because the wrapper takes them in the next statement.
    auto core = std::make_shared<Core>(std::move(calls), std::move(layouts), queue, clock, stream, sessionStarted, pacing);
    return std::make_shared<RemoteDesktopInputEvents>(std::move(core), std::move(queue), std::move(stream));
}

} // namespace tarn::gnome
