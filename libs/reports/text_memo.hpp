// What a pure function of a cell's text gave, remembered for each distinct text during one
// reading of a table: report columns repeat a few values (stores, countries, currencies, sales
// types, months) over hundreds of thousands of rows, and each is then folded, looked up and
// checked once. The memo keeps its own copy of each text, so that it also serves a table read
// as it streams, whose cells live only while their row is read; and it starts afresh once it
// holds kMostTexts of them, so that a column whose texts never repeat costs no more than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports/texts.hpp"

namespace tallyhand::reports {

template <typename Value>
class TextMemo {
 public:
  static constexpr std::size_t kMostTexts = std::size_t{1} << 16;

  // The value for `key`, computed by `make(key)` the first time. The reference is valid until
  // the next call.
  template <typename Make>
  Value& get(std::string_view key, Make&& make) {
    if (have_last_ && key == slots_[last_].key) return slots_[last_].value;
    if (count_ >= kMostTexts) clear();
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::uint64_t hash = hash_text(key);
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].used) {
      if (slots_[at].hash == hash && slots_[at].key == key) return remember(at);
      at = (at + 1) & mask;
    }
    Value value = make(key);
    slots_[at] = {std::string(key), hash, std::move(value), true};
    ++count_;
    return remember(at);
  }

  // Forgets every text (the values may view texts that are about to go).
  void clear() {
    slots_.clear();
    count_ = 0;
    have_last_ = false;
  }

 private:
  struct Slot {
    std::string key;
    std::uint64_t hash = 0;
    Value value{};
    bool used = false;
  };

  Value& remember(std::size_t at) {
    last_ = at;
    have_last_ = true;
    return slots_[at].value;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(old.empty() ? 64 : 2 * old.size());
    const std::size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t at = slot.hash & mask;
      while (slots_[at].used) at = (at + 1) & mask;
      slots_[at] = std::move(slot);
    }
    have_last_ = false;
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t last_ = 0;
  bool have_last_ = false;
};

}  // namespace tallyhand::reports
