#include "reports/texts.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>

namespace tallyhand::reports {
namespace {

constexpr std::size_t kFirstBlock = 1 << 16;
constexpr std::size_t kLargestBlock = 1 << 24;
// 2^32 words of 4 bytes, the last one never used (it is kNoText); a process whose address space
// is limited gets the largest of the smaller ranges that it can reserve.
constexpr std::size_t kRangeBytes = std::size_t{4} << 32;
std::size_t range_bytes = 0;  // set once the range is reserved
// Blocks are whole pages; the first page holds the empty text.
constexpr std::size_t kPage = 1 << 16;

std::size_t whole_pages(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// The blocks of the range: the end of those handed out so far, and the places of blocks given
// back, by size.
struct Range {
  std::mutex mutex;
  std::size_t end = kPage;
  std::map<std::size_t, std::vector<std::size_t>> returned;
};

// Never destroyed: pools that outlive the end of main (a cache held in a static) still give
// their blocks back.
Range& range() {
  static Range* const r = new Range;
  return *r;
}

}  // namespace

namespace detail {

char* reserve_text_range() {
  // Addresses only: no memory is taken until a block is made readable and written.
  void* base = MAP_FAILED;
  for (std::size_t bytes = kRangeBytes; base == MAP_FAILED && bytes >= (std::size_t{1} << 28); bytes /= 2) {
    base = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base != MAP_FAILED) range_bytes = bytes;
  }
  if (base == MAP_FAILED) throw std::bad_alloc();
  if (::mprotect(base, kPage, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
  // Word 0: the empty text's size, 0 (fresh pages are zeros).
  return static_cast<char*>(base);
}

std::uint32_t take_text_block(std::size_t bytes) {
  char* const base = text_range();
  bytes = whole_pages(bytes);
  Range& r = range();
  std::lock_guard lock(r.mutex);
  if (const auto found = r.returned.find(bytes); found != r.returned.end() && !found->second.empty()) {
    const std::size_t at = found->second.back();
    found->second.pop_back();
    return static_cast<std::uint32_t>(at / 4);
  }
  if (bytes > range_bytes - kPage - r.end) throw std::bad_alloc();
  if (::mprotect(base + r.end, bytes, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
  const std::size_t at = r.end;
  r.end += bytes;
  return static_cast<std::uint32_t>(at / 4);
}

void give_back_text_block(std::uint32_t word, std::size_t bytes) {
  bytes = whole_pages(bytes);
  const std::size_t at = std::size_t{word} * 4;
  // The memory goes back to the system; the addresses stay readable, as zeros.
  ::madvise(text_range() + at, bytes, MADV_DONTNEED);
  Range& r = range();
  std::lock_guard lock(r.mutex);
  r.returned[bytes].push_back(at);
}

}  // namespace detail

std::ostream& operator<<(std::ostream& out, Text text) { return out << '"' << text.view() << '"'; }

const Text& OptionalText::value() const {
  if (!has_value()) throw std::bad_optional_access();
  return text_;
}

std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
  if (!text) return out << "(none)";
  return out << *text;
}

TextPool::~TextPool() {
  for (const auto& [word, bytes] : blocks_) detail::give_back_text_block(word, bytes);
}

std::uint32_t TextPool::store(std::string_view text) {
  // The size word, the characters, then up to the next whole word.
  const std::size_t need = (sizeof(std::uint32_t) + text.size() + 3) / 4 * 4;
  if (need > free_left_) {
    // Each block as large as all before it together, within bounds: few blocks, little waste.
    const std::size_t size = (std::max<std::size_t>(need, std::clamp<std::uint64_t>(block_bytes_, kFirstBlock,
                                                                                      kLargestBlock)) +
                              kPage - 1) / kPage * kPage;
    const std::uint32_t word = detail::take_text_block(size);
    blocks_.emplace_back(word, size);
    block_bytes_ += size;
    free_ = word;
    free_left_ = size;
  }
  char* const at = detail::text_range() + 4 * std::size_t{free_};
  const auto size = static_cast<std::uint32_t>(text.size());
  std::memcpy(at, &size, sizeof size);
  if (!text.empty()) std::memcpy(at + sizeof size, text.data(), text.size());
  const std::uint32_t word = free_;
  free_ += static_cast<std::uint32_t>(need / 4);
  free_left_ -= need;
  return word;
}

void TextPool::grow_index() {
  const std::size_t size = slots_.empty() ? 1024 : 2 * slots_.size();
  std::vector<Slot> slots(size);
  for (const Slot& slot : slots_) {
    if (slot.word == detail::kNoText) continue;
    std::size_t at = slot.hash & (size - 1);
    while (slots[at].word != detail::kNoText) at = (at + 1) & (size - 1);
    slots[at] = slot;
  }
  slots_ = std::move(slots);
}

Text TextPool::intern(std::string_view text) {
  if (text.empty()) return Text();
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("a text of 4 GiB or more");
  if (2 * (count_ + 1) > slots_.size()) grow_index();
  const std::uint64_t hash = hash_text(text);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].word != detail::kNoText) {
    if (slots_[at].hash == hash) {
      const Text held(slots_[at].word);
      if (held.view() == text) return held;
    }
    at = (at + 1) & mask;
  }
  slots_[at] = {store(text), hash};
  ++count_;
  return Text(slots_[at].word);
}

Text TextPool::copy(std::string_view text) {
  if (text.empty()) return Text();
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("a text of 4 GiB or more");
  return Text(store(text));
}

std::uint64_t TextPool::memory_bytes() const {
  return block_bytes_ + slots_.size() * sizeof(Slot);
}

}  // namespace tallyhand::reports
