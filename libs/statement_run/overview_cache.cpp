#include "statement_run/overview_cache.hpp"

#include <iterator>
#include <optional>

#include "statement_run/preview_cache.hpp"

namespace tallyhand::statement_run {

OverviewCache& OverviewCache::process() {
  static OverviewCache cache(kDefaultEntries);
  return cache;
}

OverviewCache::Order::iterator OverviewCache::find_locked(const OverviewKey& key) {
  for (auto entry = order_.begin(); entry != order_.end(); ++entry) {
    if (entry->key == key) return entry;
  }
  return order_.end();
}

SharedOverview OverviewCache::find(const OverviewKey& key) {
  const std::lock_guard lock(mutex_);
  const auto found = find_locked(key);
  if (found == order_.end()) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  order_.splice(order_.begin(), order_, found);
  return found->overview;
}

// Dropped overviews are released after the lock.
void OverviewCache::keep(OverviewKey key, SharedOverview overview) {
  Order dropped;
  const std::lock_guard lock(mutex_);
  if (const auto found = find_locked(key); found != order_.end()) dropped.splice(dropped.end(), order_, found);
  if (capacity_ > 0) order_.push_front({std::move(key), std::move(overview)});
  while (order_.size() > capacity_) dropped.splice(dropped.end(), order_, std::prev(order_.end()));
}

void OverviewCache::clear() {
  Order dropped;
  const std::lock_guard lock(mutex_);
  dropped.swap(order_);
}

std::size_t OverviewCache::size() const {
  const std::lock_guard lock(mutex_);
  return order_.size();
}

std::uint64_t OverviewCache::hits() const {
  const std::lock_guard lock(mutex_);
  return hits_;
}

std::uint64_t OverviewCache::misses() const {
  const std::lock_guard lock(mutex_);
  return misses_;
}

std::expected<nlohmann::json, lines::LinesError> kept_overview(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                               std::string_view currency,
                                                               const RecomputeIssued& recompute,
                                                               OverviewCache& cache) {
  // A state that cannot be read only costs the cache: the overview reads the rows itself.
  const auto state_now = [&db]() -> std::optional<store::DataState> {
    auto state = db.data_state();
    return state ? *state : std::nullopt;
  };
  std::optional<OverviewKey> key;
  if (auto state = state_now()) {
    key = OverviewKey{*state, blob_store_key(blobs), std::string(currency)};
    if (auto kept = cache.find(*key)) return *kept;
  }
  auto overview = statements_overview(db, blobs, currency, recompute);
  if (!overview) return overview;
  // Kept only when no row changed while it was computed: it then follows from exactly that state.
  if (key && state_now() == key->state) cache.keep(std::move(*key), std::make_shared<const nlohmann::json>(*overview));
  return overview;
}

}  // namespace tallyhand::statement_run
