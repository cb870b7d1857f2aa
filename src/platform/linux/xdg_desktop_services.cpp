/*
 * Shows files, folders and URLs on the user's desktop. Files and folders become URIs and go to the
 * file manager over D-Bus; if that fails, the opener program is started with a plain path. URLs go
 * straight to the opener. XdgDesktopServices makes that choice while a Desktop object does the
 * calls, so the choice can run against another implementation. Each file manager call gets its
 * connection anew and blocks its caller until the reply or the time limit.
 */
#include "platform/linux/xdg_desktop_services.h"

#include "platform/linux/detached_process.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include <gio/gio.h>

namespace tarn {

namespace {

// unique_ptr skips its deleter for null, so this and the next three can wrap the result of a
// failed GLib call unchecked.
struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GVariantRelease {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GFreeRelease {
    void operator()(gpointer memory) const { g_free(memory); }
};

using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectRelease>;
using ErrorPtr = std::unique_ptr<GError, GErrorRelease>;
using VariantPtr = std::unique_ptr<GVariant, GVariantRelease>;
using GStringPtr = std::unique_ptr<gchar, GFreeRelease>;

// Serves as both the bus name and the interface name in the call.
constexpr const char* fileManagerName = "org.freedesktop.FileManager1";
constexpr const char* fileManagerPath = "/org/freedesktop/FileManager1";

class FreedesktopDesktop final : public XdgDesktopServices::Desktop {
public:
    explicit FreedesktopDesktop(FreedesktopOptions options) : options(std::move(options)) {}

    bool callFileManager(const std::string& method, const std::vector<std::string>& uris) override
    {
        const ConnectionPtr connection = connect();
        if (!connection) {
            return false;
        }
        // Borrows the strings in uris, with a closing null because the ^as format reads a
        // null-terminated array. g_variant_new copies them, and the call takes over the floating
        // variant.
        std::vector<const gchar*> list;
        for (const auto& uri : uris) {
            list.push_back(uri.c_str());
        }
        list.push_back(nullptr);
        GError* rawError = nullptr;
        // The empty startup id lets the file manager raise its window without a launch token.
        const VariantPtr reply(g_dbus_connection_call_sync(
            connection.get(), fileManagerName, fileManagerPath, fileManagerName, method.c_str(),
            g_variant_new("(^ass)", list.data(), ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
            static_cast<gint>(options.callTimeout.count()), nullptr, &rawError));
        // The message goes unused, but a GError that was set has to be freed.
        const ErrorPtr error(rawError);
        // A method without results still returns an empty tuple, so null means failure.
        return reply != nullptr;
    }

    bool launchOpener(const std::string& argument) override
    {
        // A plain name is looked up on PATH (never in the current folder); a path is taken as it is.
        std::optional<std::filesystem::path> program = std::filesystem::path(options.opener);
        // "xdg-open" is searched for, while "./viewer" or "/opt/viewer" is started as written. If
        // the search finds nothing, program is empty and the result is false.
        if (options.opener.find('/') == std::string::npos) {
            const char* searchPath = std::getenv("PATH");
            program = findOnPath(options.opener, searchPath != nullptr ? searchPath : "");
        }
        // Started with default signal handling (this program ignores SIGPIPE) and reaped when it
        // ends: xdg-open may stay until the application it starts quits.
        return program && startDetached({program->string(), argument});
    }

private:
    // Returns a reference the caller owns, or null on failure. On the session bus it is a
    // reference to GLib's shared connection, so giving it up does not cut off other holders.
    ConnectionPtr connect() const
    {
        GError* rawError = nullptr;
        GDBusConnection* connection = nullptr;
        if (options.busAddress.empty()) {
            connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError);
            if (connection != nullptr) {
                // The shared session connection would end the whole program when the bus goes away.
                g_dbus_connection_set_exit_on_close(connection, FALSE);
            }
        } else {
            // A connection made from an address does not act as a bus client by itself: the flags
            // make it authenticate and register with the message bus.
            connection = g_dbus_connection_new_for_address_sync(
                options.busAddress.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &rawError);
        }
        const ErrorPtr error(rawError);
        return ConnectionPtr(connection);
    }

    FreedesktopOptions options;
};

} // namespace

std::string fileUri(const std::filesystem::path& path)
{
    GError* rawError = nullptr;
    const GStringPtr uri(g_filename_to_uri(path.c_str(), nullptr, &rawError));
    const ErrorPtr error(rawError);
    return uri ? std::string(uri.get()) : std::string();
}

XdgDesktopServices::XdgDesktopServices(std::unique_ptr<Desktop> desktop) : desktop(std::move(desktop)) {}

// Paths without a URI are dropped and the others still shown. The fallback opens only the first
// file's folder: for /a/x and /b/y that is /a.
bool XdgDesktopServices::showFiles(const std::vector<std::filesystem::path>& files)
{
    std::vector<std::string> uris;
    for (const auto& file : files) {
        if (auto uri = fileUri(file); !uri.empty()) {
            uris.push_back(std::move(uri));
        }
    }
    if (!uris.empty() && desktop->callFileManager("ShowItems", uris)) {
        return true;
    }
    // xdg-open cannot select files: the folder that holds them is the next best thing.
    return !files.empty() && desktop->launchOpener(files.front().parent_path().string());
}

// The opener gets the path, not the URI, so a folder without a URI is still tried.
bool XdgDesktopServices::openFolder(const std::filesystem::path& folder)
{
    if (const auto uri = fileUri(folder); !uri.empty() && desktop->callFileManager("ShowFolders", {uri})) {
        return true;
    }
    return desktop->launchOpener(folder.string());
}

// True means that the opener was started, not that the page was shown.
bool XdgDesktopServices::openUrl(const std::string& url) { return desktop->launchOpener(url); }

std::unique_ptr<XdgDesktopServices::Desktop> makeFreedesktopDesktop(FreedesktopOptions options)
{
    return std::make_unique<FreedesktopDesktop>(std::move(options));
}

// Default options: the session bus, xdg-open from PATH and a two-second limit per call.
std::unique_ptr<DesktopServices> makeXdgDesktopServices()
{
    return std::make_unique<XdgDesktopServices>(makeFreedesktopDesktop());
}

} // namespace tarn
