// A few computed values kept under the keys they follow from, shared and never changed: the
// previews and the overviews of the open workspace (statement_run/preview_cache.hpp,
// statement_run/overview_cache.hpp).
//
// Bounded in entries, the least recently used going first; thread-safe. A value dropped is
// released after the lock, so that the last owner frees it (a whole preview, say) outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>

namespace tallyhand::statement_run {

template <class Key, class Value>
class KeptEntries {
 public:
  using Shared = std::shared_ptr<const Value>;

  explicit KeptEntries(std::size_t capacity) : capacity_(capacity) {}
  KeptEntries(const KeptEntries&) = delete;
  KeptEntries& operator=(const KeptEntries&) = delete;

  // The value kept under `key`, or null; counts as a use, and as a hit or a miss.
  Shared find(const Key& key) {
    const std::lock_guard lock(mutex_);
    const auto found = find_locked(key);
    if (found == order_.end()) {
      ++misses_;
      return nullptr;
    }
    ++hits_;
    order_.splice(order_.begin(), order_, found);
    return found->value;
  }

  // Keeps `value` under `key` (replacing what was there), dropping the least recently used entry
  // beyond the capacity.
  void keep(Key key, Shared value) {
    Order dropped;
    const std::lock_guard lock(mutex_);
    if (const auto found = find_locked(key); found != order_.end()) dropped.splice(dropped.end(), order_, found);
    if (capacity_ > 0) order_.push_front({std::move(key), std::move(value)});
    while (order_.size() > capacity_) dropped.splice(dropped.end(), order_, std::prev(order_.end()));
  }

  // Drops every entry.
  void clear() {
    Order dropped;
    const std::lock_guard lock(mutex_);
    dropped.swap(order_);
  }

  std::size_t size() const {  // how many are kept
    const std::lock_guard lock(mutex_);
    return order_.size();
  }
  std::uint64_t hits() const {  // lookups answered from the cache
    const std::lock_guard lock(mutex_);
    return hits_;
  }
  std::uint64_t misses() const {  // lookups that found nothing
    const std::lock_guard lock(mutex_);
    return misses_;
  }

 private:
  struct Entry {
    Key key;
    Shared value;
  };
  using Order = std::list<Entry>;  // most recently used first

  typename Order::iterator find_locked(const Key& key) {
    for (auto entry = order_.begin(); entry != order_.end(); ++entry) {
      if (entry->key == key) return entry;
    }
    return order_.end();
  }

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::uint64_t hits_ = 0;
  std::uint64_t misses_ = 0;
  Order order_;
};

}  // namespace tallyhand::statement_run
