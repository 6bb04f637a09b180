// Report tables and the errors that say why a report cannot be used.
//
// A `ReportTable` is what reading a report file produces: cell texts row by row, with the
// archive member and worksheet it came from. A `ReportError` is why a file, or a table read
// through a template, cannot be used; `message()` is the fixed English text shown to the label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::reports {

// The cells of a table, row by row. Code that only reads cells goes through the accessors
// below, so that how the cells are held can change without touching it.
using TableRows = std::vector<std::vector<std::string>>;

inline std::size_t row_count(const TableRows& rows) { return rows.size(); }
// The number of cells of row `row` (which must exist).
inline std::size_t cell_count(const TableRows& rows, std::size_t row) { return rows[row].size(); }
// The text of one cell (which must exist).
inline std::string_view cell_text(const TableRows& rows, std::size_t row, std::size_t column) {
  return rows[row][column];
}

// One table read from a report file. A plain value: it owns its texts.
struct ReportTable {
  // The cells, row by row in file order. Rows may differ in length, and a row may hold no text
  // at all (a blank line of a text table, a row above a worksheet's used area).
  TableRows rows;
  // The archive member the table was read from, path inside the archive included, letter case
  // unchanged; absent when the file was read directly.
  std::optional<std::string> archive_member;
  // The worksheet's name for a table read from a workbook; absent for a text table.
  std::optional<std::string> sheet;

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
  // In the order of the type.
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

  Kind kind() const { return kind_; }

  // The text carried by archive_unreadable, workbook_unreadable, text_unreadable,
  // template_invalid, answer_needed and bad_currency; empty for the other kinds.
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
