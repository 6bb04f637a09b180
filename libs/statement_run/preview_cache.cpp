#include "statement_run/preview_cache.hpp"

#include <iterator>

namespace tallyhand::statement_run {

std::string blob_store_key(const store::BlobStore& blobs) { return store::blob_path(blobs, "").native(); }

PreviewCache& PreviewCache::process() {
  static PreviewCache cache(kDefaultEntries);
  return cache;
}

PreviewCache::Order::iterator PreviewCache::find_locked(const PreviewKey& key) {
  for (auto entry = order_.begin(); entry != order_.end(); ++entry) {
    if (entry->key == key) return entry;
  }
  return order_.end();
}

SharedPreview PreviewCache::find(const PreviewKey& key) {
  const std::lock_guard lock(mutex_);
  const auto found = find_locked(key);
  if (found == order_.end()) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  order_.splice(order_.begin(), order_, found);
  return found->outcome;
}

// Dropped outcomes are released after the lock: the last owner frees a whole outcome.
void PreviewCache::keep(PreviewKey key, SharedPreview outcome) {
  Order dropped;
  const std::lock_guard lock(mutex_);
  if (const auto found = find_locked(key); found != order_.end()) dropped.splice(dropped.end(), order_, found);
  if (capacity_ > 0) order_.push_front({std::move(key), std::move(outcome)});
  while (order_.size() > capacity_) dropped.splice(dropped.end(), order_, std::prev(order_.end()));
}

void PreviewCache::clear() {
  Order dropped;
  const std::lock_guard lock(mutex_);
  dropped.swap(order_);
}

std::size_t PreviewCache::size() const {
  const std::lock_guard lock(mutex_);
  return order_.size();
}

std::uint64_t PreviewCache::hits() const {
  const std::lock_guard lock(mutex_);
  return hits_;
}

std::uint64_t PreviewCache::misses() const {
  const std::lock_guard lock(mutex_);
  return misses_;
}

}  // namespace tallyhand::statement_run
