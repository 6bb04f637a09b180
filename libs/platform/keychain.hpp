// The system keychain as the program uses it: generic password items named by a service and an
// account, each holding a byte string.
//
// `Keychain` is the interface; `system_keychain()` (platform/secret_service.hpp) is the Secret
// Service of the desktop session, and `MemoryKeychain` (platform/memory_keychain.hpp) keeps items
// in memory for tests. Every call reaches the store afresh: nothing read is cached, and the data
// read comes back in a wiping `Secret`. Neither the data nor anything derived from it ever goes
// into an error text or a log.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace tallyhand::platform {

// A failure or refusal of the keychain (locked, access refused, no keychain service running,
// a protocol error). The message is the keychain's own text, for diagnostics; it never holds
// item data.
class KeychainError {
 public:
  explicit KeychainError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The data of the item (service, account), or nothing when there is no such item.
  std::expected<std::optional<base::Secret>, KeychainError> read(std::string_view service,
                                                                 std::string_view account);
  // Stores `data` as the item's data, adding the item or replacing the data of an existing one.
  std::expected<void, KeychainError> store(std::string_view service, std::string_view account,
                                           std::span<const std::uint8_t> data);
  // Deletes the item; an item that does not exist counts as deleted.
  std::expected<void, KeychainError> remove(std::string_view service, std::string_view account);

  // All three refuse an empty service or account with a `KeychainError` before reaching the
  // store, so an item can never be named by an empty attribute.

 protected:
  virtual std::expected<std::optional<base::Secret>, KeychainError> do_read(std::string_view service,
                                                                            std::string_view account) = 0;
  virtual std::expected<void, KeychainError> do_store(std::string_view service, std::string_view account,
                                                      std::span<const std::uint8_t> data) = 0;
  virtual std::expected<void, KeychainError> do_remove(std::string_view service,
                                                       std::string_view account) = 0;
};

}  // namespace tallyhand::platform
