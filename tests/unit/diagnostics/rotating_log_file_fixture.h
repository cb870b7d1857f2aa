#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/rotating_log_file.h"
#include "fakes/faulty_file_system.h"
#include "support/temp_folder.h"

namespace tarn::testing {

inline constexpr std::uint64_t cap = 64;

inline std::string message(std::errc error) { return std::make_error_code(error).message(); }

inline ino_t inodeOf(const std::filesystem::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A log of `cap` bytes in a folder that does not exist yet, on a file system that fails on demand.
class RotatingLogFileTest : public ::testing::Test {
protected:
    std::unique_ptr<RotatingLogFile> makeLog(std::uint64_t maxBytes = cap)
    {
        return std::make_unique<RotatingLogFile>(folder, "korvane", maxBytes, files,
                                                 [this](const std::string& text) { reports.push_back(text); });
    }

    std::filesystem::path live() const { return folder / "korvane.log"; }
    std::filesystem::path previous() const { return folder / "korvane-previous.log"; }
    std::filesystem::path lock() const { return folder / ".korvane.lock"; }

    test::TempFolder temp;
    // Two levels that do not exist yet: the log creates intermediate folders.
    std::filesystem::path folder = temp.path() / "state" / "TarnDisplay";
    std::shared_ptr<FaultyFileSystem> files = std::make_shared<FaultyFileSystem>();
    std::vector<std::string> reports;
    std::unique_ptr<RotatingLogFile> log = makeLog();
};

} // namespace tarn::testing
