// What a report file is, before the label imports it: which of its tables a known format
// recognises, how that format's columns line up with the file's header, whether another taught
// format reads the table too, whether the file was imported before, what its lines add up to and
// whether that agrees with the total the file states. What is wrong with the file is part of the
// answer; only a file that does not read into tables and store failures are errors. Reads only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>
#include <span>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "reports/fingerprint.hpp"
#include "reports/layout.hpp"
#include "reports/table.hpp"
#include "reports/template.hpp"
#include "reports/text_file.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// One {"theirs" (the header cell), "ours" (the role), "sample" (the cell of the row below the
// header, "" when there is none)} per recognised column, in column order.
nlohmann::json compare_formats(const reports::TableLayout& layout, const reports::ReportTable& table);

// The earlier import that `fingerprint` duplicates: {"kind" ("same_file", "same_period"),
// "report" {"id", "name", "from", "to"}, "issued"}; the first matching live report in id order,
// leaving out replaced and removed ones; nothing when none matches.
std::expected<std::optional<nlohmann::json>, periods::PeriodsError> find_duplicate_report(
    store::WorkspaceDb& db, const reports::StoredFingerprint& fingerprint);

// The check of `file` against the built-in and taught formats: {"recognised", "tables", "table",
// ...}; with a recognised table also "distributor", "template", "taught", "rows",
// "personal_columns", "columns", "asks_month", "other_tables" and, as far as the check gets,
// "problem", "formats", "duplicate", "issued_period" ({"run", "from", "to"} of the first issued run
// whose period shares a month with the file's: saved, the report arrives after that period was
// issued), "issued_periods" (every issued run's {"run", "from", "to"}, in run order, when there
// is one: the page compares a month the label gives with them), "before_first_period"
// ({"first": the first issued month} when the file's months begin before every issued period:
// saved, those lines are on no statement and no correction can take them), and the preview's "lines", "totals",
// "file_total", "total_check", "total_rows_left_out", "summary_rows_left_out", "summary_rows",
// "uncertain_numbers", with "hidden_rows" when the sheet hides sales rows and
// "total_explained" (total_explanation_json) beside a "report_total_differs" problem that
// something explains; with a table no format reads, "rows", "headers" and, for a file that is
// no table, "no_table", or for a table that shows no money at all (a report that only counts
// plays), "no_money". A `table` at or past the number of tables is ignored.
std::expected<nlohmann::json, periods::PeriodsError> check_report_format(store::WorkspaceDb& db,
                                                                         std::span<const std::uint8_t> file,
                                                                         std::span<const reports::Template> builtins,
                                                                         std::optional<std::size_t> table);
// The same check of the tables already opened from `file` (`reports::open_table_file`), taken
// over: for a caller that opened them to answer the file's own failure, so that the file is
// not read twice.
std::expected<nlohmann::json, periods::PeriodsError> check_report_format(store::WorkspaceDb& db,
                                                                         std::span<const std::uint8_t> file,
                                                                         std::vector<reports::ReportTable> tables,
                                                                         std::span<const reports::Template> builtins,
                                                                         std::optional<std::size_t> table);

// The same check of a text table read as it streams, whatever its size (`form` as
// `reports::text_form_of` found it): its first rows stand for the table wherever the check
// looks at rows, its rows are counted in a pass, its lines read as they stream (the first few
// kept for the preview) and its hash taken in a pass of its own. An empty file, a file of no
// rows and a row too long fail with the reading's error, as `open_table_file` does; a source
// that cannot be read is a file error naming its failure. The table of an archive's one text
// member (`reports::streamed_archive_member`) is checked so too, with the member's name as the
// table's archive member and the hash taken of the archive, `file`.
using StreamedCheckError = std::variant<reports::ReportError, periods::PeriodsError>;
std::expected<nlohmann::json, StreamedCheckError> check_streamed_report_format(
    store::WorkspaceDb& db, const reports::ByteSource& source, const reports::TextForm& form,
    std::span<const reports::Template> builtins, std::optional<std::size_t> table,
    const reports::ByteSource* file = nullptr, std::optional<std::string> archive_member = std::nullopt);

}  // namespace tallyhand::imports
