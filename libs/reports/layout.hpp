// Whether a template fits a table, which row is its header row and where each role stands.
//
// `recognise_table_layout` answers from words alone: it reads the archive member, the sheet
// name and the cells of at most the first 50 rows, never a value below the header. All words
// are compared as equal texts after `normalise_word`; nothing looks for part of a word except
// the archive member test. The first row, among the first 50, that carries the template's words
// is the header row: no cells are counted and no tie is broken.
#pragma once

#include <cstddef>
#include <optional>

#include "reports/table.hpp"
#include "reports/template.hpp"

namespace tallyhand::reports {

// How a template fits one table.
struct TableLayout {
  // The template that fits (named `template` in the record's description; `template` is a
  // C++ keyword). The layout must not outlive it.
  const Template* template_ = nullptr;
  // The header row's position in the table's rows, from 0; always below 50.
  std::size_t header_row = 0;
  // The column of every role whose words were found in the header row.
  ColumnMap columns;
  // How many cells of the header row are one of the template's `drop_columns`.
  std::size_t drop_count = 0;
};

// The rows that are looked at for a header row, from the first.
inline constexpr std::size_t kHeaderRowsLooked = 50;

// The layout of `table` under `tmpl`, or nothing when the template does not fit:
//   1. a template with `members` fits only a table from an archive member whose lower-cased
//      name contains one lower-cased entry (an empty entry is contained in every name);
//   2. a template with `sheets` fits only a table from a worksheet whose folded name equals
//      one folded entry;
//   3. the header row is the first of the first 50 rows in which every `required` role is
//      found and, when the template has a `header` list, whose non-blank cells, folded, make
//      the same set as the folded non-blank `header` words (repetition and order do not count;
//      a text that folds to nothing, such as ‹#›, counts as the empty word).
// A role takes the leftmost cell equal to its first word that is found in the row, its words
// tried in their order. Pure; changes neither input.
std::optional<TableLayout> recognise_table_layout(const ReportTable& table, const Template& tmpl);

}  // namespace tallyhand::reports
