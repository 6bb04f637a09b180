// The mapping editor's view of one distributor file: its tables, the table and header row in
// use, the rows to pick another header row from, what each column seems to hold, a few sample
// rows and a proposed set of choices. Columns whose header names personal data are counted but
// never shown: their cells are empty texts everywhere in the answer. Reads only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "reports/table.hpp"
#include "reports/template.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// One entry per table, in file order: {"index", "name" (archive member and sheet joined by
// " · ", whichever exists, or ""), "rows" (rows that are not blank), "distributor" (of the best
// known format that reads the table, or null)}.
nlohmann::json table_summaries(std::span<const reports::ReportTable> tables,
                               std::span<const reports::Template> known);
// The same, with each table's count of rows that are not blank given: for a table of which only
// the first rows are held (a report read as it streams), whose distributor they show.
nlohmann::json table_summaries(std::span<const reports::ReportTable> tables, std::span<const std::size_t> filled_rows,
                               std::span<const reports::Template> known);

// The table to show when none is asked for: the one whose header row (found, else row 0) names
// a net column and the most of sale period, ISRC, store, territory, sales type, quantity, net
// and currency; none when two tables share the best score.
std::optional<std::size_t> pick_table(std::span<const reports::ReportTable> tables);

// The view: {"tables", "table", "header_row", "header_rows" (up to 20 {"index", "text"}),
// "rows", "columns" (column samples), "personal", "samples" (up to 6 {"row", "cells"}), "guess"
// (the proposed choices, or null), "currency" and "home" (the label's), "known" (the
// distributor of the known format that reads the shown table, or null), "date_column" (the
// column whose header names a sale period, whether or not its cells read, or null), "no_money"
// (true when the table shows no money at all: `reports::table_holds_money`)}. A `table` or
// `header_row` out of range is ignored. The taught format of mapping `taught_again`, which the
// label is teaching again, is not among the known ones. Fails on a file that does not read into
// tables and on store failures.
std::expected<nlohmann::json, periods::PeriodsError> mapping_editor_view(
    store::WorkspaceDb& db, std::span<const std::uint8_t> file, std::span<const reports::Template> builtins,
    std::optional<std::size_t> table, std::optional<std::size_t> header_row,
    const std::optional<std::string>& taught_again = std::nullopt);

}  // namespace tallyhand::imports
