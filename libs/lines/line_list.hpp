// A report's lines in stored order together with the texts they view.
//
// A `reports::Line` holds its texts as views into a `reports::TextPool`; a `LineList` owns that
// pool along with the lines, so its lines stay valid as long as the list (or a copy of it)
// lives. It reads like the std::vector<reports::Line> it replaces: size, empty, begin/end,
// operator[], front/back, data, and it converts to std::span<const reports::Line>.
//
// Lines are made by the readers (the lines blob reader, a report's lines taken over whole). A
// line added with `push_back` may view texts of another pool: its texts are copied into the
// list's own pool first, so the list never depends on the pool the line came from.
//
// Copies of a list share one pool (it only ever grows; what one copy added stays unseen by the
// others' lines). The pool is not thread-safe: do not add lines to two copies at once from two
// threads.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "reports/lines.hpp"
#include "reports/texts.hpp"

namespace tallyhand::lines {

class LineList {
 public:
  using value_type = reports::Line;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = reports::Line&;
  using const_reference = const reports::Line&;
  using iterator = std::vector<reports::Line>::iterator;
  using const_iterator = std::vector<reports::Line>::const_iterator;

  LineList() : texts_(std::make_shared<reports::TextPool>()) {}
  // Lines whose texts are all views of `texts` (a report's lines and its pool, taken over whole).
  LineList(std::vector<reports::Line> lines, std::shared_ptr<reports::TextPool> texts)
      : lines_(std::move(lines)), texts_(texts ? std::move(texts) : std::make_shared<reports::TextPool>()) {}
  // Lines from anywhere, their texts copied into the list's pool.
  LineList(std::initializer_list<reports::Line> lines) : LineList() {
    lines_.reserve(lines.size());
    for (const reports::Line& line : lines) push_back(line);
  }
  explicit LineList(std::span<const reports::Line> lines) : LineList() {
    lines_.reserve(lines.size());
    for (const reports::Line& line : lines) push_back(line);
  }

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  iterator begin() { return lines_.begin(); }
  iterator end() { return lines_.end(); }
  const_iterator begin() const { return lines_.begin(); }
  const_iterator end() const { return lines_.end(); }
  const_iterator cbegin() const { return lines_.cbegin(); }
  const_iterator cend() const { return lines_.cend(); }
  reports::Line& operator[](std::size_t i) { return lines_[i]; }
  const reports::Line& operator[](std::size_t i) const { return lines_[i]; }
  reports::Line& front() { return lines_.front(); }
  const reports::Line& front() const { return lines_.front(); }
  reports::Line& back() { return lines_.back(); }
  const reports::Line& back() const { return lines_.back(); }
  reports::Line* data() { return lines_.data(); }
  const reports::Line* data() const { return lines_.data(); }
  std::span<const reports::Line> lines() const { return lines_; }
  operator std::span<const reports::Line>() const { return lines_; }  // NOLINT: reads as a span

  void reserve(std::size_t count) { lines_.reserve(count); }
  std::size_t capacity() const { return lines_.capacity(); }
  void clear() { lines_.clear(); }
  // Adds `line`, its texts copied into the list's pool.
  void push_back(const reports::Line& line);
  // Adds a default line for a reader to fill, its texts from `texts()`.
  reports::Line& emplace_back() { return lines_.emplace_back(); }

  // The pool the lines' texts view.
  reports::TextPool& texts() { return *texts_; }
  const reports::TextPool& texts() const { return *texts_; }
  const std::shared_ptr<reports::TextPool>& shared_texts() const { return texts_; }

  // Equal lines in the same order (texts compared by their characters).
  friend bool operator==(const LineList& a, const LineList& b) { return a.lines_ == b.lines_; }
  friend bool operator==(const LineList& a, const std::vector<reports::Line>& b) { return a.lines_ == b; }

 private:
  std::vector<reports::Line> lines_;
  std::shared_ptr<reports::TextPool> texts_;
};

}  // namespace tallyhand::lines
