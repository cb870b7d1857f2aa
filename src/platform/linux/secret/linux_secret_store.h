#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/secret_store.h"

namespace tarn {

// The program's secret store on Linux: the Secret Service when a session bus exists, backed by the
// 0600 file of defaultSecretFilePath() (see FallbackSecretStore for which one answers when). Fails
// only when there is no folder for the file (neither XDG_DATA_HOME nor HOME is an absolute path).
tl::expected<std::unique_ptr<SecretStore>, std::string> makeLinuxSecretStore();

} // namespace tarn
