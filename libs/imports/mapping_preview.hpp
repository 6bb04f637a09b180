// The mapping preview: the format the label's choices would make, applied to the file, shown
// as the first lines it would import, the totals per currency, how the file's own control total
// compares, which rows would be left out, and an example of a number that reads two ways; or,
// for choices that cannot work, one problem code with its details. Reads only.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "imports/mapping.hpp"
#include "periods/error.hpp"
#include "reports/lines.hpp"
#include "reports/recognise.hpp"
#include "reports/table.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// The preview of a read report: {"ok": true, "lines", "first" (up to 6 line objects), "totals"
// ([{"currency", "net"}] in code order), "file_total" (cents or null), "total_check",
// "total_rows_left_out", "summary_rows_left_out", "summary_rows" ([{"row", "net", "currency"}]),
// "skipped", "territory_unknown", "personal", "uncertain_numbers"}, "months" ({"from", "to"} the
// lines span, when there are lines) and "hidden_rows" when the sheet hides sales rows
// (hidden_rows_json). Amounts in cents.
// When a figure lies past the range every figure stays exact in (a line's, a sum's, the file's
// total: `preview_figures_exact` false), the import's refusal instead, {"ok": false, "problem":
// "report_amounts_too_large"}: a preview never shows such a figure as another number.
nlohmann::json preview_mapping(const reports::ParsedReport& report);
bool preview_figures_exact(const reports::ParsedReport& report);
// The preview above whatever its figures, each past that range written as null.
nlohmann::json preview_figures(const reports::ParsedReport& report);

// The sales rows a sheet hides: {"count" (the rows), "left_out" (true when only the visible
// rows are imported), "filter" (the sheet has an AutoFilter), "total_visible_only" (the file's
// total counts the visible rows only), "explains_total" (the lines make the file's total once
// the hidden rows are left out)}.
nlohmann::json hidden_rows_json(const reports::ParsedReport& report);

// What explains a control total that differs from the lines: {"by": "refunds", "count", "net"},
// {"by": "column", "role", "net"} or {"by": "fee", "role", "net"} (cents); nothing when nothing
// the program sees explains it.
std::optional<nlohmann::json> total_explanation_json(const std::optional<reports::TotalExplanation>& explanation);

// {"ok": false, "problem": code} with the problem's details: "count" and "cells" (first six
// {"row", "field"}) for unreadable cells, "count" and "rows" (first six) for the row problems,
// "parsed", "file", "currency" and "explained" (total_explanation_json, when something explains
// it) for a differing total, with "hidden_rows" (as hidden_rows_json; "explains_total" when the
// visible rows' lines alone make the file's total) when the sheet hides sales rows, "currency"
// for a named currency.
nlohmann::json preview_problems(const reports::MappingError& problem);

// The word the answers use for the field of an unreadable cell: "net", "sale_period",
// "currency", "quantity", "gross", "fee", "fx_rate", "control_total", else "other".
std::string_view unreadable_field_word(std::string_view field);

// The first cell of the mapped net, quantity, gross, fee and fx_rate columns (in that order) whose
// readings with a decimal point and with a decimal comma both succeed and differ:
// {"value", "point", "comma"}; nothing when there is none.
std::optional<nlohmann::json> number_example(const reports::TableRows& rows, std::size_t header_row,
                                             const std::map<reports::ReportColumn, std::size_t>& columns);

// The preview of `choices` over `file`: the preview object, or the problem object for choices
// that do not work (a blank distributor previews as "preview"). Fails only on a file that does
// not read into tables and on store failures.
std::expected<nlohmann::json, periods::PeriodsError> mapping_preview_view(store::WorkspaceDb& db,
                                                                          std::span<const std::uint8_t> file,
                                                                          const MappingChoices& choices);

}  // namespace tallyhand::imports
