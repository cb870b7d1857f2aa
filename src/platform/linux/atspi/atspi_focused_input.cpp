// The focused text field as AT-SPI2 sees it.

#include "platform/linux/atspi/atspi_focused_input.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <atspi/atspi.h>

#include "diagnostics/log.h"
#include "platform/linux/atspi/atspi_focus_rules.h"

namespace tarn {

namespace {

// No single query waits longer than this (milliseconds), however much of the probe is left.
constexpr int messagingTimeout = 200;

// Drops the one reference its holder owns, so the early returns below leak no object. A null
// pointer never reaches it, as unique_ptr skips the deleter then.
struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;
using StateSet = std::unique_ptr<AtspiStateSet, Unref>;

// A GError that was never set stays null and needs no freeing, so the same holder serves as the
// failure test after a call.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

// What one probe may still spend. Every query asks first; a query runs only with time and
// queries left, and its time-out is what remains of the probe.
class Allowance {
public:
    // The deadline is fixed here, once: time that one query takes is gone for those after it.
    explicit Allowance(const Clock& clock) : clock(clock), deadline(clock.uptime() + probeLimit) {}

    // Charges one query and sets its time-out; on false the caller must not send the query. With
    // 300 ms left a query may take 200, with 50 left only 50.
    bool spend()
    {
        // Rounded down to whole milliseconds: with less than one left this is 0 and the query is
        // refused, so the time-out set below is at least 1.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.uptime()).count();
        if (queriesLeft <= 0 || left <= 0) {
            return false;
        }
        --queriesLeft;
        const int timeout = static_cast<int>(std::min<long long>(left, messagingTimeout));
        // The time-out is a setting of the whole library, not of a call, so it is set anew before
        // each query. The second value is the grace for a freshly started application, held to the
        // same bound so that it cannot stretch the probe.
        atspi_set_timeout(timeout, timeout);
        return true;
    }

private:
    const Clock& clock;
    const std::chrono::nanoseconds deadline;
    int queriesLeft = queryLimit;
};

StateSet statesOf(AtspiAccessible* accessible, Allowance& allowance)
{
    return allowance.spend() ? StateSet(atspi_accessible_get_state_set(accessible)) : nullptr;
}

// States that could not be read count as lacking `state`, so after a refused query an element
// passes for unfocused, hidden and inactive.
bool has(const StateSet& states, AtspiStateType state)
{
    return states && atspi_state_set_contains(states.get(), state);
}

// A refusal or an error gives 0, so the callers' loops do not run.
int childCount(AtspiAccessible* accessible, Allowance& allowance)
{
    if (!allowance.spend()) {
        return 0;
    }
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(accessible, &error);
    OwnedError owned(error);
    return owned ? 0 : count;
}

Accessible childAt(AtspiAccessible* accessible, int index, Allowance& allowance)
{
    if (!allowance.spend()) {
        return nullptr;
    }
    GError* error = nullptr;
    Accessible child(atspi_accessible_get_child_at_index(accessible, index, &error));
    OwnedError owned(error);
    return owned ? nullptr : std::move(child);
}

// The focused element below `root`, asked of the toolkit in one query where it offers the
// collection interface, else by walking what is shown.
Accessible focusedBelow(AtspiAccessible* root, Allowance& allowance);

// Depth first, in child order; the first focused element ends the walk. Each child costs two
// queries (itself and its states) and each element entered one more for its count, so the 400
// queries of a probe reach fewer than 200 elements.
Accessible walkForFocus(AtspiAccessible* root, Allowance& allowance)
{
    const int count = childCount(root, allowance);
    for (int i = 0; i < count; ++i) {
        Accessible child = childAt(root, i, allowance);
        if (!child) {
            continue;
        }
        const StateSet states = statesOf(child.get(), allowance);
        if (has(states, ATSPI_STATE_FOCUSED)) {
            return child;
        }
        // Either state is enough to descend. A child with neither is skipped with everything below
        // it, which spends no queries on hidden content.
        if (has(states, ATSPI_STATE_SHOWING) || has(states, ATSPI_STATE_VISIBLE)) {
            if (Accessible found = walkForFocus(child.get(), allowance)) {
                return found;
            }
        }
    }
    return nullptr;
}

Accessible focusedBelow(AtspiAccessible* root, Allowance& allowance)
{
    AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
    if (collection != nullptr && allowance.spend()) {
        std::unique_ptr<AtspiCollection, Unref> owned(collection);
        GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
        const AtspiStateType focused = ATSPI_STATE_FOCUSED;
        g_array_append_val(wanted, focused);
        // The set takes the states out of the array, so the array can be freed before the query is
        // made.
        StateSet states(atspi_state_set_new(wanted));
        g_array_free(wanted, TRUE);
        // Only the states are a criterion; attributes, roles and interfaces are left null.
        std::unique_ptr<AtspiMatchRule, Unref> rule(
            atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
                                 nullptr, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
        GError* error = nullptr;
        GArray* matches =
            atspi_collection_get_matches(collection, rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
        OwnedError ownedError(error);
        // An empty array is an answer, nothing is focused, and comes back as null without a walk.
        // A null array means the query failed, and the walk below then runs on what is left of the
        // allowance.
        if (matches != nullptr) {
            Accessible found;
            if (matches->len > 0) {
                // Each entry carries a reference that freeing the array does not drop. The first
                // passes to `found`; the loop releases any others, should the toolkit return more
                // than the one asked for.
                found.reset(g_array_index(matches, AtspiAccessible*, 0));
                for (guint i = 1; i < matches->len; ++i) {
                    g_object_unref(g_array_index(matches, AtspiAccessible*, i));
                }
            }
            g_array_free(matches, TRUE);
            return found;
        }
        // The toolkit has no collection interface after all: walk.
    } else if (collection != nullptr) {
        // The allowance is used up, so a walk would be refused as well; only the interface's
        // reference is left to drop.
        g_object_unref(collection);
        return nullptr;
    }
    return walkForFocus(root, allowance);
}

class AtspiFocusedInput final : public FocusedInput {
public:
    AtspiFocusedInput(const Clock& clock, ExtentsPlace place) : clock(clock), place(place) {}

    bool isEditableFocused(GlobalPoint point) override
    {
        std::lock_guard lock(mutex);
        if (!connect()) {
            return false;
        }
        // Made after the lock and the connection, so neither waiting for another probe nor
        // connecting takes time from this one.
        Allowance allowance(clock);
        Accessible window = activeWindow(allowance);
        if (!window) {
            return false;
        }
        Accessible focused = focusedBelow(window.get(), allowance);
        return focused && isEditableUnder(focused.get(), point, allowance, place);
    }

private:
    // True once the accessibility bus answers; says once why not.
    bool connect()
    {
        if (state == State::ready) {
            return true;
        }
        // Giving up is final for this object: a bus that comes up later is not tried, and the
        // reason is not logged again.
        if (state == State::unavailable) {
            return false;
        }
        // Without a session bus libdbus would start one of its own for the display, which lives on
        // after us.
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            return giveUp("no session bus");
        }
        // 0 means initialised now and 1 that the process had done so before; both are usable, and
        // anything higher is an error.
        if (atspi_init() > 1) {
            return giveUp("the accessibility bus does not answer");
        }
        atspi_set_timeout(messagingTimeout, messagingTimeout);
        state = State::ready;
        return true;
    }

    // Returns false in every case, so that connect() can return its result directly.
    bool giveUp(const char* why)
    {
        Log::write(std::string("accessibility unavailable (") + why + ") — the receiver's keyboard is not raised for text fields");
        state = State::unavailable;
        return false;
    }

    // The window that is active now: the one of the last probe when it still is, else the first
    // one found active.
    Accessible activeWindow(Allowance& allowance)
    {
        // While the same window stays active this one query replaces the search through the
        // applications. A refused or failed query counts as no longer active.
        if (lastActive && has(statesOf(lastActive.get(), allowance), ATSPI_STATE_ACTIVE)) {
            // A second reference: the caller and `lastActive` each release their own.
            return Accessible(static_cast<AtspiAccessible*>(g_object_ref(lastActive.get())));
        }
        // Dropped before the search, so one that finds nothing leaves no outdated window behind.
        lastActive.reset();
        if (!allowance.spend()) {
            return nullptr;
        }
        Accessible desktop(atspi_get_desktop(0));
        if (!desktop) {
            return nullptr;
        }
        const int applications = childCount(desktop.get(), allowance);
        if (applications == 0 && !saidNoTree) {
            saidNoTree = true;
            Log::write("no application exposes its accessibility tree — is accessibility on?");
        }
        // Once the allowance runs out, childAt gives null and childCount 0, so these loops run to
        // their end without sending anything more.
        for (int i = 0; i < applications; ++i) {
            Accessible application = childAt(desktop.get(), i, allowance);
            const int count = application ? childCount(application.get(), allowance) : 0;
            for (int k = 0; k < count; ++k) {
                Accessible window = childAt(application.get(), k, allowance);
                if (window && has(statesOf(window.get(), allowance), ATSPI_STATE_ACTIVE)) {
                    lastActive.reset(static_cast<AtspiAccessible*>(g_object_ref(window.get())));
                    return window;
                }
            }
        }
        return nullptr;
    }

    // Asks for role, states, screen extents and perhaps window extents, at most four queries, and
    // stops at the first that rules the element out. A refusal or an error answers false.
    static bool isEditableUnder(AtspiAccessible* element, GlobalPoint point, Allowance& allowance, ExtentsPlace place)
    {
        if (!allowance.spend()) {
            return false;
        }
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(element, &error);
        if (OwnedError owned(error); owned) {
            return false;
        }
        const StateSet states = statesOf(element, allowance);
        if (!acceptsText(role, states.get())) {
            return false;
        }
        AtspiComponent* component = atspi_accessible_get_component_iface(element);
        if (component == nullptr) {
            return false;
        }
        std::unique_ptr<AtspiComponent, Unref> ownedComponent(component);
        const auto screen = extentsOf(component, ATSPI_COORD_TYPE_SCREEN, allowance);
        if (!screen) {
            return false;
        }
        // Extents that hold the point answer yes wherever they lie; only a miss asks whether they
        // lie on the desktop at all.
        const bool inside = tapLandsOn(point, *screen);
        // Where screen extents are known to be global, a miss is final and the fourth query is
        // saved.
        if (inside || place == ExtentsPlace::desktop) {
            return inside;
        }
        // Say the screen extents are 300 by 30 at (20, 40) and the tap is at (900, 700). If the
        // window extents are the same, the tap counts; if they start at (5, 10), the screen
        // extents are real and the tap missed. Window extents that cannot be read also mean no.
        const auto window = extentsOf(component, ATSPI_COORD_TYPE_WINDOW, allowance);
        return window && tapLandsOn(point, *screen, window);
    }

    static std::optional<DesktopRect> extentsOf(AtspiComponent* component, AtspiCoordType type, Allowance& allowance)
    {
        if (!allowance.spend()) {
            return std::nullopt;
        }
        GError* error = nullptr;
        AtspiRect* extents = atspi_component_get_extents(component, type, &error);
        OwnedError owned(error);
        if (owned || extents == nullptr) {
            return std::nullopt;
        }
        // Copied out first, as the rectangle is libatspi's allocation and is freed here by the
        // caller.
        const DesktopRect rect{extents->x, extents->y, extents->width, extents->height};
        g_free(extents);
        return rect;
    }

    // Moves once from untried to one of the other two and then stays there.
    enum class State { untried, ready, unavailable };

    const Clock& clock;
    const ExtentsPlace place;
    // Held for a whole probe: it guards the fields below as well as the library's shared time-out.
    std::mutex mutex;
    State state = State::untried;
    bool saidNoTree = false;
    // The active window of the last probe, tried first: focus rarely leaves it between taps.
    Accessible lastActive;
};

} // namespace

// Does not touch the bus: connecting, and logging a failure to, waits for the first probe.
std::shared_ptr<FocusedInput> makeAtspiFocusedInput(const Clock& clock, ExtentsPlace place)
{
    return std::make_shared<AtspiFocusedInput>(clock, place);
}

} // namespace tarn
