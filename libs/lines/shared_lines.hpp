// A report's lines held for reading: one list that copies of the holder share, never changed.
//
// The loaders of reports hand out the lists of the lines cache (lines/lines_cache.hpp) this way,
// so that a report in force costs a pointer, not a copy of its lines, however many views hold it.
// A list given by value (a reader's own, a test's) is taken over. It reads like the `LineList` it
// holds: size, empty, begin/end, operator[], front/back, data, and it converts to
// std::span<const reports::Line> and to const LineList&. To change lines, copy them out
// (`LineList copy = shared.list();`): the copy shares the text pool, which is not thread-safe,
// so lines added to such a copy must not race with another thread's.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "lines/line_list.hpp"
#include "reports/lines.hpp"

namespace tallyhand::lines {

class SharedLines {
 public:
  using value_type = reports::Line;
  using const_iterator = LineList::const_iterator;
  using iterator = LineList::const_iterator;

  SharedLines() : list_(empty_list()) {}
  SharedLines(LineList lines) : list_(std::make_shared<const LineList>(std::move(lines))) {}  // NOLINT: takes it over
  SharedLines(std::initializer_list<reports::Line> lines) : SharedLines(LineList(lines)) {}
  explicit SharedLines(std::shared_ptr<const LineList> list) : list_(list ? std::move(list) : empty_list()) {}

  const LineList& list() const { return *list_; }
  const std::shared_ptr<const LineList>& shared() const { return list_; }
  operator const LineList&() const { return *list_; }                        // NOLINT: reads as the list
  operator std::span<const reports::Line>() const { return list_->lines(); }  // NOLINT: and as a span
  std::span<const reports::Line> lines() const { return list_->lines(); }

  std::size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  const_iterator begin() const { return list_->begin(); }
  const_iterator end() const { return list_->end(); }
  const reports::Line& operator[](std::size_t i) const { return (*list_)[i]; }
  const reports::Line& front() const { return list_->front(); }
  const reports::Line& back() const { return list_->back(); }
  const reports::Line* data() const { return list_->data(); }

  friend bool operator==(const SharedLines& a, const SharedLines& b) { return *a.list_ == *b.list_; }
  friend bool operator==(const SharedLines& a, const LineList& b) { return *a.list_ == b; }
  friend bool operator==(const SharedLines& a, const std::vector<reports::Line>& b) { return *a.list_ == b; }

 private:
  static const std::shared_ptr<const LineList>& empty_list() {
    static const std::shared_ptr<const LineList> none = std::make_shared<const LineList>();
    return none;
  }

  std::shared_ptr<const LineList> list_;
};

}  // namespace tallyhand::lines
