#pragma once

namespace tarn {

// What the desktop lets this program do now.
struct PermissionState {
    bool screenCapture = false;  // the screen's pixels can be read
    bool input = false;          // synthetic pointer and keyboard events reach the desktop
    bool focusDetection = false; // the focused text field can be found
    bool waylandSession = false; // the session is Wayland: native Wayland windows are out of reach

    bool operator==(const PermissionState&) const = default;
};

// The checks behind the permissions panel. Never prompts by itself.
// Called on one queue at a time, never the main queue: a check may block briefly (a few hundred
// milliseconds at most) while it talks to the display and the session bus.
class PermissionChecks {
public:
    virtual ~PermissionChecks() = default;

    virtual PermissionState check() = 0;
    // Asks the desktop to let the program detect focused text fields, where the desktop allows a
    // program to ask. Returns once asked; the answer shows in a later check().
    virtual void requestAccessibility() = 0;
};

} // namespace tarn
