#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/secret_store.h"

namespace tarn {

// Items of the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret, in the
// default collection, found by the attributes "service" and "account" under the schema
// `schemaName`. Every call is a synchronous D-Bus exchange; libsecret runs its own main context
// for it, so no GLib main loop is needed. A service that is not running, a default collection
// that is missing or locked all answer `unavailable`: nothing here ever asks the user to unlock.
// Safe on any thread.
//
// Fails when there is no session bus to reach (then nothing is started: no bus is autolaunched).
tl::expected<std::unique_ptr<SecretStore>, std::string> makeSecretServiceStore(std::string schemaName);

} // namespace tarn
