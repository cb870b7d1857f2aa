#include "platform/linux/secret/file_secret_store.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "platform/file_system.h"
#include "platform/linux/stored_file.h"

namespace tarn {

namespace {

using Json = nlohmann::json;
using Failure = tl::unexpected<SecretStoreError>;
constexpr std::size_t maxFileBytes = 1 << 20; // far above what any number of receivers needs

using ReadFailure = StoredFileFailure;

SecretStoreError storeError(ReadFailure failure)
{
    return failure == ReadFailure::missing ? SecretStoreError::notFound : SecretStoreError::failed;
}

// The store's contents: an object. A symbolic link, a FIFO or any other non-regular file in its
// place is refused without being opened for reading.
tl::expected<Json, ReadFailure> readStore(const std::filesystem::path& path)
{
    auto text = readStoredFile(path, maxFileBytes);
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    Json contents = Json::parse(*text, nullptr, false);
    if (contents.is_discarded() || !contents.is_object()) {
        return tl::make_unexpected(ReadFailure::unreadable);
    }
    return contents;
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
    return replaceStoredFile(folder, path, text, S_IRUSR | S_IWUSR);
}

// The store's folder, made with mode 0700 when missing, opened and locked against writers in other
// processes for as long as the descriptor lives.
FileHandle lockedFolder(const std::filesystem::path& folder)
{
    FileHandle fd = openStoreFolder(folder, S_IRWXU);
    return lockExclusively(fd) ? std::move(fd) : FileHandle();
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
    const auto movedTo = setAsideUnreadable(folder, file.filename().string(), now);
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
