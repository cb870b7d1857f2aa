/*
 * Puts two secret stores behind one interface, sending each call to the keyring, the file or both
 * according to how the keyring answers. Only `unavailable`, or having no keyring at all, diverts a
 * write to the file; any other keyring error goes back to the caller. A write the keyring accepts
 * ends in forgetInFile, because find prefers the file's item and would otherwise return the older
 * secret.
 */
#include "platform/linux/secret/fallback_secret_store.h"

#include "diagnostics/log.h"

namespace tarn {

namespace {

using Failure = tl::unexpected<SecretStoreError>;

// Reduces a result of any value type to its error, with nullopt for success, so that
// noteKeyringAnswer can take the answers of find, update and add alike.
template <typename T>
std::optional<SecretStoreError> errorOf(const tl::expected<T, SecretStoreError>& result)
{
    return result ? std::nullopt : std::optional<SecretStoreError>(result.error());
}

} // namespace

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<SecretStore> keyring, std::unique_ptr<SecretStore> file,
                                         std::string filePlace)
    : keyring(std::move(keyring)), file(std::move(file)), filePlace(std::move(filePlace))
{
}

tl::expected<std::string, SecretStoreError> FallbackSecretStore::find(std::string_view service,
                                                                      std::string_view account)
{
    auto inFile = file->find(service, account);
    if (!keyring) {
        noteKeyringAnswer(SecretStoreError::unavailable);
        return inFile;
    }
    // Asked even when the file answers, so that the log says where codes are going.
    auto inKeyring = keyring->find(service, account);
    noteKeyringAnswer(errorOf(inKeyring));
    if (inFile) {
        return inFile;
    }
    // Reached when the file gave no secret for whatever reason, so a keyring hit is returned even
    // if the file could not be read.
    if (inKeyring) {
        return inKeyring;
    }
    // A broken file is worth reporting over an empty keyring; otherwise the keyring's answer.
    if (inKeyring.error() == SecretStoreError::unavailable || inFile.error() == SecretStoreError::failed) {
        return inFile;
    }
    // For example, a file answering notFound beside a keyring answering failed ends here and
    // reports failed.
    return inKeyring;
}

tl::expected<void, SecretStoreError> FallbackSecretStore::update(std::string_view service, std::string_view account,
                                                                 std::string_view secret)
{
    if (keyring) {
        auto updated = keyring->update(service, account, secret);
        noteKeyringAnswer(errorOf(updated));
        if (updated) {
            // The keyring already holds the new secret at this point, yet the caller still gets
            // failed if the file's item cannot be deleted.
            return forgetInFile(service, account);
        }
        if (updated.error() != SecretStoreError::unavailable) {
            return updated; // notFound: the caller adds the item, to the keyring
        }
    } else {
        noteKeyringAnswer(SecretStoreError::unavailable);
    }
    // A notFound from the file sends the caller on to add, which also ends at the file while the
    // keyring stays unavailable.
    return file->update(service, account, secret);
}

tl::expected<void, SecretStoreError> FallbackSecretStore::add(std::string_view service, std::string_view account,
                                                              std::string_view label, std::string_view secret)
{
    if (keyring) {
        auto added = keyring->add(service, account, label, secret);
        noteKeyringAnswer(errorOf(added));
        if (added) {
            return forgetInFile(service, account);
        }
        // A keyring that is available but failed is not replaced by the file.
        if (added.error() != SecretStoreError::unavailable) {
            return added;
        }
    } else {
        noteKeyringAnswer(SecretStoreError::unavailable);
    }
    return file->add(service, account, label, secret);
}

tl::expected<void, SecretStoreError> FallbackSecretStore::remove(std::string_view service, std::string_view account)
{
    auto inFile = file->remove(service, account);
    if (!keyring) {
        return inFile;
    }
    auto inKeyring = keyring->remove(service, account);
    // Both stores have been asked by now, since either may hold an item for the account; one
    // deletion is enough for success.
    if (inFile || inKeyring) {
        return {};
    }
    // Neither store deleted anything. A file answering notFound leaves the verdict to the keyring,
    // so notFound with unavailable gives unavailable; any other file error is returned itself.
    return inFile.error() == SecretStoreError::notFound ? inKeyring : inFile;
}

tl::expected<void, SecretStoreError> FallbackSecretStore::forgetInFile(std::string_view service,
                                                                       std::string_view account)
{
    auto removed = file->remove(service, account);
    if (!removed && removed.error() != SecretStoreError::notFound) {
        // The file's item would go on shadowing the new one: the write has not taken effect.
        return Failure(SecretStoreError::failed);
    }
    return {};
}

void FallbackSecretStore::noteKeyringAnswer(std::optional<SecretStoreError> error)
{
    // An empty optional never equals unavailable, so success counts as the keyring, and so do
    // notFound and failed: the keyring did answer.
    const Place place = error == SecretStoreError::unavailable ? Place::file : Place::keyring;
    {
        // Comparing and storing under one lock lets a single thread log each change. loggedPlace
        // starts empty, so the first call logs; keyring, keyring, file gives two lines.
        std::lock_guard guard(placeLock);
        if (loggedPlace == place) {
            return;
        }
        loggedPlace = place;
    }
    Log::write(place == Place::keyring ? std::string("wireless pairing codes are kept in the Secret Service")
                                       : "wireless pairing codes are kept in " + filePlace);
}

} // namespace tarn
