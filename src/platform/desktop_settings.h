#pragma once

namespace tarn {

// The panels of the desktop's settings that the window's buttons open.
enum class SettingsPanel { displays, accessibility, screenCapture, autostart };

// The desktop's settings application.
// Called on the main queue. Starts the settings program and returns without waiting for it.
class DesktopSettings {
public:
    virtual ~DesktopSettings() = default;

    // Opens `panel`. False when this desktop has no such panel (or its program is not installed).
    virtual bool open(SettingsPanel panel) = 0;
};

} // namespace tarn
