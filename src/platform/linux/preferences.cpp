/*
 * Serves typed preference reads from a cached copy of the file and turns each write into a locked
 * read, edit and replace. The getters all go through current(), which compares stat results to
 * decide whether to parse again; the setters and remove() pass a small edit to change(). The two
 * paths share no state but the file: a write leaves the cache alone, and the next read notices the
 * new version. Failed writes are logged, not returned.
 */
#include "platform/linux/preferences.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

#include "diagnostics/log.h"
#include "platform/linux/stored_file.h"

namespace tarn {

namespace {

// Preferences are a few short keys; anything larger is not ours.
constexpr std::size_t largestFile = 1 << 20;
constexpr mode_t fileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
constexpr mode_t folderMode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;

// What a write starts from, with the lock held: the file's contents, or no keys when there is no
// file yet or it could not be parsed and has now been set aside. Nothing when the file could not be
// read for another reason or not be moved, so that it is never written over.
std::optional<PreferencesDocument> documentToChange(int folder, const std::filesystem::path& file, WallTime now)
{
    auto text = readStoredFile(file, largestFile);
    if (!text && text.error() == StoredFileFailure::missing) {
        return PreferencesDocument();
    }
    // Giving up here makes change() stop before it replaces a file whose contents it never saw.
    if (!text && text.error() == StoredFileFailure::refused) {
        return std::nullopt;
    }
    // Text that does not parse falls through to be set aside, as does a read failure other than
    // missing or refused.
    if (text) {
        if (auto document = PreferencesDocument::parse(*text)) {
            return document;
        }
    }
    const auto movedTo = setAsideUnreadable(folder, file.filename().string(), now);
    if (!movedTo) {
        return std::nullopt;
    }
    Log::write("the preferences file could not be read and was set aside as " + (file.parent_path() / *movedTo).string());
    return PreferencesDocument();
}

} // namespace

bool FilePreferencesStore::FileVersion::operator==(const FileVersion& other) const
{
    // A replacement by rename shows in the inode, and an edit in place in the size or time.
    // Nanoseconds count, so two edits of equal size within one second can still differ.
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

FilePreferencesStore::FilePreferencesStore(std::filesystem::path file, const Clock& clock)
    : file(std::move(file)), clock(clock)
{
}

std::filesystem::path FilePreferencesStore::defaultPath()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is passed over in favour of HOME, so it can't make the
    // path depend on the working directory.
    if (configHome != nullptr && std::filesystem::path(configHome).is_absolute()) {
        return std::filesystem::path(configHome) / "TarnDisplay" / "preferences.json";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config" / "TarnDisplay" / "preferences.json";
}

// Returns a copy made while the mutex is held, so the caller can use it after another thread has
// refreshed the cache.
PreferencesDocument FilePreferencesStore::current() const
{
    std::lock_guard guard(lock);
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        // Without a version the next successful stat can't match, so a file that comes back is
        // read.
        cachedVersion.reset();
        cached = PreferencesDocument();
        return cached;
    }
    // The version is taken before the read. If the file is replaced in between, newer contents are
    // cached under the older version and the next call just reads again; the other order could
    // keep old contents under the new version.
    const FileVersion version{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    if (cachedVersion == version) {
        return cached;
    }
    auto text = readStoredFile(file, largestFile);
    auto document = text ? PreferencesDocument::parse(*text) : std::nullopt;
    cached = document ? std::move(*document) : PreferencesDocument();
    // Stored even when the text did not parse, so a broken file reads as empty without being
    // parsed again until it changes.
    cachedVersion = version;
    return cached;
}

void FilePreferencesStore::change(std::string_view key, const std::function<void(PreferencesDocument&)>& edit)
{
    const FileHandle folder = openStoreFolder(file.parent_path(), folderMode);
    // The lock is on a file of its own because the preferences file is replaced by rename: a lock
    // on the old inode would not hold back a process that opens the new one.
    const FileHandle lockFile(::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, fileMode));
    if (!folder || !lockExclusively(lockFile)) {
        Log::write("the preference " + std::string(key) + " could not be saved in " + file.string());
        return;
    }
    // Read from the file, not from current(), whose cache may predate the lock and lack a key
    // another process just wrote.
    auto document = documentToChange(folder.fd(), file, clock.now());
    if (!document) {
        Log::write("the preference " + std::string(key) + " could not be saved in " + file.string());
        return;
    }
    edit(*document);
    // Until this call the edit exists only in memory, so a return before it leaves the edit
    // unsaved.
    if (!replaceStoredFile(folder.fd(), file, document->serialized(), fileMode)) {
        Log::write("the preference " + std::string(key) + " could not be saved in " + file.string());
    }
}

bool FilePreferencesStore::contains(std::string_view key) const
{
    return current().contains(key);
}

std::optional<std::string> FilePreferencesStore::text(std::string_view key) const
{
    return current().text(key);
}

std::optional<bool> FilePreferencesStore::boolean(std::string_view key) const
{
    return current().boolean(key);
}

std::optional<std::vector<std::string>> FilePreferencesStore::textArray(std::string_view key) const
{
    return current().textArray(key);
}

std::optional<std::map<std::string, std::string>> FilePreferencesStore::textDictionary(std::string_view key) const
{
    return current().textDictionary(key);
}

std::optional<std::vector<std::int64_t>> FilePreferencesStore::integerArray(std::string_view key) const
{
    return current().integerArray(key);
}

void FilePreferencesStore::setText(std::string_view key, std::string_view value)
{
    change(key, [&](PreferencesDocument& document) { document.setText(key, value); });
}

void FilePreferencesStore::setBoolean(std::string_view key, bool value)
{
    change(key, [&](PreferencesDocument& document) { document.setBoolean(key, value); });
}

void FilePreferencesStore::setTextArray(std::string_view key, const std::vector<std::string>& value)
{
    change(key, [&](PreferencesDocument& document) { document.setTextArray(key, value); });
}

void FilePreferencesStore::setTextDictionary(std::string_view key, const std::map<std::string, std::string>& value)
{
    change(key, [&](PreferencesDocument& document) { document.setTextDictionary(key, value); });
}

void FilePreferencesStore::setIntegerArray(std::string_view key, const std::vector<std::int64_t>& value)
{
    change(key, [&](PreferencesDocument& document) { document.setIntegerArray(key, value); });
}

// Removing a key that is absent still rewrites the file.
void FilePreferencesStore::remove(std::string_view key)
{
    change(key, [&](PreferencesDocument& document) { document.remove(key); });
}

} // namespace tarn
