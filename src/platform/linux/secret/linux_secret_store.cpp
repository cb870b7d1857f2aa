#include "platform/linux/secret/linux_secret_store.h"

#include "platform/linux/secret/fallback_secret_store.h"
#include "platform/linux/secret/file_secret_store.h"
#include "platform/linux/secret/secret_service_store.h"

namespace tarn {

// The libsecret schema of every item this program keeps; the items' "service" attribute says what
// they are for.
constexpr const char* schemaName = "org.tarndisplay.TarnDisplay.Secret";

tl::expected<std::unique_ptr<SecretStore>, std::string> makeLinuxSecretStore()
{
    auto path = defaultSecretFilePath();
    if (!path) {
        return tl::make_unexpected(std::string("no folder for secrets: neither XDG_DATA_HOME nor HOME is set"));
    }
    auto keyring = makeSecretServiceStore(schemaName);
    return std::make_unique<FallbackSecretStore>(keyring ? std::move(*keyring) : nullptr,
                                                 std::make_unique<FileSecretStore>(*path), path->string());
}

} // namespace tarn
