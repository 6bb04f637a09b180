// Which row of a table holds its column headers when no template says so, and which of the
// known templates recognises a table best.
//
// The header-row search knows no template: it takes the fullest row, among the first 50, whose
// filled cells all hold a letter and which the next row does not fall far short of. The
// template choice asks `recognise_table_layout` of every template and keeps the best
// recognition. Both are pure and fail in no way: "none" is an answer the callers interpret (the
// mapping editor falls back to row 0; the others treat the table as not recognised).
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "reports/layout.hpp"
#include "reports/table.hpp"
#include "reports/template.hpp"

namespace tallyhand::reports {

// Whether row `row` (below the number of rows) can be a header row: it has at least 3 filled
// cells (a cell is filled when its text is not empty; a cell of spaces is filled), and every
// filled cell holds a letter (ASCII, or any alphabetic character from U+00AA). ‹Title›,
// ‹Artist›, ‹Year› is a candidate; ‹Title›, ‹Artist›, ‹2026› is not.
bool is_header_candidate(const TableRows& rows, std::size_t row);

// The header row of a table: among rows 0 to 49, the acceptable row with the most filled cells,
// the earlier one on equal counts. A row is acceptable when it is a header candidate and the
// next row exists and has at least its number of filled cells minus 2. None when no row is
// acceptable (so never the last row, and nothing for a table of one row). Looks at 51 rows at
// most.
std::optional<std::size_t> find_header_row(const TableRows& rows);

// Whether the rows make a table at all: at least two rows have two filled cells or more. A text
// file of sentences or drawings read as a table has one cell to a row (or a stray second one),
// which no report has; a report of only two columns is still a table.
bool has_columns(const TableRows& rows);

// The recognition of `table` by the template of `templates` that recognises it best, or none.
// Recognitions rank by, larger first: the number of roles found; an empty `header` list over a
// non-empty one; the length of `required`; the `version`. On a full tie the later template in
// the list wins, so a taught format that follows the built-in ones is preferred to them. The
// layout refers into `templates`.
std::optional<TableLayout> best_template_for_table(std::span<const Template> templates, const ReportTable& table);

}  // namespace tallyhand::reports
