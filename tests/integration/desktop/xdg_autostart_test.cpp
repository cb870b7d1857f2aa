// The autostart entry for real, in a configuration folder of the test's own.
#include "platform/linux/xdg_autostart.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "controller/login_launch_controller.h"
#include "fakes/fake_permission_checks.h"
#include "fakes/fake_preferences_store.h"
#include "platform/linux/desktop_entry.h"
#include "support/log_capture.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using Status = LoginItemStatus;

// Runs the login item code against real files in a temporary folder and checks both the status it
// reports and what is left on disk. A test gets a login item from the helper or straight from the
// factory, registers, unregisters or asks for the status, then reads the entry back through the
// desktop entry parser. The configuration folder, the program and the entry path are shared by the
// tests, and some tests write the entry by hand to play the desktop or the user. The last test
// puts the launch controller on top, so the toggle acts on the same file.
class XdgAutostartTest : public ::testing::Test {
protected:
    // Declared first because members are initialised in order and the paths below are built from
    // it.
    test::TempFolder root{"tarn-autostart"};
    fs::path configHome = root / "config";
    // A program path that needs quoting, as a build folder under a home with spaces would.
    fs::path program = root / "my programs" / "tarn-display";
    // Only a path: nothing exists here until a registration or a test writes it, so tests that
    // write it by hand create the parent folder first.
    fs::path entry = configHome / "autostart" / "tarn-display.desktop";

    // The program has to exist and be executable, since an entry whose program is missing or not
    // executable reads as notFound rather than enabled.
    void SetUp() override
    {
        fs::create_directories(program.parent_path());
        test::writeFile(program, "#!/bin/sh\n");
        fs::permissions(program, fs::perms::owner_all);
    }

    // An empty path stands for the fixture's program, so the factory's own default cannot be
    // reached from here; the test of that default calls the factory directly.
    std::unique_ptr<LoginItems> items(fs::path executable = {})
    {
        return makeXdgAutostartLoginItems(
            {.configHome = configHome, .executable = executable.empty() ? program : executable});
    }
};

TEST_F(XdgAutostartTest, RegisterWritesAnEntryThatStartsThisProgramAndUnregisterRemovesIt)
{
    auto login = items();
    EXPECT_EQ(login->status(), Status::notRegistered);
    ASSERT_TRUE(login->registerItem());
    EXPECT_EQ(login->status(), Status::enabled);

    const auto keys = desktopEntryKeys(test::readFile(entry));
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Name"), "Tarn Display");
    EXPECT_EQ(desktopEntryProgram(keys.at("Exec")), program.string());
    EXPECT_EQ(keys.at("TryExec"), program.string()) << "desktops skip the entry once the program is gone";
    EXPECT_FALSE(keys.contains("Hidden"));
    // The mask keeps the nine permission bits, so this asks for exactly 0644.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The distance from a directory iterator to the end iterator is the number of files in the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside the entry";

    ASSERT_TRUE(login->registerItem()) << "registering twice replaces the entry";
    ASSERT_TRUE(login->unregisterItem());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(login->status(), Status::notRegistered);
    EXPECT_TRUE(login->unregisterItem()) << "nothing to remove is no failure";
}

TEST_F(XdgAutostartTest, StatusReadsWhatTheDesktopWouldDo)
{
    struct Case {
        const char* name;
        std::string text;
        Status status;
    };
    // The extra argument shows that an entry counts as enabled without matching what registration
    // writes. The closing newline lets a case append further keys.
    const std::string exec = "Exec=" + desktopEntryExec(program.string()) + " --flag\n";
    // This file exists but cannot be run, which sets its case apart from the one whose program is
    // gone.
    test::writeFile(root / "plain", "no execute permission for anyone\n");
    for (const Case& c : {
             Case{"ours", "[Desktop Entry]\nType=Application\n" + exec, Status::enabled},
             Case{"switched off by the desktop", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n",
                  Status::notRegistered},
             Case{"hidden", "[Desktop Entry]\n" + exec + "Hidden=true\n", Status::notRegistered},
             Case{"switched on explicitly", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=true\n",
                  Status::enabled},
             Case{"program gone", "[Desktop Entry]\nExec=\"/nonexistent/tarn-display\"\n", Status::notFound},
             Case{"program not executable", "[Desktop Entry]\nExec=" + (root / "plain").string() + "\n", Status::notFound},
             Case{"no Exec", "[Desktop Entry]\nType=Application\n", Status::notFound},
             Case{"relative program", "[Desktop Entry]\nExec=tarn-display\n", Status::notFound},
         }) {
        fs::create_directories(entry.parent_path());
        test::writeFile(entry, c.text);
        // A new login item reads each case, so nothing remembered from the previous text can
        // decide the result.
        EXPECT_EQ(items()->status(), c.status) << c.name;
    }
}

// Asking for the status can itself rewrite the entry: an enabled one that names only the program
// gains TryExec, while one with an added argument stays as it is.
TEST_F(XdgAutostartTest, AnEntryOfAnEarlierVersionGetsItsTryExecAndOneTheUserChangedIsLeftAlone)
{
    const std::string earlier = "[Desktop Entry]\nType=Application\nName=Tarn Display\nExec=" +
                                desktopEntryExec(program.string()) + "\nX-GNOME-Autostart-enabled=true\n";
    const std::string changed = "[Desktop Entry]\nType=Application\nExec=" + desktopEntryExec(program.string()) +
                                " --headless\n";
    fs::create_directories(entry.parent_path());

    test::writeFile(entry, earlier);
    EXPECT_EQ(items()->status(), Status::enabled);
    const auto keys = desktopEntryKeys(test::readFile(entry));
    EXPECT_EQ(keys.at("TryExec"), program.string());
    EXPECT_EQ(desktopEntryProgram(keys.at("Exec")), program.string());
    // The rewrite has to carry over the switch the desktop keeps in the entry.
    EXPECT_EQ(keys.at("X-GNOME-Autostart-enabled"), "true");

    test::writeFile(entry, changed);
    EXPECT_EQ(items()->status(), Status::enabled);
    // Comparing the whole text catches a reordered or reformatted entry as well as a changed key.
    EXPECT_EQ(test::readFile(entry), changed);

    // The same text as the first case plus one key, so only Hidden can account for the missing
    // rewrite.
    test::writeFile(entry, earlier + "Hidden=true\n");
    EXPECT_EQ(items()->status(), Status::notRegistered);
    EXPECT_FALSE(desktopEntryKeys(test::readFile(entry)).contains("TryExec")) << "a switched-off entry is not rewritten";
}

TEST_F(XdgAutostartTest, APlantedLinkIsReplacedNeverWrittenThrough)
{
    const fs::path target = root / "elsewhere.desktop";
    test::writeFile(target, "keep me\n");
    fs::create_directories(entry.parent_path());
    fs::create_symlink(target, entry);
    auto login = items();
    // The link's target has no Exec line, so there is no program to start.
    EXPECT_EQ(login->status(), Status::notFound);

    ASSERT_TRUE(login->registerItem());
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_EQ(login->status(), Status::enabled);
    EXPECT_EQ(test::readFile(target), "keep me\n");

    // Registration left a regular file here, and a link cannot be created over an existing name.
    fs::remove(entry);
    fs::create_symlink(target, entry);
    ASSERT_TRUE(login->unregisterItem());
    // symlink_status looks at the link itself; a plain exists would follow it and judge the target
    // instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    EXPECT_EQ(test::readFile(target), "keep me\n");
}

TEST_F(XdgAutostartTest, AnEntryThatCannotBeWrittenIsAFailureNamingThePath)
{
    struct Case {
        const char* name;
        fs::path configHome;
        // Run inside the loop, just before its case is tried.
        std::function<bool()> prepare; // false: not possible here
    };
    const fs::path blocked = root / "blocked";
    for (const Case& c : {
             Case{"a file where the folder should be", blocked,
                  [&] {
                      fs::create_directories(blocked);
                      test::writeFile(blocked / "autostart", "x");
                      return true;
                  }},
             Case{"a file system no one writes", "/proc/self", [] { return true; }},
             Case{"a folder without write permission", root / "locked",
                  [&] {
                      fs::create_directories(root / "locked" / "autostart");
                      // Read and execute let the folder be listed and entered, but no file can be
                      // created in it.
                      fs::permissions(root / "locked" / "autostart", fs::perms::owner_read | fs::perms::owner_exec);
                      return ::geteuid() != 0; // root writes anyway
                  }},
         }) {
        if (!c.prepare()) {
            continue;
        }
        auto login = makeXdgAutostartLoginItems({.configHome = c.configHome, .executable = program});
        const auto result = login->registerItem();
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find((c.configHome / "autostart" / "tarn-display.desktop").string()),
                  std::string::npos) << result.error();
        EXPECT_EQ(result.error().back(), '.') << "one sentence";
        // A failed registration must not leave something behind that reads as enabled.
        EXPECT_NE(login->status(), Status::enabled) << c.name;
    }
}

TEST_F(XdgAutostartTest, FindsTheFolderFromTheEnvironment)
{
    test::ScopedEnvironment home("HOME", (root / "home").string());
    struct Case {
        std::optional<std::string> configHome;
        fs::path folder;
    };
    // Unset, empty and relative values all fall back to .config under HOME; only the absolute path
    // is taken as given.
    for (const Case& c : {Case{std::nullopt, root / "home" / ".config" / "autostart"},
                          Case{"", root / "home" / ".config" / "autostart"},
                          Case{"relative/config", root / "home" / ".config" / "autostart"},
                          Case{configHome.string(), configHome / "autostart"}}) {
        test::ScopedEnvironment xdg("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(autostartFolder({}), c.folder) << c.configHome.value_or("(unset)");
        // No configuration folder is passed, so registration has to find the same one from the
        // environment.
        ASSERT_TRUE(makeXdgAutostartLoginItems({.executable = program})->registerItem());
        EXPECT_TRUE(fs::is_regular_file(c.folder / "tarn-display.desktop"));
    }
}

TEST_F(XdgAutostartTest, StartsThisProgramUnlessToldOtherwise)
{
    auto login = makeXdgAutostartLoginItems({.configHome = configHome});
    EXPECT_EQ(login->status(), Status::notRegistered);
    ASSERT_TRUE(login->registerItem());
    const auto keys = desktopEntryKeys(test::readFile(entry));
    // /proc/self/exe links to the running program, which here is the test binary.
    EXPECT_EQ(desktopEntryProgram(keys.at("Exec")), fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(login->status(), Status::enabled);

    // Nothing is ever created at this path. Registration accepts it and replaces the entry from
    // above; only the status looks for the program.
    auto gone = items(root / "gone");
    ASSERT_TRUE(gone->registerItem()) << "the entry names the program as given";
    EXPECT_EQ(gone->status(), Status::notFound) << "but the desktop would find nothing to start";
}

TEST_F(XdgAutostartTest, OpensTheAutostartPanelOfTheDesktopSettings)
{
    auto settings = std::make_shared<test::FakeDesktopSettings>();
    EXPECT_TRUE(makeXdgAutostartLoginItems({.configHome = configHome, .executable = program, .settings = settings})
                    ->openSettings());
    // Comparing the whole list also proves that the panel was opened just once.
    EXPECT_EQ(settings->opened, std::vector<SettingsPanel>{SettingsPanel::autostart});
    EXPECT_FALSE(items()->openSettings()) << "no settings given";
}

TEST_F(XdgAutostartTest, TheToggleOverTheRealEntry)
{
    test::LogCapture log;
    auto preferences = std::make_shared<test::FakePreferencesStore>();
    LoginLaunchController controller(items(), preferences);
    // With fresh preferences, preparing at launch registers the entry without any call to
    // setEnabled.
    controller.prepareAtLaunch();
    EXPECT_TRUE(controller.isEnabled());
    EXPECT_TRUE(fs::is_regular_file(entry));
    controller.setEnabled(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(controller.failed());

    // Something the program cannot remove stands where the entry goes: the desktop ignores it,
    // and turning the toggle off fails visibly.
    fs::create_directories(entry / "inside");
    // The folder was made behind the controller's back, so it has to look again before its status
    // is checked.
    controller.refreshStatus();
    EXPECT_EQ(controller.status(), Status::notFound);
    // The entry's path is now a folder with another inside it, which a plain remove refuses to
    // delete.
    controller.setEnabled(false);
    EXPECT_TRUE(controller.failed());
    const auto failures = log.startingWith("login launch update failed: The autostart entry " + entry.string());
    // Exactly one line: neither the earlier switch-off nor the refresh may log this failure.
    EXPECT_EQ(failures.size(), 1u) << log.transcript();
}

} // namespace
} // namespace tarn
