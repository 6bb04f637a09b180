// Report tables and the errors that say why a report cannot be used.
//
// A `ReportTable` is what reading a report file produces: cell texts row by row, with the
// archive member and worksheet it came from. A `ReportError` is why a file, or a table read
// through a template, cannot be used; `message()` is the fixed English text shown to the label.
//
// The cells of a table are held compactly (`TableRows`): every text once, one after the other
// in one buffer, with four bytes per cell and four per row to find them, so that a table takes
// little more memory than its texts. Cells are read as std::string_view:
//   table.rows.size()          the number of rows
//   table.rows[r].size()       the number of cells of row r
//   table.rows[r][c]           the text of one cell, a view that lives as long as the table
//   for (std::string_view cell : table.rows[r]) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyhand::reports {

// A view of one row's cell texts: a row of a `TableRows`, or a list of strings held elsewhere
// (as tests and callers that build a row by hand have it). Cheap to copy; it must not outlive
// what it views.
class TableRow {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const { return (*row_)[index_]; }
    std::string_view operator[](difference_type n) const { return (*row_)[index_ + static_cast<std::size_t>(n)]; }
    iterator& operator++() { ++index_; return *this; }
    iterator operator++(int) { iterator old = *this; ++index_; return old; }
    iterator& operator--() { --index_; return *this; }
    iterator operator--(int) { iterator old = *this; --index_; return old; }
    iterator& operator+=(difference_type n) { index_ += static_cast<std::size_t>(n); return *this; }
    iterator& operator-=(difference_type n) { index_ -= static_cast<std::size_t>(n); return *this; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

   private:
    friend class TableRow;
    iterator(const TableRow* row, std::size_t index) : row_(row), index_(index) {}
    const TableRow* row_ = nullptr;
    std::size_t index_ = 0;
  };
  using const_iterator = iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;

  TableRow() = default;
  // A view of strings held elsewhere.
  TableRow(const std::vector<std::string>& cells) : cells_(cells.data()), size_(cells.size()) {}  // NOLINT
  TableRow(std::span<const std::string> cells) : cells_(cells.data()), size_(cells.size()) {}     // NOLINT

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The text of cell `i` (below size()).
  std::string_view operator[](std::size_t i) const {
    if (text_ == nullptr) return static_cast<const std::string*>(cells_)[i];
    const auto* bounds = static_cast<const std::uint32_t*>(cells_);
    return {text_ + bounds[i], static_cast<std::size_t>(bounds[i + 1] - bounds[i])};
  }

  // The text of cell `i`; throws std::out_of_range past the end.
  std::string_view at(std::size_t i) const;

  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

  // Cell by cell.
  friend bool operator==(const TableRow& a, const TableRow& b);
  friend bool operator==(const TableRow& a, const std::vector<std::string>& b) { return a == TableRow(b); }

  // The cells copied out.
  explicit operator std::vector<std::string>() const;

 private:
  friend class TableRows;
  // A row of a table: cell i is text[bounds[i], bounds[i + 1]).
  TableRow(const char* text, const std::uint32_t* bounds, std::size_t size)
      : text_(text), cells_(bounds), size_(size) {}

  const char* text_ = nullptr;  // null when the row views strings
  const void* cells_ = nullptr;  // the strings, or the row's cell bounds into text_
  std::size_t size_ = 0;
};

// Prints the row as ["a", "b"] (for test messages).
std::ostream& operator<<(std::ostream& out, const TableRow& row);

// The cells of a table, row by row. Every text is stored once in one buffer; cell c of the
// table spans [bounds[c], bounds[c + 1]) of it and row r holds the cells [row_start[r],
// row_start[r + 1]). Rows may differ in length and may hold no cell at all. The vector-like
// operations (push_back, insert, erase, resize) let tests and callers build tables by hand;
// the readers fill a table cell by cell (add_cell, end_row) without a copy per cell. A table
// holds less than 4 GiB of text and fewer than 2^32 cells; the readers' budget keeps them far
// below (building past it throws std::length_error).
class TableRows {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TableRow;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TableRow;

    iterator() = default;
    TableRow operator*() const { return (*rows_)[index_]; }
    TableRow operator[](difference_type n) const { return (*rows_)[index_ + static_cast<std::size_t>(n)]; }
    iterator& operator++() { ++index_; return *this; }
    iterator operator++(int) { iterator old = *this; ++index_; return old; }
    iterator& operator--() { --index_; return *this; }
    iterator operator--(int) { iterator old = *this; --index_; return old; }
    iterator& operator+=(difference_type n) { index_ += static_cast<std::size_t>(n); return *this; }
    iterator& operator-=(difference_type n) { index_ -= static_cast<std::size_t>(n); return *this; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.index_ <=> b.index_; }

   private:
    friend class TableRows;
    iterator(const TableRows* rows, std::size_t index) : rows_(rows), index_(index) {}
    const TableRows* rows_ = nullptr;
    std::size_t index_ = 0;
  };
  using const_iterator = iterator;
  using value_type = TableRow;
  using size_type = std::size_t;

  TableRows() = default;
  explicit TableRows(const std::vector<std::vector<std::string>>& rows);
  TableRows(std::initializer_list<std::vector<std::string>> rows);
  TableRows& operator=(const std::vector<std::vector<std::string>>& rows);

  std::size_t size() const { return row_start_.size() - 1; }
  bool empty() const { return size() == 0; }
  TableRow operator[](std::size_t r) const {
    const std::uint32_t first = row_start_[r];
    return {text_.data(), bounds_.data() + first, static_cast<std::size_t>(row_start_[r + 1] - first)};
  }
  // Row `r`; throws std::out_of_range past the end.
  TableRow at(std::size_t r) const;
  TableRow front() const { return (*this)[0]; }
  TableRow back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  // The number of cells of all rows, and the bytes of their texts.
  std::size_t cell_total() const { return bounds_.size() - 1; }
  std::size_t text_bytes() const { return text_.size(); }
  // The bytes the table holds: its texts and four bytes per cell and per row.
  std::uint64_t memory_bytes() const;
  // Room for `rows` rows, `cells` cells and `text` bytes of text.
  void reserve(std::size_t rows, std::size_t cells = 0, std::size_t text = 0);

  // Building cell by cell: add_cell appends one cell to the row being built (the row is
  // started by its first cell, or is empty), end_row closes it.
  void add_cell(std::string_view text) {
    text_.append(text);
    close_cell();
  }
  // The buffer the next cell's text is appended to: the bytes after the last cell may be
  // changed freely, and close_cell() makes them one cell.
  std::string& open_text() { return text_; }
  void close_cell();
  void end_row();
  // The cells added since the last end_row, and taking them back.
  TableRow open_row() const {
    const std::uint32_t first = row_start_.back();
    return {text_.data(), bounds_.data() + first, bounds_.size() - 1 - first};
  }
  void drop_open_row();

  // Vector-like building, for tables written by hand.
  void push_back(std::initializer_list<std::string_view> cells);
  void push_back(const std::vector<std::string>& cells) { push_back(TableRow(cells)); }
  void push_back(TableRow cells);
  void pop_back();
  void clear();
  void assign(std::size_t count, const std::vector<std::string>& row);
  void resize(std::size_t count, const std::vector<std::string>& row = {});
  iterator insert(iterator at, const std::vector<std::string>& row);
  iterator erase(iterator at);

  // The rows copied out.
  operator std::vector<std::vector<std::string>>() const;  // NOLINT

  friend bool operator==(const TableRows& a, const TableRows& b);
  friend bool operator==(const TableRows& a, const std::vector<std::vector<std::string>>& b);

 private:
  void check_limits() const;

  std::string text_;
  std::vector<std::uint32_t> bounds_{0};
  std::vector<std::uint32_t> row_start_{0};
};

std::ostream& operator<<(std::ostream& out, const TableRows& rows);

inline std::size_t row_count(const TableRows& rows) { return rows.size(); }
// The number of cells of row `row` (which must exist).
inline std::size_t cell_count(const TableRows& rows, std::size_t row) { return rows[row].size(); }
// The text of one cell (which must exist).
inline std::string_view cell_text(const TableRows& rows, std::size_t row, std::size_t column) {
  return rows[row][column];
}

// One table read from a report file. A plain value: it owns its texts.
struct ReportTable {
  ReportTable() = default;
  explicit ReportTable(TableRows rows, std::optional<std::string> archive_member = std::nullopt,
                       std::optional<std::string> sheet = std::nullopt)
      : rows(std::move(rows)), archive_member(std::move(archive_member)), sheet(std::move(sheet)) {}
  // A table written by hand.
  ReportTable(const std::vector<std::vector<std::string>>& rows, std::optional<std::string> archive_member,
              std::optional<std::string> sheet)
      : rows(rows), archive_member(std::move(archive_member)), sheet(std::move(sheet)) {}

  // The cells, row by row in file order. Rows may differ in length, and a row may hold no text
  // at all (a blank line of a text table, a row above a worksheet's used area).
  TableRows rows;
  // The archive member the table was read from, path inside the archive included, letter case
  // unchanged; absent when the file was read directly.
  std::optional<std::string> archive_member;
  // The worksheet's name for a table read from a workbook; absent for a text table.
  std::optional<std::string> sheet;
  // What a worksheet says about its rows beyond their texts (nothing for a text table): the
  // rows hidden in it (by a filter or by hand), whether it holds an AutoFilter, and the rows
  // holding a total that counts the visible rows only (a SUBTOTAL or AGGREGATE formula). Row
  // indices from 0, as in `rows`, ascending.
  std::vector<std::uint32_t> hidden_rows;
  bool auto_filter = false;
  std::vector<std::uint32_t> visible_total_rows;
  // The rows holding a cell whose value a formula computed (the cached value a spreadsheet
  // wrote), ascending, from 0; nothing for a text table.
  std::vector<std::uint32_t> formula_rows;

  // Whether row `row` (from 0) is hidden in its worksheet.
  bool row_hidden(std::size_t row) const;

  bool operator==(const ReportTable&) const = default;
};

// A cell of a report that could not be read: its row number (from 1) and the field's name.
struct UnreadableCell {
  std::uint32_t row = 0;
  std::string field;

  bool operator==(const UnreadableCell&) const = default;
};

class ReportError {
 public:
  // In the order of the type; `too_large` (a reading refused by the program's own size limits)
  // and `not_a_table` (a file of a kind that holds no table) come after the others.
  enum class Kind {
    empty_file,
    archive_unreadable,
    workbook_unreadable,
    text_unreadable,
    no_table,
    archive_too_large,
    template_invalid,
    no_header_row,
    unreadable_cells,
    answer_needed,
    unproven_totals,
    track_totals,
    tracks_after_total,
    bad_currency,
    too_large,
    not_a_table,
  };

  static ReportError empty_file();
  // `message` is the ZIP reader's message.
  static ReportError archive_unreadable(std::string message);
  // `message` is the spreadsheet reader's message.
  static ReportError workbook_unreadable(std::string message);
  // `position` is "line N" (N from 1) or "unknown position".
  static ReportError text_unreadable(std::string position);
  static ReportError no_table();
  static ReportError archive_too_large(std::uint64_t unpacked_bytes);
  static ReportError template_invalid(std::string reason);
  static ReportError no_header_row();
  static ReportError unreadable_cells(std::vector<UnreadableCell> cells);
  // `field` is "sale month" or "currency".
  static ReportError answer_needed(std::string field);
  static ReportError unproven_totals(std::vector<std::uint32_t> rows);
  static ReportError track_totals(std::vector<std::uint32_t> rows);
  static ReportError tracks_after_total(std::vector<std::uint32_t> rows);
  // `value` is the refused fixed currency of a template, shown as it is.
  static ReportError bad_currency(std::string value);
  // `what` says which limit the file passed, naming its size or the row where it passed it.
  static ReportError too_large(std::string what);
  // `what` says what the file looks like instead ("a PDF document", "binary data").
  static ReportError not_a_table(std::string what);

  Kind kind() const { return kind_; }

  // The text carried by archive_unreadable, workbook_unreadable, text_unreadable,
  // template_invalid, answer_needed, bad_currency, too_large and not_a_table; empty for the
  // other kinds.
  const std::string& text() const { return text_; }
  // The unpacked byte count carried by archive_too_large; 0 for the other kinds.
  std::uint64_t unpacked_bytes() const { return unpacked_bytes_; }
  // The cells carried by unreadable_cells; empty for the other kinds.
  const std::vector<UnreadableCell>& cells() const { return cells_; }
  // The row numbers carried by unproven_totals, track_totals and tracks_after_total.
  const std::vector<std::uint32_t>& row_numbers() const { return rows_; }

  // The text shown to the label: the kind's fixed text with the carried value in place, a
  // carried list shown by its length, numbers in plain digits.
  std::string message() const;

  bool operator==(const ReportError&) const = default;

 private:
  explicit ReportError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;
  std::uint64_t unpacked_bytes_ = 0;
  std::vector<UnreadableCell> cells_;
  std::vector<std::uint32_t> rows_;
};

}  // namespace tallyhand::reports
