#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop_services.h"

namespace tarn {

// The desktop services of a freedesktop.org desktop: the file manager's D-Bus interface
// (org.freedesktop.FileManager1) to show files selected, and xdg-open for folders and URLs when
// no file manager answers on the session bus.
class XdgDesktopServices final : public DesktopServices {
public:
    // The two ways of reaching the desktop; the real one is makeFreedesktopDesktop.
    class Desktop {
    public:
        virtual ~Desktop() = default;
        // Calls `method` ("ShowItems", "ShowFolders") of the file manager with these URIs and
        // waits a bounded time. False when there is no bus, no file manager, or the call fails.
        virtual bool callFileManager(const std::string& method, const std::vector<std::string>& uris) = 0;
        // Starts the opener with one argument and does not wait for it. False when it cannot start.
        virtual bool launchOpener(const std::string& argument) = 0;
    };

    explicit XdgDesktopServices(std::unique_ptr<Desktop> desktop);

    bool showFiles(const std::vector<std::filesystem::path>& files) override;
    bool openFolder(const std::filesystem::path& folder) override;
    bool openUrl(const std::string& url) override;

private:
    std::unique_ptr<Desktop> desktop;
};

struct FreedesktopOptions {
    // Empty: the user's session bus. Otherwise a D-Bus address ("unix:path=…").
    std::string busAddress;
    // Looked up on PATH unless it contains a slash.
    std::string opener = "xdg-open";
    // A file manager started on demand by the bus needs a moment; a hung one must not hold the
    // main queue for long.
    std::chrono::milliseconds callTimeout{2000};
};

std::unique_ptr<XdgDesktopServices::Desktop> makeFreedesktopDesktop(FreedesktopOptions options = {});

// The desktop services of this desktop session.
std::unique_ptr<DesktopServices> makeXdgDesktopServices();

// "file://" URI of an absolute path, percent-encoded; empty for a path that has none.
std::string fileUri(const std::filesystem::path& path);

} // namespace tarn
