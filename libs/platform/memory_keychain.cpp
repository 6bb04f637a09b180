/*
 * Keeps the items in a map under the pair of service and account, beside a log of calls and a
 * table of refusals, with one mutex guarding all three. The do_ methods take the lock, pass
 * through enter, which logs the call and may refuse it, and only then touch the items. The methods
 * for tests take the same lock but bypass enter, so checking an item adds no line to the log and
 * works on a refused service too.
 */
#include "platform/memory_keychain.hpp"

namespace tallyhand::platform {

void MemoryKeychain::refuse(std::string service, std::string message) {
  std::lock_guard lock(mutex_);
  refusals_[std::move(service)] = std::move(message);
}

void MemoryKeychain::allow(const std::string& service) {
  std::lock_guard lock(mutex_);
  refusals_.erase(service);
}

bool MemoryKeychain::contains(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  return items_.contains(Name{service, account});
}

std::optional<base::Secret> MemoryKeychain::peek(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(Name{service, account});
  if (it == items_.end()) return std::nullopt;
  return base::Secret::copy_of(it->second.bytes());
}

std::vector<std::string> MemoryKeychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void MemoryKeychain::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// The caller must already hold mutex_: it is not recursive, so it cannot be locked again here. The
// call is logged before the refusal is looked up, which is why refused calls appear in calls().
std::optional<KeychainError> MemoryKeychain::enter(const char* what, std::string_view service) {
  calls_.push_back(std::string(what) + " " + std::string(service));
  auto it = refusals_.find(std::string(service));
  if (it == refusals_.end()) return std::nullopt;
  return KeychainError(it->second);
}

std::expected<std::optional<base::Secret>, KeychainError> MemoryKeychain::do_read(std::string_view service,
                                                                                  std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto refused = enter("read", service)) return std::unexpected(std::move(*refused));
  auto it = items_.find(Name{std::string(service), std::string(account)});
  // A missing item is a success that holds nothing, so callers can tell it from a refusal.
  if (it == items_.end()) return std::optional<base::Secret>();
  return std::optional<base::Secret>(base::Secret::copy_of(it->second.bytes()));
}

std::expected<void, KeychainError> MemoryKeychain::do_store(std::string_view service, std::string_view account,
                                                            std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (auto refused = enter("store", service)) return std::unexpected(std::move(*refused));
  items_.insert_or_assign(Name{std::string(service), std::string(account)}, base::Secret::copy_of(data));
  return {};
}

std::expected<void, KeychainError> MemoryKeychain::do_remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto refused = enter("remove", service)) return std::unexpected(std::move(*refused));
  // Erasing a missing key does nothing, so the removal succeeds either way.
  items_.erase(Name{std::string(service), std::string(account)});
  return {};
}

}  // namespace tallyhand::platform
