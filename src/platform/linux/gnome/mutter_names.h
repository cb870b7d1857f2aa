#pragma once

// Mutter's D-Bus names, paths and interfaces.
namespace tarn::gnome::mutter {

inline constexpr const char* screenCastName = "org.gnome.Mutter.ScreenCast";
inline constexpr const char* screenCastPath = "/org/gnome/Mutter/ScreenCast";
inline constexpr const char* screenCastInterface = "org.gnome.Mutter.ScreenCast";
inline constexpr const char* screenCastSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
inline constexpr const char* screenCastStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";

inline constexpr const char* remoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
inline constexpr const char* remoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
inline constexpr const char* remoteDesktopInterface = "org.gnome.Mutter.RemoteDesktop";
inline constexpr const char* remoteDesktopSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

inline constexpr const char* displayConfigName = "org.gnome.Mutter.DisplayConfig";
inline constexpr const char* displayConfigPath = "/org/gnome/Mutter/DisplayConfig";
inline constexpr const char* displayConfigInterface = "org.gnome.Mutter.DisplayConfig";

// How a screen cast shows the pointer ("cursor-mode").
enum class CursorMode : unsigned {
    hidden = 0,
    embedded = 1, // drawn into the frames
    metadata = 2, // beside the frames, in each buffer's cursor metadata
};

} // namespace tarn::gnome::mutter
