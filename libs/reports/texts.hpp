// Texts held once: a `TextPool` keeps one copy of every distinct text given to it, and hands out
// `Text` values that view that copy.
//
// A report's lines repeat the same few texts (stores, countries, currencies, sales types,
// artists, titles) hundreds of thousands of times; the lines keep `Text` views into the pool of
// their report instead of a string each. A `Text` is four bytes, reads as a std::string_view
// (and converts to std::string where one is wanted), compares by its characters, and is only
// valid while its pool lives. Two texts of one pool with the same characters are the same view,
// so `same_as` compares them in one step.
//
// Four bytes are enough because every pool keeps its texts in blocks of one address range that
// the process reserves once (16 GiB of addresses, taken up only as pools fill blocks, and given
// back when a pool ends): a text is the place of its copy in that range, counted in 4-byte words.
// At most 16 GiB of texts can be held at once by all pools together (less in a process whose
// address space is limited: the largest range it can reserve, down to 256 MiB).
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_hash.hpp"

namespace tallyhand::reports {

class TextPool;

namespace detail {

// The range's first byte: reserved on first use. Word 0 holds the empty text (a size of 0).
char* reserve_text_range();
inline char* text_range() {
  static char* const range = reserve_text_range();
  return range;
}

// The words of the range: `kNoText` marks an OptionalText without a text.
inline constexpr std::uint32_t kNoText = UINT32_MAX;

// Blocks of the range for the pools, in whole 4-byte words; thread-safe. `take` throws
// std::bad_alloc once the range is used up; `give_back` returns the block's memory to the
// system and keeps its place for a later block of the same size.
std::uint32_t take_text_block(std::size_t bytes);
void give_back_text_block(std::uint32_t word, std::size_t bytes);

}  // namespace detail

class Text {
 public:
  // The empty text (valid without a pool).
  Text() : word_(0) {}

  std::string_view view() const { return {data(), size()}; }
  const char* data() const { return detail::text_range() + 4 * std::size_t{word_} + sizeof(std::uint32_t); }
  std::size_t size() const {
    std::uint32_t size;
    std::memcpy(&size, detail::text_range() + 4 * std::size_t{word_}, sizeof size);
    return size;
  }
  bool empty() const { return size() == 0; }

  operator std::string_view() const { return view(); }             // NOLINT: reads as a view
  operator std::string() const { return std::string(view()); }     // NOLINT: and as a string

  // The same copy in one pool (equal characters, for texts of one pool).
  bool same_as(Text other) const { return word_ == other.word_; }

  friend bool operator==(Text a, Text b) { return a.word_ == b.word_ || a.view() == b.view(); }
  friend bool operator==(Text a, std::string_view b) { return a.view() == b; }
  friend auto operator<=>(Text a, Text b) { return a.view() <=> b.view(); }
  friend auto operator<=>(Text a, std::string_view b) { return a.view() <=> b; }

 private:
  friend class TextPool;
  friend class OptionalText;
  // The word of the range holding the text's size, its characters following; kNoText only
  // inside an OptionalText.
  explicit Text(std::uint32_t word) : word_(word) {}

  std::uint32_t word_;
};

std::ostream& operator<<(std::ostream& out, Text text);

// A text or none, four bytes: what std::optional<std::string> was to a line, read the same way
// (`if (line.isrc)`, `*line.isrc`, `line.isrc->size()`, `line.isrc == "FR..."`, `== std::nullopt`).
class OptionalText {
 public:
  OptionalText() : text_(detail::kNoText) {}
  OptionalText(std::nullopt_t) : text_(detail::kNoText) {}  // NOLINT
  OptionalText(Text text) : text_(text) {}          // NOLINT

  bool has_value() const { return text_.word_ != detail::kNoText; }
  explicit operator bool() const { return has_value(); }
  // The text; only when there is one.
  const Text& operator*() const { return text_; }
  const Text* operator->() const { return &text_; }
  // The text; throws std::bad_optional_access when there is none.
  const Text& value() const;
  // The text, or `fallback` when there is none.
  std::string value_or(std::string_view fallback) const {
    return has_value() ? std::string(text_.view()) : std::string(fallback);
  }
  void reset() { text_ = Text(detail::kNoText); }
  // The text copied out, or nothing.
  std::optional<std::string> to_optional() const {
    return has_value() ? std::optional<std::string>(std::string(text_.view())) : std::nullopt;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.text_ == b.text_);
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const OptionalText& a, std::string_view b) { return a.has_value() && a.text_ == b; }
  template <typename Other>
    requires std::same_as<Other, std::optional<std::string>>
  friend bool operator==(const OptionalText& a, const Other& b) {
    return b ? a == std::string_view(*b) : !a.has_value();
  }

 private:
  Text text_;
};

std::ostream& operator<<(std::ostream& out, const OptionalText& text);

// One copy of every distinct text given to `intern`, in blocks that never move, found again by
// a hash of its characters. Not thread-safe; a pool belongs to whoever builds it.
class TextPool {
 public:
  TextPool() = default;
  ~TextPool();
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;

  // The pool's copy of `text`, made on first sight. Texts of 4 GiB or more are not held.
  Text intern(std::string_view text);
  // A copy of `text` of its own, not looked up: for texts seen once (a column of codes that
  // differ on every row), where finding them again would cost more than holding them twice.
  Text copy(std::string_view text);

  // Distinct texts held, and the bytes the pool takes (its blocks and its index).
  std::size_t size() const { return count_; }
  std::uint64_t memory_bytes() const;

 private:
  std::uint32_t store(std::string_view text);
  void grow_index();

  // The blocks taken from the range: first word and bytes.
  std::vector<std::pair<std::uint32_t, std::size_t>> blocks_;
  std::uint64_t block_bytes_ = 0;
  std::uint32_t free_ = 0;        // the next free word of the last block
  std::size_t free_left_ = 0;     // its bytes left
  // Open addressing: each slot the copy's word (kNoText when free) and its hash.
  struct Slot {
    std::uint32_t word = detail::kNoText;
    std::uint64_t hash = 0;
  };
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// How the texts of one column go into the pool: each distinct text once, until the column's
// first rows show that its texts rarely repeat (codes of every row, say); from then on each is
// copied as it comes, which costs less than looking it up.
class ColumnTexts {
 public:
  OptionalText keep(TextPool& pool, std::optional<std::string_view> text) {
    if (!text) return {};
    if (!shared_) return pool.copy(*text);
    const std::size_t before = pool.size();
    const Text kept = pool.intern(*text);
    ++seen_;
    if (pool.size() == before) ++repeated_;
    if (seen_ == kTrial && 4 * repeated_ < seen_) shared_ = false;
    return kept;
  }

 private:
  static constexpr std::size_t kTrial = 4096;
  bool shared_ = true;
  std::size_t seen_ = 0;
  std::size_t repeated_ = 0;
};

// The pool's hash of a text (shared with the caches of the readers).
using base::hash_text;

}  // namespace tallyhand::reports
