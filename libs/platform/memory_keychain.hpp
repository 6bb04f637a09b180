// A keychain that keeps its items in memory, for tests of code that uses the keychain.
//
// It behaves as the system keychain does for the program (items by service and account, data
// replaced whole, deleting a missing item succeeds) and adds what tests need: refusing every
// call on one service as a locked or refusing keychain would, and a log of the calls made.
// Safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain.hpp"

namespace tallyhand::platform {

class MemoryKeychain final : public Keychain {
 public:
  MemoryKeychain() = default;
  MemoryKeychain(const MemoryKeychain&) = delete;
  MemoryKeychain& operator=(const MemoryKeychain&) = delete;

  // From now on every call on `service` fails with `message`, until `allow(service)`.
  void refuse(std::string service, std::string message);
  void allow(const std::string& service);

  // Whether the item exists, and a copy of its data; for checks in tests.
  bool contains(const std::string& service, const std::string& account) const;
  std::optional<base::Secret> peek(const std::string& service, const std::string& account) const;

  // One line per call that reached the keychain, in order: "read", "store" or "remove",
  // a space and the service name (refused calls included).
  std::vector<std::string> calls() const;
  void clear_calls();

 protected:
  std::expected<std::optional<base::Secret>, KeychainError> do_read(std::string_view service,
                                                                    std::string_view account) override;
  std::expected<void, KeychainError> do_store(std::string_view service, std::string_view account,
                                              std::span<const std::uint8_t> data) override;
  std::expected<void, KeychainError> do_remove(std::string_view service, std::string_view account) override;

 private:
  using Name = std::pair<std::string, std::string>;

  // Logs the call and gives the refusal configured for the service, if any. Holds mutex_.
  std::optional<KeychainError> enter(const char* what, std::string_view service);

  mutable std::mutex mutex_;
  std::map<Name, base::Secret> items_;
  std::map<std::string, std::string> refusals_;
  std::vector<std::string> calls_;
};

}  // namespace tallyhand::platform
