#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarn {

// The desktop's file browser and URL handler.
// Called on the main queue only. Each call hands the request to the desktop and returns; it may
// block the main queue for a short, bounded time while the desktop takes the request. Failures
// are not reported beyond the result, which callers are free to ignore.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Opens a file-browser window with `files` selected (or the folder that holds them). `files`
    // is not empty. True when the desktop accepted the request; false when nothing could show
    // them (no file manager on the bus, no opener installed).
    virtual bool showFiles(const std::vector<std::filesystem::path>& files) = 0;
    // Opens `folder` in the file browser. True when the desktop accepted the request.
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
    // Opens `url` with the desktop's handler for its scheme. True when the desktop accepted it.
    virtual bool openUrl(const std::string& url) = 0;
};

} // namespace tarn
