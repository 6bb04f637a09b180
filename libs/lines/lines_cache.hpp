// The parsed lines of lines blobs, kept for the whole process.
//
// A lines blob is named by the hash of its content and never rewritten, so the list read from it
// stays right for as long as the blob exists: the previews, views and runs that read the same
// reports again and again take their lines from here instead of opening and parsing the blob
// each time. Entries are keyed by the blob's file path, which names the store's folder and the
// id under the store's key (a store on which the blob is missing or corrupt, or that cannot open
// it, fails as it would without the cache), and bounded in bytes (the
// lines and their text pool), the least recently used going first. Only lists that were read
// whole are kept: a blob that does not open or does not parse is never cached, and its failure
// is answered on every call.
//
// Thread-safe: any thread may look up, load and drop at once. A cached list is shared and never
// changed: callers get a `std::shared_ptr<const LineList>`. Copying it (`LineList` copies share
// the text pool) gives a list the caller may change, but lines added to such a copy go into the
// shared pool, which is not thread-safe: lists taken from here are for reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lines/line_list.hpp"
#include "lines/report_lines.hpp"
#include "store/blob.hpp"

namespace tallyhand::lines {

// The bytes a list takes in memory: its lines (their capacity) and its text pool.
std::uint64_t line_list_bytes(const LineList& lines);

class LinesCache {
 public:
  explicit LinesCache(std::uint64_t capacity_bytes) : capacity_(capacity_bytes) {}
  LinesCache(const LinesCache&) = delete;
  LinesCache& operator=(const LinesCache&) = delete;

  // The process's cache, of `default_capacity()` bytes.
  static LinesCache& process();
  // 512 MiB or a quarter of the machine's memory, whichever is less.
  static std::uint64_t default_capacity();

  // The lines of blob `id` of `blobs`: from the cache, else read and parsed and then kept
  // (unless they alone exceed the capacity). A failure (the store's, or `unreadable`) is passed
  // on and nothing is kept.
  std::expected<std::shared_ptr<const LineList>, StoredLinesError> load(const store::BlobStore& blobs,
                                                                        std::string_view id);
  // The lines of the blobs `ids` read in order into one list (a report whose lines take
  // several blobs), kept as one entry.
  std::expected<std::shared_ptr<const LineList>, StoredLinesError> load(const store::BlobStore& blobs,
                                                                        std::span<const std::string> ids);

  // The lines of the blobs `ids` as `load` gives them, but a list the cache does not hold is
  // read and parsed for the caller alone and not kept: for a computation that reads a report's
  // lines once and lets them go, so that they do not stay in memory beside what it makes of them.
  std::expected<std::shared_ptr<const LineList>, StoredLinesError> load_unkept(const store::BlobStore& blobs,
                                                                               std::span<const std::string> ids);

  // The cached lines of blob `id` of `blobs`, or null; counts as a use.
  std::shared_ptr<const LineList> find(const store::BlobStore& blobs, std::string_view id);
  // The cached list of the blobs `ids` read as one (as `load` keeps it), or null; counts as a use.
  std::shared_ptr<const LineList> find(const store::BlobStore& blobs, std::span<const std::string> ids);

  // Drops every entry.
  void clear();
  // A new bound; entries beyond it go at once, least recently used first.
  void set_capacity(std::uint64_t bytes);

  std::uint64_t capacity() const;
  std::uint64_t bytes() const;   // what the kept entries take
  std::size_t size() const;      // how many are kept
  std::uint64_t hits() const;    // loads answered from the cache
  std::uint64_t misses() const;  // loads that read the blob

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const LineList> lines;
    std::uint64_t bytes = 0;
  };
  using Order = std::list<Entry>;  // most recently used first

  static std::string key_of(const store::BlobStore& blobs, std::string_view id);
  static std::string key_of(const store::BlobStore& blobs, std::span<const std::string> ids);
  std::expected<std::shared_ptr<const LineList>, StoredLinesError> load_keeping(const store::BlobStore& blobs,
                                                                                std::span<const std::string> ids,
                                                                                bool keep);
  std::shared_ptr<const LineList> find_locked(const std::string& key);
  void insert_locked(std::string key, std::shared_ptr<const LineList> lines);
  void evict_locked();

  mutable std::mutex mutex_;
  std::uint64_t capacity_;
  std::uint64_t bytes_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t misses_ = 0;
  Order order_;
  std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace tallyhand::lines
