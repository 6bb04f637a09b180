/*
 * Builds, edits and compares the compact cell store, and makes the reading errors and their texts.
 * A cell's text goes to the end of one buffer, closing the cell records where it ends, and closing
 * the row records how many cells exist so far. Both offset lists begin with a 0, so an item always
 * lies between its own entry and the next, and taking rows back is plain truncation. Changes in
 * the middle rebuild the table instead. Each error factory stores a kind with at most one carried
 * value, which message() later puts into words.
 */
#include "reports/table.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace tallyhand::reports {

// Compares through the cell views, so a row of a table can equal a row that views separate
// strings.
bool operator==(const TableRow& a, const TableRow& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool ReportTable::row_hidden(std::size_t row) const {
  // The bound comes first because the cast would wrap: row 4294967296 would be looked up as row 0.
  // The binary search needs hidden_rows in ascending order.
  return row <= UINT32_MAX && std::ranges::binary_search(hidden_rows, static_cast<std::uint32_t>(row));
}

std::string_view TableRow::at(std::size_t i) const {
  if (i >= size_) throw std::out_of_range("TableRow::at");
  return (*this)[i];
}

TableRow TableRows::at(std::size_t r) const {
  if (r >= size()) throw std::out_of_range("TableRows::at");
  return (*this)[r];
}

TableRow::operator std::vector<std::string>() const {
  std::vector<std::string> cells;
  cells.reserve(size_);
  for (const std::string_view cell : *this) cells.emplace_back(cell);
  return cells;
}

std::ostream& operator<<(std::ostream& out, const TableRow& row) {
  out << '[';
  for (std::size_t i = 0; i < row.size(); ++i) out << (i == 0 ? "\"" : ", \"") << row[i] << '"';
  return out << ']';
}

TableRows::TableRows(const std::vector<std::vector<std::string>>& rows) {
  for (const std::vector<std::string>& row : rows) push_back(row);
}

TableRows::TableRows(std::initializer_list<std::vector<std::string>> rows) {
  for (const std::vector<std::string>& row : rows) push_back(row);
}

TableRows& TableRows::operator=(const std::vector<std::vector<std::string>>& rows) {
  clear();
  for (const std::vector<std::string>& row : rows) push_back(row);
  return *this;
}

// Counts used entries, not reserved capacity, and includes the two leading zeros: an empty table
// gives 8, and one row of ‹ab› and ‹c› gives 3 + 4 * (3 + 2) = 23.
std::uint64_t TableRows::memory_bytes() const {
  return text_.size() + 4 * (std::uint64_t{bounds_.size()} + row_start_.size());
}

// The extra entry is for the leading 0 of each offset list. A count of 0 for cells or text leaves
// that buffer as it is.
void TableRows::reserve(std::size_t rows, std::size_t cells, std::size_t text) {
  row_start_.reserve(rows + 1);
  if (cells > 0) bounds_.reserve(cells + 1);
  if (text > 0) text_.reserve(text);
}

// Keeps every text offset and cell index within 32 bits, so the narrowing casts in close_cell and
// end_row lose nothing.
void TableRows::check_limits() const {
  if (text_.size() > std::numeric_limits<std::uint32_t>::max() ||
      bounds_.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("a table holds at most 4 GiB of text and 2^32 cells");
  }
}

// The end of this cell is also the start of the next; an empty cell repeats the previous offset.
void TableRows::close_cell() {
  check_limits();
  bounds_.push_back(static_cast<std::uint32_t>(text_.size()));
}

// The last row start is the number of cells in finished rows. The bounds are cut first because
// their new last entry says where the text must end; text appended but not yet closed goes too.
void TableRows::drop_open_row() {
  bounds_.resize(std::size_t{row_start_.back()} + 1);
  text_.resize(bounds_.back());
}

// Rows ‹a›, ‹bc›, then an empty row, then ‹d› give bounds 0, 1, 3, 4 and row starts 0, 2, 2, 3: a
// row without cells repeats the number.
void TableRows::end_row() { row_start_.push_back(static_cast<std::uint32_t>(bounds_.size() - 1)); }

void TableRows::push_back(std::initializer_list<std::string_view> cells) {
  for (const std::string_view cell : cells) add_cell(cell);
  end_row();
}

// `cells` must not view this same table, since appending can move the buffers it points into.
void TableRows::push_back(TableRow cells) {
  for (const std::string_view cell : cells) add_cell(cell);
  end_row();
}

// Needs at least one row. With its entry gone, the last row start is the removed row's first cell,
// so cutting there also drops any cells of an unfinished row.
void TableRows::pop_back() {
  row_start_.pop_back();
  const std::uint32_t cells = row_start_.back();
  bounds_.resize(std::size_t{cells} + 1);
  text_.resize(bounds_.back());
}

// The single 0 in each list must come back, because size() and cell_total() subtract one from the
// list lengths.
void TableRows::clear() {
  text_.clear();
  bounds_.assign(1, 0);
  row_start_.assign(1, 0);
}

void TableRows::assign(std::size_t count, const std::vector<std::string>& row) {
  clear();
  for (std::size_t i = 0; i < count; ++i) push_back(row);
}

void TableRows::resize(std::size_t count, const std::vector<std::string>& row) {
  while (size() > count) pop_back();
  while (size() < count) push_back(row);
}

TableRows::iterator TableRows::insert(iterator at, const std::vector<std::string>& row) {
  const std::size_t index = static_cast<std::size_t>(at - begin());
  TableRows rebuilt;
  // Runs one step past the last row so that inserting at end() appends. Only finished rows are
  // copied into the rebuilt table.
  for (std::size_t r = 0; r <= size(); ++r) {
    if (r == index) rebuilt.push_back(row);
    if (r < size()) rebuilt.push_back((*this)[r]);
  }
  *this = std::move(rebuilt);
  return begin() + static_cast<std::ptrdiff_t>(index);
}

// The position is kept as an index, which stays valid across the rebuild; the result refers to the
// row after the erased one, or to end().
TableRows::iterator TableRows::erase(iterator at) {
  const std::size_t index = static_cast<std::size_t>(at - begin());
  TableRows rebuilt;
  for (std::size_t r = 0; r < size(); ++r) {
    if (r != index) rebuilt.push_back((*this)[r]);
  }
  *this = std::move(rebuilt);
  return begin() + static_cast<std::ptrdiff_t>(index);
}

TableRows::operator std::vector<std::vector<std::string>>() const {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(size());
  for (const TableRow row : *this) rows.push_back(static_cast<std::vector<std::string>>(row));
  return rows;
}

bool operator==(const TableRows& a, const TableRows& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (!(a[r] == b[r])) return false;
  }
  return true;
}

bool operator==(const TableRows& a, const std::vector<std::vector<std::string>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < a.size(); ++r) {
    // Wraps the strings in a view, so nothing is copied for the comparison.
    if (!(a[r] == TableRow(b[r]))) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const TableRows& rows) {
  out << '[';
  for (std::size_t r = 0; r < rows.size(); ++r) out << (r == 0 ? "" : ", ") << rows[r];
  return out << ']';
}

ReportError ReportError::empty_file() { return ReportError(Kind::empty_file); }

// The constructor taking a kind is private, so an error with a given kind starts in one of these
// factories; members it does not set stay empty or 0, which keeps equality meaningful.
ReportError ReportError::archive_unreadable(std::string message) {
  ReportError e(Kind::archive_unreadable);
  e.text_ = std::move(message);
  return e;
}

ReportError ReportError::workbook_unreadable(std::string message) {
  ReportError e(Kind::workbook_unreadable);
  e.text_ = std::move(message);
  return e;
}

ReportError ReportError::text_unreadable(std::string position) {
  ReportError e(Kind::text_unreadable);
  e.text_ = std::move(position);
  return e;
}

ReportError ReportError::no_table() { return ReportError(Kind::no_table); }

ReportError ReportError::archive_too_large(std::uint64_t unpacked_bytes) {
  ReportError e(Kind::archive_too_large);
  e.unpacked_bytes_ = unpacked_bytes;
  return e;
}

ReportError ReportError::too_large(std::string what) {
  ReportError e(Kind::too_large);
  e.text_ = std::move(what);
  return e;
}

ReportError ReportError::not_a_table(std::string what) {
  ReportError e(Kind::not_a_table);
  e.text_ = std::move(what);
  return e;
}

ReportError ReportError::template_invalid(std::string reason) {
  ReportError e(Kind::template_invalid);
  e.text_ = std::move(reason);
  return e;
}

ReportError ReportError::no_header_row() { return ReportError(Kind::no_header_row); }

ReportError ReportError::unreadable_cells(std::vector<UnreadableCell> cells) {
  ReportError e(Kind::unreadable_cells);
  e.cells_ = std::move(cells);
  return e;
}

ReportError ReportError::answer_needed(std::string field) {
  ReportError e(Kind::answer_needed);
  e.text_ = std::move(field);
  return e;
}

ReportError ReportError::unproven_totals(std::vector<std::uint32_t> rows) {
  ReportError e(Kind::unproven_totals);
  e.rows_ = std::move(rows);
  return e;
}

ReportError ReportError::track_totals(std::vector<std::uint32_t> rows) {
  ReportError e(Kind::track_totals);
  e.rows_ = std::move(rows);
  return e;
}

ReportError ReportError::tracks_after_total(std::vector<std::uint32_t> rows) {
  ReportError e(Kind::tracks_after_total);
  e.rows_ = std::move(rows);
  return e;
}

ReportError ReportError::bad_currency(std::string value) {
  ReportError e(Kind::bad_currency);
  e.text_ = std::move(value);
  return e;
}

// Each case must read the member its factory fills, as nothing checks the pairing. Lists are shown
// by length only: three unreadable cells give ‹3 cell(s) cannot be read›.
std::string ReportError::message() const {
  switch (kind_) {
    case Kind::empty_file:
      return "the file is empty";
    case Kind::archive_unreadable:
      return fmt::format("the archive could not be opened: {}", text_);
    case Kind::workbook_unreadable:
      return fmt::format("the spreadsheet could not be opened: {}", text_);
    case Kind::text_unreadable:
      return fmt::format("the text could not be parsed as a table: {}", text_);
    case Kind::no_table:
      return "the archive holds no table we can read";
    case Kind::archive_too_large:
      return fmt::format("the archive is too large to open safely ({} bytes once unpacked)",
                         unpacked_bytes_);
    case Kind::template_invalid:
      return fmt::format("the template is not valid: {}", text_);
    case Kind::no_header_row:
      return "no header row holds the columns the template requires";
    case Kind::unreadable_cells:
      return fmt::format("{} cell(s) cannot be read", cells_.size());
    case Kind::answer_needed:
      return fmt::format("the template needs an answer before it can run: {}", text_);
    case Kind::unproven_totals:
      return fmt::format("{} row(s) read as totals and nothing proves they are not sales",
                         rows_.size());
    case Kind::track_totals:
      return fmt::format("{} row(s) name a track and read as totals", rows_.size());
    case Kind::tracks_after_total:
      return fmt::format("{} row(s) name a track after the file's total", rows_.size());
    case Kind::bad_currency:
      return text_;
    case Kind::too_large:
      return fmt::format("the report is too large to read safely: {}", text_);
    case Kind::not_a_table:
      return fmt::format("this is {}, not a report table", text_);
  }
  // Reached only for a kind without a case above, so a new kind needs its own case to have a text.
  return {};
}

}  // namespace tallyhand::reports
