#include "platform/linux/secret/file_secret_store.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "platform/file_system.h"

namespace tarn {

namespace {

using Json = nlohmann::json;
using Failure = tl::unexpected<SecretStoreError>;
constexpr off_t maxFileBytes = 1 << 20; // far above what any number of receivers needs

// Why the store's contents could not be had.
enum class ReadFailure {
    missing,    // no file yet
    unreadable, // a regular file, but oversized or not a JSON object: set aside by the next write
    refused,    // a symbolic link, a FIFO or anything else not a regular file, or an error of the system
};

SecretStoreError storeError(ReadFailure failure)
{
    return failure == ReadFailure::missing ? SecretStoreError::notFound : SecretStoreError::failed;
}

// The text of the open regular file `fd`, nothing once it grows past maxFileBytes.
tl::expected<std::string, ReadFailure> readText(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return tl::make_unexpected(ReadFailure::refused);
        }
        if (count == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > static_cast<std::size_t>(maxFileBytes)) {
            return tl::make_unexpected(ReadFailure::unreadable);
        }
    }
}

// The store's contents: an object. A symbolic link, a FIFO or any other non-regular file in its
// place is refused without being opened for reading.
tl::expected<Json, ReadFailure> readStore(const std::filesystem::path& path)
{
    FileHandle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return tl::make_unexpected(errno == ENOENT ? ReadFailure::missing : ReadFailure::refused);
    }
    struct stat status {};
    if (::fstat(fd.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return tl::make_unexpected(ReadFailure::refused);
    }
    if (status.st_size > maxFileBytes) {
        return tl::make_unexpected(ReadFailure::unreadable);
    }
    auto text = readText(fd.fd());
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    Json contents = Json::parse(*text, nullptr, false);
    if (contents.is_discarded() || !contents.is_object()) {
        return tl::make_unexpected(ReadFailure::unreadable);
    }
    return contents;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Writes `contents` to a new file beside `path` and renames it over `path`.
bool replaceStore(int folder, const std::filesystem::path& path, const Json& contents)
{
    std::string text;
    try {
        text = contents.dump(2) + "\n";
    } catch (const Json::exception&) {
        return false; // a service or account that is not UTF-8
    }
    std::string temporary = path.string() + ".tmp-XXXXXX";
    // mkostemp creates the file with O_EXCL and mode 0600.
    FileHandle fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    const bool written = ::fchmod(fd.fd(), S_IRUSR | S_IWUSR) == 0 && writeAll(fd.fd(), text) &&
                         ::fsync(fd.fd()) == 0 && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    ::fsync(folder);
    return true;
}

// The store's folder, made with mode 0700 when missing, opened and locked against writers in other
// processes for as long as the descriptor lives.
FileHandle lockedFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return FileHandle();
    }
    FileHandle fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd && ::flock(fd.fd(), LOCK_EX) != 0) {
        return FileHandle();
    }
    return fd;
}

// "20261216T193500Z": `when` in UTC, to the second.
std::string utcStamp(WallTime when)
{
    const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
    std::tm utc{};
    char text[32] = "";
    if (::gmtime_r(&seconds, &utc) != nullptr) {
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    }
    return text;
}

// Renames the file `name` in `folder` to "<name>.unreadable-<stamp>", or, when one set aside
// earlier in the same second has that name, to "<stamp>-2", "-3"…. The file keeps its inode, so
// its content and permissions stay as they were. The caller holds the folder's lock, so no writer
// of ours takes the name between the look and the rename. The new name; nothing when it could not
// be moved.
std::optional<std::string> setAside(int folder, const std::string& name, WallTime now)
{
    const std::string base = name + ".unreadable-" + utcStamp(now);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        struct stat existing {};
        if (::fstatat(folder, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            continue;
        }
        if (errno != ENOENT || ::renameat(folder, name.c_str(), folder, candidate.c_str()) != 0) {
            return std::nullopt;
        }
        ::fsync(folder);
        return candidate;
    }
    return std::nullopt;
}

// What a change starts from, with the folder locked: the store's contents, or an empty store when
// there is no file yet or the file could not be parsed and has now been set aside. A file that
// could not be read for any other reason is never written over.
tl::expected<Json, SecretStoreError> contentsToChange(int folder, const std::filesystem::path& file, WallTime now)
{
    auto contents = readStore(file);
    if (contents) {
        return std::move(*contents);
    }
    if (contents.error() == ReadFailure::missing) {
        return Json::object();
    }
    if (contents.error() != ReadFailure::unreadable) {
        return Failure(storeError(contents.error()));
    }
    const auto movedTo = setAside(folder, file.filename().string(), now);
    if (!movedTo) {
        return Failure(SecretStoreError::failed);
    }
    Log::write("the wireless pairing code file could not be read and was set aside as " +
               (file.parent_path() / *movedTo).string());
    return Json::object();
}

} // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file, const Clock& clock) : file(std::move(file)), clock(clock)
{
}

tl::expected<std::string, SecretStoreError> FileSecretStore::find(std::string_view service, std::string_view account)
{
    std::lock_guard guard(lock);
    auto contents = readStore(file);
    if (!contents) {
        return Failure(storeError(contents.error()));
    }
    const auto items = contents->find(std::string(service));
    if (items == contents->end() || !items->is_object()) {
        return Failure(SecretStoreError::notFound);
    }
    const auto item = items->find(std::string(account));
    if (item == items->end() || !item->is_string()) {
        return Failure(SecretStoreError::notFound);
    }
    return item->get<std::string>();
}

tl::expected<void, SecretStoreError> FileSecretStore::update(std::string_view service, std::string_view account,
                                                             std::string_view secret)
{
    return change(Change::update, service, account, secret);
}

tl::expected<void, SecretStoreError> FileSecretStore::add(std::string_view service, std::string_view account,
                                                          std::string_view, std::string_view secret)
{
    return change(Change::add, service, account, secret);
}

tl::expected<void, SecretStoreError> FileSecretStore::remove(std::string_view service, std::string_view account)
{
    return change(Change::remove, service, account, {});
}

tl::expected<void, SecretStoreError> FileSecretStore::change(Change kind, std::string_view service,
                                                             std::string_view account, std::string_view secret)
{
    std::lock_guard guard(lock);
    if (kind != Change::add && !std::filesystem::exists(std::filesystem::symlink_status(file))) {
        return Failure(SecretStoreError::notFound); // and no folder is made for nothing
    }
    const FileHandle folder = lockedFolder(file.parent_path());
    if (!folder) {
        return Failure(SecretStoreError::failed);
    }
    auto contents = contentsToChange(folder.fd(), file, clock.now());
    if (!contents) {
        return Failure(contents.error());
    }
    Json& store = *contents;
    const std::string serviceKey(service), accountKey(account);
    Json& items = store[serviceKey];
    if (!items.is_object()) {
        items = Json::object();
    }
    const bool exists = items.contains(accountKey);
    if (kind != Change::add && !exists) {
        return Failure(SecretStoreError::notFound);
    }
    if (kind == Change::remove) {
        items.erase(accountKey);
        if (items.empty()) {
            store.erase(serviceKey);
        }
    } else {
        items[accountKey] = std::string(secret);
    }
    if (!replaceStore(folder.fd(), file, store)) {
        return Failure(SecretStoreError::failed);
    }
    return {};
}

std::optional<std::filesystem::path> defaultSecretFilePath()
{
    std::filesystem::path data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || !std::filesystem::path(home).is_absolute()) {
            return std::nullopt;
        }
        data = std::filesystem::path(home) / ".local" / "share";
    }
    return data / "TarnDisplay" / "wireless-codes.json";
}

} // namespace tarn
