/*
 * Checks an item's names before any store sees them: read, store and remove refuse an empty
 * service or account, and otherwise pass their arguments unchanged to the concrete keychain's do_
 * method and return its result as it is.
 */
#include "platform/keychain.hpp"

namespace tallyhand::platform {

namespace {

// An empty optional means both names are usable. The service is looked at first, so two empty
// names give the service message.
std::optional<KeychainError> check_names(std::string_view service, std::string_view account) {
  if (service.empty()) return KeychainError("the keychain item has no service name");
  if (account.empty()) return KeychainError("the keychain item has no account name");
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<base::Secret>, KeychainError> Keychain::read(std::string_view service,
                                                                         std::string_view account) {
  if (auto bad = check_names(service, account)) return std::unexpected(std::move(*bad));
  return do_read(service, account);
}

std::expected<void, KeychainError> Keychain::store(std::string_view service, std::string_view account,
                                                   std::span<const std::uint8_t> data) {
  if (auto bad = check_names(service, account)) return std::unexpected(std::move(*bad));
  return do_store(service, account, data);
}

std::expected<void, KeychainError> Keychain::remove(std::string_view service, std::string_view account) {
  if (auto bad = check_names(service, account)) return std::unexpected(std::move(*bad));
  return do_remove(service, account);
}

}  // namespace tallyhand::platform
