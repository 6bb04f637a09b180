// One worksheet's cells, collected as a workbook reader finds them and laid out as a table.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports/cell.hpp"
#include "reports/table.hpp"

namespace tallyhand::reports {

// A list of texts held in one buffer, four bytes of index per text: the shared strings of a
// workbook.
class TextList {
 public:
  std::size_t size() const { return bounds_.size() - 1; }
  std::string_view operator[](std::size_t i) const {
    return {text_.data() + bounds_[i], static_cast<std::size_t>(bounds_[i + 1] - bounds_[i])};
  }
  void push_back(std::string_view text);
  // The bytes the list holds.
  std::uint64_t memory_bytes() const { return text_.size() + 4 * std::uint64_t{bounds_.size()}; }

 private:
  std::string text_;
  std::vector<std::uint32_t> bounds_{0};
};

// What a sheet may take: the cells of one row, and the bytes of memory that its reader's cells
// and its table may take together. For the message: `memory_limit` is the reading's whole
// budget, and `alone` says that nothing else of the reading holds any of it.
struct SheetLimits {
  std::uint64_t row_cells = UINT64_MAX;
  std::uint64_t memory_bytes = UINT64_MAX;
  std::uint64_t memory_limit = UINT64_MAX;
  bool alone = true;
  // Bytes of the texts of one row ("row N of the sheet \"S\" holds more than M bytes"), counted
  // over the cells of the row as they come one after the other.
  std::uint64_t row_bytes = UINT64_MAX;
};

// Collects the texts of one worksheet's non-empty cells, in the order the reader finds them,
// and the box that bounds them. Cells may come in any order; laying the table out sorts them
// once (n log n) unless they came in row and column order, as writers store them.
class SheetBuilder {
 public:
  SheetBuilder(std::string name, const SheetLimits& limits) : name_(std::move(name)), limits_(limits) {}

  const std::string& name() const { return name_; }

  // Records `value` at (row, column), both from 0; a later value at the same place replaces an
  // earlier one. Empty values are not recorded. Fails with too_large, naming the sheet, when a
  // row would pass the row limit or the cells and the table of the box would pass the memory.
  std::expected<void, ReportError> add(std::uint32_t row, std::uint32_t column, const CellValue& value);
  // The same with the cell's text already made (a text cell's text is its trimmed string).
  std::expected<void, ReportError> add_text(std::uint32_t row, std::uint32_t column, std::string_view text);

  bool empty() const { return cells_.empty(); }

  // What the sheet says about its rows: row `row` (from 0) is hidden; the sheet holds an
  // AutoFilter; row `row` holds a total of the visible rows only. Copied into the table.
  void hide_row(std::uint32_t row);
  void set_auto_filter() { auto_filter_ = true; }
  void add_visible_total_row(std::uint32_t row);
  // Row `row` (from 0) holds a cell whose value a formula computed.
  void add_formula_row(std::uint32_t row);

  // What the builder holds (sixteen bytes a cell and the texts), and what the table of its box
  // will take (TableRows::memory_bytes: the texts, four bytes per cell of the box and per row,
  // the rows above the box included); 0 when empty.
  std::uint64_t held_bytes() const;
  std::uint64_t table_bytes() const;

  // The table: as many empty rows as the box's first row, then every row of the box holding
  // last column + 1 texts. Leaves the builder empty.
  ReportTable take_table(std::optional<std::string> archive_member);

 private:
  struct Cell {
    std::uint32_t row;
    std::uint32_t column;
    std::uint32_t offset;  // of its text in text_
    std::uint32_t size;
  };

  std::uint64_t table_bytes_of(std::uint32_t first, std::uint32_t last, std::uint32_t last_column) const;
  ReportError too_wide(std::uint32_t row) const;
  ReportError too_long(std::uint32_t row) const;
  ReportError too_large(std::uint32_t last, std::uint32_t last_column) const;

  std::string name_;
  SheetLimits limits_;
  std::string text_;
  std::vector<Cell> cells_;
  bool in_order_ = true;  // every cell after the one before it in row, then column order
  std::uint64_t row_bytes_ = 0;  // the texts of the last cell's row, from the cells before it in a run
  std::uint32_t first_row_ = 0;
  std::uint32_t last_row_ = 0;
  std::uint32_t last_column_ = 0;
  std::vector<std::uint32_t> hidden_rows_;
  std::vector<std::uint32_t> visible_total_rows_;
  std::vector<std::uint32_t> formula_rows_;
  bool auto_filter_ = false;
};

}  // namespace tallyhand::reports
