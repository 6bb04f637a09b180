// The system keychain on Linux: the Secret Service (org.freedesktop.secrets) of the user's
// session bus, reached through libsecret.
//
// An item is one secret of the default collection whose attributes "service" and "account"
// name it; its data is stored as binary ("application/octet-stream"), never as text. Items are
// matched by those two attributes alone, whichever program stored them. Calls are blocking
// D-Bus requests on the calling thread and may be made from several threads at once; when the
// collection is locked the Secret Service may ask the user to unlock it.
#pragma once

#include "platform/keychain.hpp"

namespace tallyhand::platform {

class SecretServiceKeychain final : public Keychain {
 protected:
  std::expected<std::optional<base::Secret>, KeychainError> do_read(std::string_view service,
                                                                    std::string_view account) override;
  std::expected<void, KeychainError> do_store(std::string_view service, std::string_view account,
                                              std::span<const std::uint8_t> data) override;
  std::expected<void, KeychainError> do_remove(std::string_view service, std::string_view account) override;
};

// The keychain the program uses: one `SecretServiceKeychain` for the whole process.
Keychain& system_keychain();

// Whether the session bus has a Secret Service running now whose default collection exists and
// is unlocked, so that reading and storing work without a prompt. It starts no service and
// shows no prompt; any failure to find out counts as no.
bool secret_service_ready();

}  // namespace tallyhand::platform
