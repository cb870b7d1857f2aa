#include "platform/linux/secret/file_secret_store.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tarn {

namespace {

using Json = nlohmann::json;
using Failure = tl::unexpected<SecretStoreError>;
constexpr off_t maxFileBytes = 1 << 20; // far above what any number of receivers needs

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }

private:
    int fd;
};

// The store's contents: an object, empty when there is no file yet (notFound). A symbolic link,
// a FIFO or any other non-regular file in its place, an oversized file or one that is not a JSON
// object fails.
tl::expected<Json, SecretStoreError> readStore(const std::filesystem::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return Failure(errno == ENOENT ? SecretStoreError::notFound : SecretStoreError::failed);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxFileBytes) {
        return Failure(SecretStoreError::failed);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return Failure(SecretStoreError::failed);
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > static_cast<std::size_t>(maxFileBytes)) {
            return Failure(SecretStoreError::failed);
        }
    }
    Json contents = Json::parse(text, nullptr, false);
    if (contents.is_discarded() || !contents.is_object()) {
        return Failure(SecretStoreError::failed);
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
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    const bool written = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 && writeAll(fd.get(), text) &&
                         ::fsync(fd.get()) == 0 && ::rename(temporary.c_str(), path.c_str()) == 0;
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
FileDescriptor lockedFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return FileDescriptor();
    }
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd && ::flock(fd.get(), LOCK_EX) != 0) {
        return FileDescriptor();
    }
    return fd;
}

} // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file) : file(std::move(file)) {}

tl::expected<std::string, SecretStoreError> FileSecretStore::find(std::string_view service, std::string_view account)
{
    std::lock_guard guard(lock);
    auto contents = readStore(file);
    if (!contents) {
        return Failure(contents.error());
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
    const FileDescriptor folder = lockedFolder(file.parent_path());
    if (!folder) {
        return Failure(SecretStoreError::failed);
    }
    auto contents = readStore(file);
    if (!contents && contents.error() != SecretStoreError::notFound) {
        return Failure(contents.error()); // never write over what could not be read
    }
    Json store = contents ? std::move(*contents) : Json::object();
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
    if (!replaceStore(folder.get(), file, store)) {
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
