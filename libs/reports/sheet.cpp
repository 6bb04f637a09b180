/*
 * Gathers a worksheet's cell texts in one buffer, with a small record per cell pointing into it,
 * and then lays them out as a full table. add_text does the accounting: it works out the row
 * length and the memory after the new cell, and refuses the cell before changing anything. The box
 * of first row, last row and last column grows with each accepted cell and gives the table its
 * size. take_table sorts when needed, fills the gaps with empty texts and hands over the row
 * lists.
 */
#include "reports/sheet.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

// Sixteen bytes a cell while the sheet is read.
constexpr std::uint64_t kHeldCellBytes = 16;

}  // namespace

void TextList::push_back(std::string_view text) {
  // bounds_ starts with a 0 and gets the end of each text, so text i lies between entries i and i
  // + 1. Adding "ab", "" and "c" gives 0, 2, 2, 3.
  text_.append(text);
  bounds_.push_back(static_cast<std::uint32_t>(text_.size()));
}

std::uint64_t SheetBuilder::table_bytes_of(std::uint32_t first, std::uint32_t last,
                                           std::uint32_t last_column) const {
  // Widened to 64 bits before the arithmetic, so that a huge box cannot wrap to a small size. Rows
  // 2 to 4 with last column 1 make 6 box cells and 5 rows: the texts plus 4 × 7 plus 4 × 6, or 52
  // bytes more than the texts.
  const std::uint64_t box_cells = (std::uint64_t{last} - first + 1) * (std::uint64_t{last_column} + 1);
  const std::uint64_t rows = std::uint64_t{last} + 1;
  return text_.size() + 4 * (box_cells + 1) + 4 * (rows + 1);
}

// The sixteen bytes are the four 32-bit fields of Cell.
std::uint64_t SheetBuilder::held_bytes() const { return kHeldCellBytes * cells_.size() + text_.size(); }

std::uint64_t SheetBuilder::table_bytes() const {
  // The box has no meaning without cells; its zeros would otherwise count as one row of one cell.
  return cells_.empty() ? 0 : table_bytes_of(first_row_, last_row_, last_column_);
}

ReportError SheetBuilder::too_wide(std::uint32_t row) const {
  return ReportError::too_large(fmt::format("row {} of the sheet \"{}\" holds more than {} cells",
                                            std::uint64_t{row} + 1, name_, limits_.row_cells));
}

ReportError SheetBuilder::too_long(std::uint32_t row) const {
  return ReportError::too_large(fmt::format("row {} of the sheet \"{}\" holds more than {} bytes",
                                            std::uint64_t{row} + 1, name_, limits_.row_bytes));
}

// Both messages quote memory_limit, the whole budget, while add_text tests against memory_bytes,
// this sheet's share.
ReportError SheetBuilder::too_large(std::uint32_t last, std::uint32_t last_column) const {
  const std::uint64_t rows = std::uint64_t{last} + 1;
  const std::uint64_t width = std::uint64_t{last_column} + 1;
  if (!limits_.alone) {
    return ReportError::too_large(
        fmt::format("the sheet \"{}\" of {} rows of {} cells takes the tables of the file past {} bytes of memory",
                    name_, rows, width, limits_.memory_limit));
  }
  return ReportError::too_large(fmt::format("the sheet \"{}\" of {} rows of {} cells takes more than {} bytes of memory",
                                            name_, rows, width, limits_.memory_limit));
}

std::expected<void, ReportError> SheetBuilder::add(std::uint32_t row, std::uint32_t column, const CellValue& value) {
  if (is_empty(value)) return {};
  if (const auto* text = std::get_if<std::string>(&value)) return add_text(row, column, trim_white_space(*text));
  return add_text(row, column, cell_text(value));
}

// An empty text passed here directly is recorded like another: it takes a cell and may widen the
// box.
std::expected<void, ReportError> SheetBuilder::add_text(std::uint32_t row, std::uint32_t column,
                                                        std::string_view text) {
  // The limit is on the position, not on how many cells are filled: a lone cell in column 20 needs
  // room for 21.
  if (std::uint64_t{column} + 1 > limits_.row_cells) return std::unexpected(too_wide(row));
  const std::uint64_t in_row = (!cells_.empty() && cells_.back().row == row ? row_bytes_ : 0) + text.size();
  if (in_row > limits_.row_bytes) return std::unexpected(too_long(row));
  // The new box is kept in locals until the checks have passed, so a refused cell leaves the
  // builder as it was.
  const std::uint32_t first = cells_.empty() ? row : std::min(first_row_, row);
  const std::uint32_t last = cells_.empty() ? row : std::max(last_row_, row);
  const std::uint32_t last_column = cells_.empty() ? column : std::max(last_column_, column);
  const std::uint64_t held = held_bytes() + kHeldCellBytes + text.size();
  // take_table holds the cells and the table at the same time, so both are counted, and the new
  // text twice: once in `held`, once for the table. A first cell of 5 bytes at (0, 0) needs 21 +
  // 16 + 5 = 42 bytes.
  if (held + table_bytes_of(first, last, last_column) + text.size() > limits_.memory_bytes) {
    return std::unexpected(too_large(last, last_column));
  }
  if (!cells_.empty()) {
    const Cell& before = cells_.back();
    if (row < before.row || (row == before.row && column <= before.column)) in_order_ = false;
  }
  // Recorded before the text is appended, while the buffer's size is still the offset where that
  // text will start.
  cells_.push_back({row, column, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size())});
  text_.append(text);
  first_row_ = first;
  last_row_ = last;
  last_column_ = last_column;
  row_bytes_ = in_row;
  return {};
}

namespace {

// The rows of a list made ascending without repeats, and none past `last`: rows may come in any
// order, sorted once here rather than kept in order as they come.
std::vector<std::uint32_t> sorted_rows(std::vector<std::uint32_t> rows, std::uint32_t last) {
  std::erase_if(rows, [&](std::uint32_t row) { return row > last; });
  std::ranges::sort(rows);
  const auto repeated = std::ranges::unique(rows);
  rows.erase(repeated.begin(), repeated.end());
  return rows;
}

}  // namespace

void SheetBuilder::hide_row(std::uint32_t row) {
  // Skips a row reported several times in a run, which keeps the list short; other repeats go in
  // sorted_rows.
  if (hidden_rows_.empty() || hidden_rows_.back() != row) hidden_rows_.push_back(row);
}

void SheetBuilder::add_visible_total_row(std::uint32_t row) {
  if (visible_total_rows_.empty() || visible_total_rows_.back() != row) visible_total_rows_.push_back(row);
}

void SheetBuilder::add_formula_row(std::uint32_t row) {
  if (formula_rows_.empty() || formula_rows_.back() != row) formula_rows_.push_back(row);
}

ReportTable SheetBuilder::take_table(std::optional<std::string> archive_member) {
  ReportTable table;
  table.archive_member = std::move(archive_member);
  table.sheet = name_;
  // A sheet without cells gives a table with its names alone, without row lists or filter mark.
  if (cells_.empty()) return table;
  // Rows past the last one with a value are not in the table.
  table.hidden_rows = sorted_rows(std::move(hidden_rows_), last_row_);
  table.visible_total_rows = sorted_rows(std::move(visible_total_rows_), last_row_);
  hidden_rows_ = {};
  visible_total_rows_ = {};
  table.formula_rows = sorted_rows(std::move(formula_rows_), last_row_);
  formula_rows_ = {};
  table.auto_filter = auto_filter_;
  if (!in_order_) {
    // Stable: of two values at one place, the later one stays last and is the one kept.
    std::ranges::stable_sort(cells_, [](const Cell& a, const Cell& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
  }
  const std::size_t width = std::size_t{last_column_} + 1;
  const std::size_t box_rows = std::size_t{last_row_} - first_row_ + 1;
  table.rows.reserve(std::size_t{last_row_} + 1, box_rows * width, text_.size());
  // The rows above the box hold no cells at all, unlike the empty rows inside it, which are filled
  // to the full width.
  for (std::uint32_t r = 0; r < first_row_; ++r) table.rows.end_row();
  std::size_t next = 0;
  // `next` is the first cell not yet laid out and moves forward through the sorted cells once. A
  // row with values in columns 1 and 3 and a width of 5 becomes empty, value, empty, value, empty.
  for (std::size_t r = first_row_; r <= last_row_; ++r) {
    std::size_t column = 0;
    while (next < cells_.size() && cells_[next].row == r) {
      // The last of the values at one place.
      std::size_t at = next;
      while (at + 1 < cells_.size() && cells_[at + 1].row == r && cells_[at + 1].column == cells_[next].column) ++at;
      const Cell& cell = cells_[at];
      for (; column < cell.column; ++column) table.rows.add_cell({});
      table.rows.add_cell(std::string_view(text_).substr(cell.offset, cell.size));
      ++column;
      next = at + 1;
    }
    for (; column < width; ++column) table.rows.add_cell({});
    table.rows.end_row();
  }
  cells_ = {};
  text_ = {};
  return table;
}

}  // namespace tallyhand::reports
