#include "reports/texts.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace tallyhand::reports {
namespace {

constexpr std::size_t kFirstBlock = 1 << 16;
constexpr std::size_t kLargestBlock = 1 << 24;

}  // namespace

std::ostream& operator<<(std::ostream& out, Text text) { return out << '"' << text.view() << '"'; }

const Text& OptionalText::value() const {
  if (!has_value()) throw std::bad_optional_access();
  return text_;
}

std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
  if (!text) return out << "(none)";
  return out << *text;
}

const char* TextPool::store(std::string_view text) {
  const std::size_t need = sizeof(std::uint32_t) + text.size();
  if (need > free_left_) {
    // Each block as large as all before it together, within bounds: few blocks, little waste.
    const std::size_t size = std::max<std::size_t>(
        need, std::clamp<std::uint64_t>(block_bytes_, kFirstBlock, kLargestBlock));
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_bytes_ += size;
    free_ = blocks_.back().get();
    free_left_ = size;
  }
  const auto size = static_cast<std::uint32_t>(text.size());
  std::memcpy(free_, &size, sizeof size);
  if (!text.empty()) std::memcpy(free_ + sizeof size, text.data(), text.size());
  const char* data = free_ + sizeof size;
  free_ += need;
  free_left_ -= need;
  return data;
}

void TextPool::grow_index() {
  const std::size_t size = slots_.empty() ? 1024 : 2 * slots_.size();
  std::vector<Slot> slots(size);
  for (const Slot& slot : slots_) {
    if (slot.data == nullptr) continue;
    std::size_t at = slot.hash & (size - 1);
    while (slots[at].data != nullptr) at = (at + 1) & (size - 1);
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
  while (slots_[at].data != nullptr) {
    if (slots_[at].hash == hash) {
      const Text held(slots_[at].data);
      if (held.view() == text) return held;
    }
    at = (at + 1) & mask;
  }
  slots_[at] = {store(text), hash};
  ++count_;
  return Text(slots_[at].data);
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
