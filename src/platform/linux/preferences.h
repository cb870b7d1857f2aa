#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include <sys/types.h>

#include "platform/linux/preferences_document.h"
#include "platform/preferences_store.h"
#include "runtime/clock.h"

namespace tarn {

// The preferences in one JSON object in a file, by default
// $XDG_CONFIG_HOME/TarnDisplay/preferences.json (~/.config/… when XDG_CONFIG_HOME is unset).
//
// Reads see the file as it is now: it is read again whenever it was replaced or changed since the
// last read. A missing file, one that cannot be parsed, or anything that is not a regular file
// reads as empty. Each write takes an exclusive lock on "preferences.json.lock" beside the file,
// reads the file afresh, changes the one key and replaces the file (new file, fsync, rename), so
// two processes writing at once never lose each other's keys and a reader never sees part of a
// file. A file that cannot be parsed is never written over: the write first sets it aside as
// "preferences.json.unreadable-20261216T193500Z" (content and permissions kept), logs where it
// went and starts from no keys. Safe on any thread.
class FilePreferencesStore final : public PreferencesStore {
public:
    // `clock` dates the names of files set aside and must outlive the store.
    explicit FilePreferencesStore(std::filesystem::path file = defaultPath(),
                                  const Clock& clock = SystemClock::shared());

    static std::filesystem::path defaultPath();
    const std::filesystem::path& path() const { return file; }

    bool contains(std::string_view key) const override;
    std::optional<std::string> text(std::string_view key) const override;
    std::optional<bool> boolean(std::string_view key) const override;
    std::optional<std::vector<std::string>> textArray(std::string_view key) const override;
    std::optional<std::map<std::string, std::string>> textDictionary(std::string_view key) const override;
    std::optional<std::vector<std::int64_t>> integerArray(std::string_view key) const override;

    void setText(std::string_view key, std::string_view value) override;
    void setBoolean(std::string_view key, bool value) override;
    void setTextArray(std::string_view key, const std::vector<std::string>& value) override;
    void setTextDictionary(std::string_view key, const std::map<std::string, std::string>& value) override;
    void setIntegerArray(std::string_view key, const std::vector<std::int64_t>& value) override;
    void remove(std::string_view key) override;

private:
    // What identifies one version of the file without reading it.
    struct FileVersion {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const FileVersion& other) const;
    };

    // The file's contents now, read again only when it changed.
    PreferencesDocument current() const;
    // Applies `edit` to the file's contents under the lock and writes them back.
    void change(std::string_view key, const std::function<void(PreferencesDocument&)>& edit);

    std::filesystem::path file;
    const Clock& clock;
    mutable std::mutex lock; // guards the cache below
    mutable std::optional<FileVersion> cachedVersion;
    mutable PreferencesDocument cached;
};

} // namespace tarn
