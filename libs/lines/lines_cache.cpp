/*
 * Keeps parsed line lists in memory under a bound in bytes. A lookup builds a key from the blob
 * paths and searches `index_`, whose iterators point into `order_`, the list that holds the
 * entries by last use. On a miss the blobs are read and parsed without the lock, and the result is
 * inserted under it, which may push out entries from the back. `index_`, `order_` and `bytes_`
 * describe the same entries and must change together while `mutex_` is held; the methods ending in
 * `_locked` rely on their caller for that.
 */
#include "lines/lines_cache.hpp"

#include <algorithm>

#include <unistd.h>

namespace tallyhand::lines {

std::uint64_t line_list_bytes(const LineList& lines) {
  return std::uint64_t{lines.size()} * sizeof(reports::Line) + lines.texts().memory_bytes() + sizeof(LineList);
}

LinesCache& LinesCache::process() {
  static LinesCache cache(default_capacity());
  return cache;
}

std::uint64_t LinesCache::default_capacity() {
  constexpr std::uint64_t kMost = std::uint64_t{512} << 20;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // `sysconf` answers -1 when it cannot tell, which must not reach the unsigned casts below; the
  // upper bound is used then. Otherwise 1 GiB of memory gives 256 MiB, and 2 GiB or more gives 512
  // MiB.
  if (pages <= 0 || page <= 0) return kMost;
  const std::uint64_t memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  return std::min(kMost, memory / 4);
}

// The blob's file path: its folder and its name under the store's name key, so that a store on
// another folder, or on the same folder under another key, has entries of its own.
std::string LinesCache::key_of(const store::BlobStore& blobs, std::string_view id) {
  return store::blob_path(blobs, id).native();
}

std::expected<std::shared_ptr<const LineList>, StoredLinesError> LinesCache::load(const store::BlobStore& blobs,
                                                                                   std::string_view id) {
  // A list of one id has the same key as the id alone, so an entry kept here is also found by the
  // single-id `find`.
  const std::string one(id);
  return load(blobs, std::span(&one, 1));
}

std::string LinesCache::key_of(const store::BlobStore& blobs, std::span<const std::string> ids) {
  std::string key;
  for (const std::string& id : ids) {
    // The separator goes between paths only. Order counts: the same ids in another order make
    // another key, as they make a list with its lines in another order.
    if (!key.empty()) key += '\n';
    key += key_of(blobs, id);
  }
  return key;
}

std::expected<std::shared_ptr<const LineList>, StoredLinesError> LinesCache::load(
    const store::BlobStore& blobs, std::span<const std::string> ids) {
  return load_keeping(blobs, ids, true);
}

std::expected<std::shared_ptr<const LineList>, StoredLinesError> LinesCache::load_unkept(
    const store::BlobStore& blobs, std::span<const std::string> ids) {
  return load_keeping(blobs, ids, false);
}

std::expected<std::shared_ptr<const LineList>, StoredLinesError> LinesCache::load_keeping(
    const store::BlobStore& blobs, std::span<const std::string> ids, bool keep) {
  std::string key = key_of(blobs, ids);
  {
    const std::lock_guard lock(mutex_);
    if (auto found = find_locked(key)) {
      ++hits_;
      return found;
    }
    // Counted before the read, so a load that then fails is still a miss, and so is one through
    // `load_unkept`.
    ++misses_;
  }
  // Read and parsed outside the lock: other blobs stay available meanwhile. Two threads that
  // miss the same blob at once both read it; the second insert replaces the first. The blobs
  // of one list are read one at a time, each dropped once its lines are taken.
  LineList parsed;
  // A failure on a later blob drops the lines already taken from the earlier ones; a partial list
  // is neither returned nor kept.
  for (const std::string& id : ids) {
    auto bytes = store::read_blob(blobs, id);
    if (!bytes) return std::unexpected(StoredLinesError::from_store(std::move(bytes.error())));
    if (auto read = read_lines_into(std::span<const std::uint8_t>(*bytes), parsed); !read) {
      return std::unexpected(StoredLinesError::unreadable(std::move(read.error())));
    }
  }
  auto lines = std::make_shared<const LineList>(std::move(parsed));
  if (!keep) return lines;
  // The lock was released for the read, so another thread may have inserted this key since;
  // `insert_locked` copes with that.
  const std::lock_guard lock(mutex_);
  insert_locked(std::move(key), lines);
  return lines;
}

std::shared_ptr<const LineList> LinesCache::find(const store::BlobStore& blobs, std::string_view id) {
  const std::string key = key_of(blobs, id);
  const std::lock_guard lock(mutex_);
  return find_locked(key);
}

std::shared_ptr<const LineList> LinesCache::find(const store::BlobStore& blobs, std::span<const std::string> ids) {
  const std::string key = key_of(blobs, ids);
  const std::lock_guard lock(mutex_);
  return find_locked(key);
}

std::shared_ptr<const LineList> LinesCache::find_locked(const std::string& key) {
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // Moves the entry to the front as the latest used. `splice` relinks the node without copying it,
  // so the iterators in `index_` stay valid.
  order_.splice(order_.begin(), order_, found->second);
  return found->second->lines;
}

void LinesCache::insert_locked(std::string key, std::shared_ptr<const LineList> lines) {
  const std::uint64_t bytes = line_list_bytes(*lines) + key.size();
  // An entry under the same key goes first, with its bytes, or they would be counted twice and
  // `index_` would refuse the new iterator.
  if (const auto found = index_.find(key); found != index_.end()) {
    bytes_ -= found->second->bytes;
    order_.erase(found->second);
    index_.erase(found);
  }
  // A list larger than the whole bound would push out everything else and still not fit.
  if (bytes > capacity_) return;
  order_.push_front({key, std::move(lines), bytes});
  index_.emplace(std::move(key), order_.begin());
  bytes_ += bytes;
  // The new entry is at the front and fits by itself, so eviction from the back stops before
  // reaching it.
  evict_locked();
}

void LinesCache::evict_locked() {
  while (bytes_ > capacity_ && !order_.empty()) {
    const Entry& last = order_.back();
    bytes_ -= last.bytes;
    // `last` refers into the node, so its bytes and key are used before `pop_back` destroys it.
    index_.erase(last.key);
    order_.pop_back();
  }
}

// The hit and miss counts go on. Lists already handed out live on through their callers' shared
// pointers.
void LinesCache::clear() {
  const std::lock_guard lock(mutex_);
  index_.clear();
  order_.clear();
  bytes_ = 0;
}

void LinesCache::set_capacity(std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  capacity_ = bytes;
  evict_locked();
}

std::uint64_t LinesCache::capacity() const {
  const std::lock_guard lock(mutex_);
  return capacity_;
}

std::uint64_t LinesCache::bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t LinesCache::size() const {
  const std::lock_guard lock(mutex_);
  return order_.size();
}

std::uint64_t LinesCache::hits() const {
  const std::lock_guard lock(mutex_);
  return hits_;
}

std::uint64_t LinesCache::misses() const {
  const std::lock_guard lock(mutex_);
  return misses_;
}

}  // namespace tallyhand::lines
