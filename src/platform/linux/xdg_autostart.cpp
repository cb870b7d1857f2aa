/*
 * Manages one autostart desktop entry as the program's start-at-login switch. The factory settles
 * the folder and the executable once; after that the entry on disk is the only record, so each
 * status call reads and parses it afresh and sees edits made by others. Registering writes a
 * complete entry and unregistering deletes it. Asking for the status can also write, since an
 * enabled entry without TryExec may be replaced on the way.
 */
#include "platform/linux/xdg_autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/stored_file.h"

namespace tarn {

namespace {

constexpr const char* installedProgram = "/usr/bin/tarn-display";
// An autostart entry is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t largestEntry = 64 * 1024;

std::filesystem::path configHome()
{
    // An unset, empty or relative value falls through to HOME: the first character must be a
    // slash.
    if (const char* configured = std::getenv("XDG_CONFIG_HOME"); configured != nullptr && configured[0] == '/') {
        return configured;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config";
}

// This program as the desktop should start it; empty when it cannot be told.
std::filesystem::path ownExecutable()
{
    // With an error code, a missing installed file makes the comparison false instead of throwing.
    // The comparison is by file identity, so another path to the same file matches too.
    std::error_code error;
    // The installed path outlives upgrades that replace the file; prefer it when it is us.
    if (std::filesystem::equivalent(installedProgram, "/proc/self/exe", error)) {
        return installedProgram;
    }
    const std::filesystem::path target = std::filesystem::read_symlink("/proc/self/exe", error);
    // The kernel marks the file of a running program that was removed or replaced.
    if (error || target.string().ends_with(" (deleted)")) {
        return {};
    }
    return target;
}

// stat follows links, so a link to a program counts. The regular-file test is needed because
// directories usually pass X_OK as well.
bool isExecutableFile(const std::filesystem::path& program)
{
    struct stat info {};
    return program.is_absolute() && ::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(program.c_str(), X_OK) == 0;
}

// Exec is a command line with quoting rules of its own, while TryExec is a plain string, hence the
// two encoders. bringUpToDate compares a stored Exec with the output of desktopEntryExec, so a
// change to the Exec form here must be made there too.
std::string entryText(const std::filesystem::path& program)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tarn Display\n"
           "Comment=Streams this desktop to a phone or tablet\n"
           "Exec=" + desktopEntryExec(program.string()) + "\n"
           // Once the program is removed (the package, say), desktops skip the entry.
           "TryExec=" + desktopEntryString(program.string()) + "\n"
           "Icon=tarn-display\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

class XdgAutostartLoginItems final : public LoginItems {
public:
    XdgAutostartLoginItems(std::filesystem::path folder, std::filesystem::path executable,
                           std::shared_ptr<DesktopSettings> settings)
        : folder(std::move(folder)), executable(std::move(executable)), settings(std::move(settings))
    {
    }

    LoginItemStatus status() override
    {
        const auto text = readStoredFile(entry(), largestEntry);
        if (!text) {
            // Only a missing file can mean not registered; any other read failure, such as an
            // entry that cannot be accepted as stored, ends as notFound.
            const bool absent = text.error() == StoredFileFailure::missing;
            return absent && !executable.empty() ? LoginItemStatus::notRegistered : LoginItemStatus::notFound;
        }
        const auto keys = desktopEntryKeys(*text);
        // Tested before the program, so an entry that is switched off reads as notRegistered even
        // when its program is gone.
        if (switchedOff(keys)) {
            return LoginItemStatus::notRegistered;
        }
        const auto exec = keys.find("Exec");
        const auto program = exec == keys.end() ? std::nullopt : desktopEntryProgram(exec->second);
        if (!program || !isExecutableFile(*program)) {
            return LoginItemStatus::notFound;
        }
        // The outcome is not checked: the entry already works, so a failed rewrite leaves it
        // enabled.
        bringUpToDate(keys);
        return LoginItemStatus::enabled;
    }

    tl::expected<void, std::string> registerItem() override
    {
        if (executable.empty()) {
            return tl::make_unexpected(std::string("The program's own executable could not be found."));
        }
        const FileHandle opened = openStoreFolder(folder, 0700);
        if (!opened || !replaceStoredFile(opened.fd(), entry(), entryText(executable), 0644)) {
            // Copied first, because building the message allocates and may overwrite errno.
            const int why = errno;
            return tl::make_unexpected("The autostart entry " + entry().string() + " could not be written: " +
                                       std::strerror(why) + ".");
        }
        return {};
    }

    tl::expected<void, std::string> unregisterItem() override
    {
        // An entry that is already gone counts as removed, so calling this twice succeeds.
        if (::unlink(entry().c_str()) != 0 && errno != ENOENT) {
            const int why = errno;
            return tl::make_unexpected("The autostart entry " + entry().string() + " could not be removed: " +
                                       std::strerror(why) + ".");
        }
        return {};
    }

    bool openSettings() override { return settings && settings->open(SettingsPanel::autostart); }

private:
    static bool switchedOff(const std::map<std::string, std::string>& keys)
    {
        const auto valueOf = [&keys](const char* key) {
            const auto found = keys.find(key);
            return found == keys.end() ? std::nullopt : desktopEntryBoolean(found->second);
        };
        // An absent key gives an empty optional, which equals neither true nor false. An entry
        // with neither key is therefore on, and Hidden=false alone does not switch it off.
        return valueOf("Hidden") == true || valueOf("X-GNOME-Autostart-enabled") == false;
    }

    std::filesystem::path entry() const { return folder / autostartEntryName; }

    // Entries written by earlier versions have no TryExec, so desktops would still start a
    // removed program at login. One that is still exactly ours is written again; an entry the
    // user changed is left as it is.
    void bringUpToDate(const std::map<std::string, std::string>& keys) const
    {
        // A present TryExec ends this at once, so a successful rewrite is not repeated at the next
        // status call. An Exec with an added argument no longer matches and is left alone.
        const auto exec = keys.find("Exec");
        if (keys.contains("TryExec") || executable.empty() || exec == keys.end() ||
            exec->second != desktopEntryExec(executable.string())) {
            return;
        }
        if (const FileHandle opened = openStoreFolder(folder, 0700); opened) {
            replaceStoredFile(opened.fd(), entry(), entryText(executable), 0644);
        }
    }

    std::filesystem::path folder;
    // Empty when unknown: registerItem then refuses, and a missing entry reads as notFound.
    std::filesystem::path executable;
    std::shared_ptr<DesktopSettings> settings;
};

} // namespace

std::filesystem::path autostartFolder(const XdgAutostartOptions& options)
{
    return (options.configHome.empty() ? configHome() : options.configHome) / "autostart";
}

std::unique_ptr<LoginItems> makeXdgAutostartLoginItems(XdgAutostartOptions options)
{
    std::filesystem::path executable = options.executable.empty() ? ownExecutable() : options.executable;
    // Only settings is moved out of the options, so autostartFolder can still read configHome
    // whichever argument is evaluated first.
    return std::make_unique<XdgAutostartLoginItems>(autostartFolder(options), std::move(executable),
                                                    std::move(options.settings));
}

} // namespace tarn
