// The focused text field as AT-SPI2 sees it.

#include "platform/linux/atspi/atspi_focused_input.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <atspi/atspi.h>

#include "diagnostics/log.h"

namespace tarn {

namespace {

// Each query to an application gives up after this long (milliseconds).
constexpr int messagingTimeout = 200;
// A walk looks at no more elements than this: a focused field sits well within it.
constexpr int largestWalk = 4000;

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;
using StateSet = std::unique_ptr<AtspiStateSet, Unref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

StateSet statesOf(AtspiAccessible* accessible)
{
    return StateSet(atspi_accessible_get_state_set(accessible));
}

bool has(const StateSet& states, AtspiStateType state)
{
    return states && atspi_state_set_contains(states.get(), state);
}

int childCount(AtspiAccessible* accessible)
{
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(accessible, &error);
    std::unique_ptr<GError, ErrorFree> owned(error);
    return owned ? 0 : count;
}

Accessible childAt(AtspiAccessible* accessible, int index)
{
    GError* error = nullptr;
    Accessible child(atspi_accessible_get_child_at_index(accessible, index, &error));
    std::unique_ptr<GError, ErrorFree> owned(error);
    return owned ? nullptr : std::move(child);
}

// The focused element below `root`, looking only into what is shown.
Accessible findFocused(AtspiAccessible* root, int& budget)
{
    const int count = childCount(root);
    for (int i = 0; i < count && budget > 0; ++i) {
        Accessible child = childAt(root, i);
        --budget;
        if (!child) {
            continue;
        }
        const StateSet states = statesOf(child.get());
        if (has(states, ATSPI_STATE_FOCUSED)) {
            return child;
        }
        if (has(states, ATSPI_STATE_SHOWING) || has(states, ATSPI_STATE_VISIBLE)) {
            if (Accessible found = findFocused(child.get(), budget)) {
                return found;
            }
        }
    }
    return nullptr;
}

bool isEditableRole(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_COMBO_BOX:
        return true;
    default:
        return false;
    }
}

class AtspiFocusedInput final : public FocusedInput {
public:
    bool isEditableFocused(GlobalPoint point) override
    {
        std::lock_guard lock(mutex);
        if (!connect()) {
            return false;
        }
        Accessible focused = focusedElement();
        return focused && isEditableUnder(focused.get(), point);
    }

private:
    // True once the accessibility bus answers; says once why not.
    bool connect()
    {
        if (state == State::ready) {
            return true;
        }
        if (state == State::unavailable) {
            return false;
        }
        // Without a session bus libdbus would start one of its own for the display, which lives on
        // after us.
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            return giveUp("no session bus");
        }
        if (atspi_init() > 1) {
            return giveUp("the accessibility bus does not answer");
        }
        atspi_set_timeout(messagingTimeout, messagingTimeout);
        state = State::ready;
        return true;
    }

    bool giveUp(const char* why)
    {
        Log::write(std::string("accessibility unavailable (") + why + ") — the receiver's keyboard is not raised for text fields");
        state = State::unavailable;
        return false;
    }

    // The focused element: in the active windows first, else anywhere.
    Accessible focusedElement()
    {
        Accessible desktop(atspi_get_desktop(0));
        if (!desktop) {
            return nullptr;
        }
        const int applications = childCount(desktop.get());
        if (applications == 0 && !saidNoTree) {
            saidNoTree = true;
            Log::write("no application exposes its accessibility tree — is accessibility on?");
        }
        std::vector<Accessible> windows;
        for (int i = 0; i < applications; ++i) {
            Accessible application = childAt(desktop.get(), i);
            const int count = application ? childCount(application.get()) : 0;
            for (int k = 0; k < count; ++k) {
                if (Accessible window = childAt(application.get(), k)) {
                    windows.push_back(std::move(window));
                }
            }
        }
        std::stable_partition(windows.begin(), windows.end(),
                              [](const Accessible& window) { return has(statesOf(window.get()), ATSPI_STATE_ACTIVE); });
        int budget = largestWalk;
        for (const Accessible& window : windows) {
            if (Accessible found = findFocused(window.get(), budget)) {
                return found;
            }
        }
        return nullptr;
    }

    static bool isEditableUnder(AtspiAccessible* element, GlobalPoint point)
    {
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(element, &error);
        if (std::unique_ptr<GError, ErrorFree> owned(error); owned || !isEditableRole(role)) {
            return false;
        }
        const StateSet states = statesOf(element);
        if (!has(states, ATSPI_STATE_ENABLED) || !has(states, ATSPI_STATE_EDITABLE)) {
            return false;
        }
        AtspiComponent* component = atspi_accessible_get_component_iface(element);
        if (component == nullptr) {
            return false;
        }
        std::unique_ptr<AtspiComponent, Unref> ownedComponent(component);
        AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
        std::unique_ptr<GError, ErrorFree> owned(error);
        if (owned || extents == nullptr) {
            return false;
        }
        const bool inside = point.x >= extents->x && point.x < extents->x + extents->width && point.y >= extents->y &&
                            point.y < extents->y + extents->height;
        g_free(extents);
        return inside;
    }

    enum class State { untried, ready, unavailable };

    std::mutex mutex;
    State state = State::untried;
    bool saidNoTree = false;
};

} // namespace

std::shared_ptr<FocusedInput> makeAtspiFocusedInput()
{
    return std::make_shared<AtspiFocusedInput>();
}

} // namespace tarn
