// A hash map from a small fixed key (a few machine words) to a value, held in one array: what
// the engine looks up for every line (a breakdown row, a deal's abatement for a kind of sale)
// found in a step or two, without a node per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/text_hash.hpp"

namespace tallyhand::royalty {

// Two 64-bit words.
struct WordKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool operator==(const WordKey&) const = default;
  std::uint64_t hash() const { return base::hash_combine(base::hash_combine(0, high), low); }
};

// `Key` is equality-comparable and has a `hash()`.
template <typename Value, typename Key = WordKey>
class WordMap {
 public:
  // The value of `key` and whether it was added just now (then value-initialised). The pointer
  // is valid until the next insertion.
  std::pair<Value*, bool> find_or_add(const Key& key) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash(key) & mask;
    while (slots_[at].used) {
      if (slots_[at].key == key) return {&slots_[at].value, false};
      at = (at + 1) & mask;
    }
    slots_[at].used = true;
    slots_[at].key = key;
    ++count_;
    return {&slots_[at].value, true};
  }

  std::size_t size() const { return count_; }

 private:
  struct Slot {
    Key key{};
    Value value{};
    bool used = false;
  };

  static std::uint64_t hash(const Key& key) { return key.hash(); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(old.empty() ? 64 : 2 * old.size());
    const std::size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t at = hash(slot.key) & mask;
      while (slots_[at].used) at = (at + 1) & mask;
      slots_[at] = std::move(slot);
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace tallyhand::royalty
