#include "reports/sheet.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tallyhand::reports {
namespace {

std::uint64_t table_size(std::uint32_t first_row, std::uint32_t last_row,
                         std::uint32_t last_column) {
  return (std::uint64_t{last_row} - first_row + 1) * (std::uint64_t{last_column} + 1) + first_row;
}

}  // namespace

std::uint64_t SheetBuilder::table_cells() const {
  return rows_.empty() ? 0 : table_size(first_row_, last_row_, last_column_);
}

std::expected<void, std::string> SheetBuilder::add(std::uint32_t row, std::uint32_t column,
                                                   const CellValue& value) {
  if (is_empty(value)) return {};
  const std::uint32_t first = rows_.empty() ? row : std::min(first_row_, row);
  const std::uint32_t last = rows_.empty() ? row : std::max(last_row_, row);
  const std::uint32_t last_column = rows_.empty() ? column : std::max(last_column_, column);
  const std::uint64_t size = table_size(first, last, last_column);
  if (size > allowance_) {
    if (size > limit_) {
      return std::unexpected(fmt::format("the sheet \"{}\" holds more than {} cells", name_,
                                         limit_));
    }
    return std::unexpected(fmt::format(
        "the sheet \"{}\" takes the workbook tables past {} cells together", name_, limit_));
  }
  std::vector<std::string>& texts = row_at(row);
  first_row_ = first;
  last_row_ = last;
  last_column_ = last_column;
  if (texts.size() <= column) texts.resize(std::size_t{column} + 1);
  texts[column] = cell_text(value);
  return {};
}

std::vector<std::string>& SheetBuilder::row_at(std::uint32_t row) {
  if (rows_.empty() || rows_.back().first < row) return rows_.emplace_back(row, std::vector<std::string>{}).second;
  if (rows_.back().first == row) return rows_.back().second;
  const auto at = std::ranges::lower_bound(rows_, row, {}, &decltype(rows_)::value_type::first);
  if (at != rows_.end() && at->first == row) return at->second;
  return rows_.emplace(at, row, std::vector<std::string>{})->second;
}

ReportTable SheetBuilder::take_table(std::optional<std::string> archive_member) {
  ReportTable table;
  table.archive_member = std::move(archive_member);
  table.sheet = name_;
  if (rows_.empty()) return table;
  const std::size_t width = std::size_t{last_column_} + 1;
  table.rows.reserve(std::size_t{last_row_} + 1);
  table.rows.resize(first_row_);
  for (auto& [row, texts] : rows_) {
    while (table.rows.size() < row) table.rows.emplace_back(width);
    texts.resize(width);
    table.rows.push_back(std::move(texts));
  }
  rows_.clear();
  return table;
}

}  // namespace tallyhand::reports
