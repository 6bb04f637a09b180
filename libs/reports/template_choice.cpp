/*
 * Finds a table's likely header row from its cell texts alone, and picks the template whose
 * recognition of a table ranks highest. The header search combines `is_header_candidate` with a
 * look at the row below, while `best_template_for_table` compares layouts through `rank_of`.
 */
#include "reports/template_choice.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "reports/normalise.hpp"

namespace tallyhand::reports {
namespace {

bool has_letter(std::string_view text) {
  // The loop has no step of its own: `next_char` moves `pos` past the character it reads.
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_alphabetic(next_char(text, pos))) return true;
  }
  return false;
}

std::size_t filled_cells(const TableRows& rows, std::size_t row) {
  std::size_t filled = 0;
  for (std::size_t column = 0; column < cell_count(rows, row); ++column) {
    filled += !cell_text(rows, row, column).empty();
  }
  return filled;
}

// The ranking keys of a recognition, compared as a tuple: larger ranks higher.
auto rank_of(const TableLayout& layout) {
  const Template& tmpl = *layout.template_;
  // Tuples compare from the left, so 8 roles beat 7 whatever the version. `true` is larger than
  // `false`, which puts an empty header first.
  return std::make_tuple(layout.columns.size(), tmpl.header.empty(), tmpl.required.size(), tmpl.version);
}

}  // namespace

bool is_header_candidate(const TableRows& rows, std::size_t row) {
  std::size_t filled = 0;
  for (std::size_t column = 0; column < cell_count(rows, row); ++column) {
    const std::string_view cell = cell_text(rows, row, column);
    if (cell.empty()) continue;
    if (!has_letter(cell)) return false;
    ++filled;
  }
  return filled >= 3;
}

std::optional<std::size_t> find_header_row(const TableRows& rows) {
  const std::size_t looked = std::min(row_count(rows), kHeaderRowsLooked);
  std::optional<std::size_t> best;
  std::size_t best_filled = 0;
  // With 60 rows, rows 0 to 49 are tried and row 50 is read just as the row below.
  for (std::size_t row = 0; row < looked && row + 1 < row_count(rows); ++row) {
    if (!is_header_candidate(rows, row)) continue;
    const std::size_t filled = filled_cells(rows, row);
    // A row of 8 filled cells needs 6 below it. The guard keeps the unsigned subtraction from
    // wrapping.
    const std::size_t needed_below = filled > 2 ? filled - 2 : 0;
    if (filled_cells(rows, row + 1) < needed_below) continue;
    // The strict comparison keeps the earlier row on a tie.
    if (!best || filled > best_filled) {
      best = row;
      best_filled = filled;
    }
  }
  return best;
}

bool has_columns(const TableRows& rows) {
  std::size_t wide = 0;
  // Counting stops at the second wide row.
  for (std::size_t row = 0; row < row_count(rows) && wide < 2; ++row) wide += filled_cells(rows, row) >= 2;
  return wide >= 2;
}

std::optional<TableLayout> best_template_for_table(std::span<const Template> templates, const ReportTable& table) {
  std::optional<TableLayout> best;
  for (const Template& tmpl : templates) {
    std::optional<TableLayout> layout = recognise_table_layout(table, tmpl);
    if (!layout) continue;
    // With `>=`, a later template replaces an equal one.
    if (!best || rank_of(*layout) >= rank_of(*best)) best = std::move(layout);
  }
  return best;
}

}  // namespace tallyhand::reports
