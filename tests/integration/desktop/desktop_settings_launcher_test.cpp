// Settings programs started for real: stand-ins on a PATH of the test's own record how they were
// started.
#include "platform/linux/desktop_settings_launcher.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/detached_process.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts shell scripts in place of the desktop's settings programs. The launcher receives its search
// path and desktop name as options, so a test controls both without touching its own environment.
// `bin` and `record` are built from `root`, which must stay declared before them.
class DesktopSettingsLauncherTest : public ::testing::Test {
protected:
    test::TempFolder root{"tarn-settings"};
    fs::path bin = root / "bin";
    fs::path record = root / "record";

    void SetUp() override { fs::create_directories(bin); }

    // A program that writes its arguments and its session id to `record` and ends.
    void install(const std::string& name)
    {
        // printf repeats its format for each argument, and the session ID follows: one argument
        // kcm_access in session 4711 gives "kcm_access|4711". The text goes to a .tmp file that is
        // then renamed, because recorded() polls only for existence and could otherwise read a
        // half-written record.
        test::writeFile(bin / name, "#!/bin/sh\n"
                                    "printf '%s|' \"$@\" > '" + record.string() + ".tmp'\n"
                                    "ps -o sid= -p $$ | tr -d ' ' >> '" + record.string() + ".tmp'\n"
                                    "mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
        // Without the execute permission the launcher would pass the script over.
        fs::permissions(bin / name, fs::perms::owner_all);
    }

    // What the stand-in recorded, once it has; empty after a bound of real time.
    std::string recorded() const
    {
        // 500 rounds of 10 ms bound the wait at about 5 s.
        for (int i = 0; i < 500 && !fs::exists(record); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return test::readFile(record);
    }

    // The children of this process not reaped yet, zombies included.
    static std::string unreapedChildren()
    {
        std::string children;
        // The kernel lists children under the thread that started them, so the lists of all
        // threads have to be joined.
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            children += test::readFile(task.path() / "children");
        }
        return children;
    }
};

TEST_F(DesktopSettingsLauncherTest, StartsTheDesktopsProgramWithItsPanelInASessionOfItsOwn)
{
    install("systemsettings");
    // The first entry is not an absolute folder and has to be skipped for the program to be found
    // in the second.
    auto settings = makeLinuxDesktopSettings({.currentDesktop = "KDE", .searchPath = "relative:" + bin.string()});
    ASSERT_TRUE(settings->open(SettingsPanel::accessibility));
    const std::string line = recorded();
    ASSERT_FALSE(line.empty()) << "the program did not run";
    // Cuts up to and including the first bar: in "kcm_access|4711" the bar is at index 10, so 11
    // characters are taken. The rest is the session ID, which stoi reads below.
    EXPECT_EQ(line.substr(0, line.find('|') + 1), "kcm_access|");
    EXPECT_NE(std::stoi(line.substr(line.find('|') + 1)), ::getsid(0)) << "started detached from our session";

    bool reaped = false;
    // Polled, because the script may still be finishing when its record appears, and it can be
    // reaped only after it has ended.
    for (int i = 0; i < 500 && !reaped; ++i) {
        reaped = unreapedChildren().empty();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(reaped) << "left behind: " << unreapedChildren();
}

TEST_F(DesktopSettingsLauncherTest, AutostartFallsBackToShowingTheFolder)
{
    // Only xdg-open is on the path, so no GNOME settings program can be chosen. The autostart
    // folder doesn't exist yet; opening the panel has to create it.
    install("xdg-open");
    const fs::path folder = root / "config" / "autostart";
    auto settings = makeLinuxDesktopSettings(
        {.currentDesktop = "GNOME", .searchPath = bin.string(), .autostartFolder = folder});
    ASSERT_TRUE(settings->open(SettingsPanel::autostart));
    const std::string line = recorded();
    EXPECT_EQ(line.substr(0, line.find('|') + 1), folder.string() + "|");
    EXPECT_TRUE(fs::is_directory(folder)) << "made so that there is something to show";
}

TEST_F(DesktopSettingsLauncherTest, OpensNothingThatIsNotInstalled)
{
    install("unrelated");
    auto settings = makeLinuxDesktopSettings({.currentDesktop = "XFCE", .searchPath = bin.string()});
    for (const SettingsPanel panel : {SettingsPanel::displays, SettingsPanel::accessibility,
                                      SettingsPanel::screenCapture, SettingsPanel::autostart}) {
        EXPECT_FALSE(settings->open(panel)) << static_cast<int>(panel);
    }
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(DesktopSettingsLauncherTest, FindsOnlyExecutableFilesInAbsoluteFolders)
{
    install("tool");
    test::writeFile(bin / "plain", "not a program\n");
    fs::create_directories(bin / "folder");
    struct Case {
        std::string name;
        std::string searchPath;
        std::optional<fs::path> found;
    };
    // The first row steps over a folder that doesn't exist and an empty entry. The others find
    // nothing: a file without execute permission, a directory, a name containing a slash although
    // it leads to a real program, an empty path and a relative folder.
    for (const Case& c : {Case{"tool", "/nonexistent::" + bin.string(), bin / "tool"},
                          Case{"plain", bin.string(), std::nullopt}, Case{"folder", bin.string(), std::nullopt},
                          Case{"../bin/tool", bin.string(), std::nullopt}, Case{"tool", "", std::nullopt},
                          Case{"tool", fs::relative(bin).string(), std::nullopt}}) {
        EXPECT_EQ(findOnPath(c.name, c.searchPath), c.found) << c.name << " in " << c.searchPath;
    }
    EXPECT_FALSE(startDetached({"tool"})) << "only a full path is started";
    // An empty command has no program to start and is refused as well.
    EXPECT_FALSE(startDetached({}));
}

} // namespace
} // namespace tarn
