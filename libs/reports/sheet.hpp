// One worksheet's cells, collected as a workbook reader finds them and laid out as a table.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reports/cell.hpp"
#include "reports/table.hpp"

namespace tallyhand::reports {

// Collects the texts of one worksheet's non-empty cells and the box that bounds them. Each row
// is stored as the table will hold it (texts at their column positions), so laying out the
// table only pads rows and fills the gaps.
class SheetBuilder {
 public:
  // `cell_allowance`: how many cells the table may hold: the box (rows of the box times its
  // last column plus one) and one for each empty row above it. A value that would take the
  // table past it is refused. `cell_limit` is the limit that the allowance is what is left of,
  // for the message.
  SheetBuilder(std::string name, std::uint64_t cell_allowance, std::uint64_t cell_limit)
      : name_(std::move(name)), allowance_(cell_allowance), limit_(cell_limit) {}

  const std::string& name() const { return name_; }

  // Records `value` at (row, column), both from 0; a later value at the same place replaces an
  // earlier one. Empty values are not recorded. Fails, with a message naming the sheet and the
  // limit, when the table would pass the allowance.
  std::expected<void, std::string> add(std::uint32_t row, std::uint32_t column,
                                       const CellValue& value);

  bool empty() const { return rows_.empty(); }

  // What the table holds, counted against the allowance: (last row - first row + 1) *
  // (last column + 1) cells of the box, plus the first row's index for the empty rows above
  // it; 0 when empty.
  std::uint64_t table_cells() const;

  // The table: as many empty rows as the box's first row, then every row of the box holding
  // last column + 1 texts. Leaves the builder empty.
  ReportTable take_table(std::optional<std::string> archive_member);

 private:
  std::vector<std::string>& row_at(std::uint32_t row);

  std::string name_;
  std::uint64_t allowance_;
  std::uint64_t limit_;
  // Sorted by row; rows usually arrive in order, so a new row is an append.
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> rows_;
  std::uint32_t first_row_ = 0;
  std::uint32_t last_row_ = 0;
  std::uint32_t last_column_ = 0;
};

}  // namespace tallyhand::reports
