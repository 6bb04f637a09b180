// A hash table from texts, or pairs of texts, to values, for lookups in hot loops: one flat
// array of slots (a hash and an entry number) probed linearly, and the entries (key and value
// side by side) in an array of their own. A lookup costs one hash of the looked-up text and,
// almost always, one slot and one entry read; nothing is allocated. `prefetch`,
// `prefetch_entry` and `prefetch_value` let a loop ask for the slot, the entry, then the value of
// a later lookup while it works on the current one. Entries are only added or
// replaced, never removed. Not ordered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tallyhand::periods {

// How the table sees its keys: a text, or a pair of texts.
struct TextKey {
  using Key = std::string;
  using View = std::string_view;
  static std::uint64_t hash(View key) noexcept { return std::hash<std::string_view>{}(key); }
  static bool equal(const Key& key, View view) noexcept { return key == view; }
  static View view(const Key& key) noexcept { return key; }
};

struct TextPairKey {
  using Key = std::pair<std::string, std::string>;
  using View = std::pair<std::string_view, std::string_view>;
  static std::uint64_t hash(View key) noexcept {
    const std::uint64_t first = std::hash<std::string_view>{}(key.first);
    const std::uint64_t second = std::hash<std::string_view>{}(key.second);
    return first ^ (second + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
  }
  static bool equal(const Key& key, View view) noexcept { return key.first == view.first && key.second == view.second; }
  static View view(const Key& key) noexcept { return {key.first, key.second}; }
};

template <class KeyKind, class Value>
class TextTable {
 public:
  using Key = typename KeyKind::Key;
  using View = typename KeyKind::View;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  void reserve(std::size_t entries) {
    entries_.reserve(entries);
    if (entries * 2 > slots_.size()) rehash(entries * 2);
  }

  // The value of the key; null when there is none.
  const Value* find(View key) const noexcept {
    if (slots_.empty()) return nullptr;
    const std::uint64_t hash = KeyKind::hash(key);
    for (std::size_t at = hash & mask(); slots_[at].entry != 0; at = (at + 1) & mask()) {
      const Slot& slot = slots_[at];
      if (slot.hash == hash && KeyKind::equal(entries_[slot.entry - 1].key, key)) return &entries_[slot.entry - 1].value;
    }
    return nullptr;
  }

  // Asks the processor to fetch the first slot a lookup of the key reads.
  void prefetch(View key) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[KeyKind::hash(key) & mask()]);
  }
  // Asks for the entry that slot names, once the slot itself is at hand (an earlier `prefetch`).
  void prefetch_entry(View key) const noexcept {
    if (const Entry* entry = first_entry(key)) __builtin_prefetch(entry);
  }
  // Asks for the characters of a text value, once its entry is at hand (an earlier
  // `prefetch_entry`).
  void prefetch_value(View key) const noexcept
    requires std::is_same_v<Value, std::string>
  {
    if (const Entry* entry = first_entry(key)) __builtin_prefetch(entry->value.data());
  }

  // Enters the value under the key, replacing the value an equal key had.
  void insert_or_assign(Key key, Value value) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::uint64_t hash = KeyKind::hash(KeyKind::view(key));
    std::size_t at = hash & mask();
    for (; slots_[at].entry != 0; at = (at + 1) & mask()) {
      const Slot& slot = slots_[at];
      if (slot.hash == hash && KeyKind::equal(entries_[slot.entry - 1].key, KeyKind::view(key))) {
        entries_[slot.entry - 1].value = std::move(value);
        return;
      }
    }
    entries_.push_back(Entry{std::move(key), std::move(value)});
    slots_[at] = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t entry = 0;  // 1 + the entry's position; 0 for a free slot
  };
  struct Entry {
    Key key;
    Value value;
  };

  std::size_t mask() const noexcept { return slots_.size() - 1; }

  // The entry of the key's first slot, whatever its key; null for a free slot.
  const Entry* first_entry(View key) const noexcept {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[KeyKind::hash(key) & mask()];
    return slot.entry == 0 ? nullptr : &entries_[slot.entry - 1];
  }

  // At least `wanted` slots, a power of two, every entry placed again.
  void rehash(std::size_t wanted) {
    std::size_t count = 16;
    while (count < wanted) count *= 2;
    slots_.assign(count, Slot{});
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::uint64_t hash = KeyKind::hash(KeyKind::view(entries_[i].key));
      std::size_t at = hash & mask();
      while (slots_[at].entry != 0) at = (at + 1) & mask();
      slots_[at] = Slot{hash, static_cast<std::uint32_t>(i + 1)};
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

}  // namespace tallyhand::periods
