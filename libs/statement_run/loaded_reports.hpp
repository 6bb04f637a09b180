// The distributor reports in force, with their stored lines: imported (the "report" row frozen)
// and neither removed nor replaced since (no "removed" or "replaced" event about
// "report:<id>" in "lifecycle_event"). Every computation of a period, the desk views and the
// line views load their reports here, so that all of them see the same reports in the same
// order.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/month.hpp"
#include "lines/compact_lines.hpp"
#include "lines/lines_blob.hpp"
#include "lines/shared_lines.hpp"
#include "periods/error.hpp"
#include "periods/stored_runs.hpp"
#include "reports/fingerprint.hpp"
#include "store/blob.hpp"
#include "statement_run/stored_statements.hpp"
#include "store/db.hpp"
#include "terms/closings.hpp"
#include "store/error.hpp"

namespace tallyhand::statement_run {

// Whether a report is retired: some event of its lifecycle row ("lifecycle_event" row
// "report:" followed by the id) is exactly "removed" or "replaced". A report without events is
// in force. The only failure is the store's.
std::expected<bool, store::StoreError> report_retired(store::WorkspaceDb& db, std::string_view report_id);

// One report row in force, without its lines: every reader of the imported reports starts
// from these.
struct ReportInForce {
  std::string id;
  std::optional<nlohmann::json> import;  // the "import" group, when the row has one
  // The fingerprint of the "import" group, when it reads (reports/fingerprint.hpp).
  std::optional<reports::StoredFingerprint> fingerprint;
};

// The live, frozen, unretired "report" rows in ascending row id. A report still being imported
// (not frozen) is not in force. Reads every report row and its events; the only failure is the
// store's.
std::expected<std::vector<ReportInForce>, store::StoreError> reports_in_force(store::WorkspaceDb& db);

// The first and the last sale month of one report.
struct MonthRange {
  base::YearMonthParts first;
  base::YearMonthParts last;

  friend bool operator==(const MonthRange&, const MonthRange&) = default;
};

// The spans of the reports in force whose fingerprint reads, in ascending report id; a report
// without one is passed over without a word.
std::expected<std::vector<MonthRange>, store::StoreError> report_spans(store::WorkspaceDb& db);

// One report in force.
struct LoadedReport {
  std::string id;           // the "report" row id
  std::string name;         // the "import" group's "name" when a text, else the id
  std::string distributor;  // "distributor" when a text, else ""
  lines::SharedLines lines;  // from the lines blob, in stored order; shared with the lines cache
  // The fingerprint's months, when the group holds a fingerprint that reads.
  std::optional<base::YearMonthParts> first_month;
  std::optional<base::YearMonthParts> last_month;
  bool supplementary = false;  // true only when "supplementary" is JSON true
  // False when `load_period_reports` left the lines unread (they cannot bear on its period).
  bool lines_read = true;
  // Loaded with `KeepLines::pieces`: `lines` is left empty and this reads the report's lines a
  // piece at a time from its blobs (`for_each_line_piece`); else empty.
  std::function<std::expected<bool, periods::PeriodsError>(const lines::LinePieceSink&)> read_pieces;
};

// Hands the report's lines to `piece` a piece at a time, in stored order: the lines it holds, or
// those `read_pieces` reads (a chunk at a time, never all at once). Answers false when `piece`
// stopped; fails as `load_reports` does for lines that do not read (the pieces before the fault
// were handed on).
std::expected<bool, periods::PeriodsError> for_each_line_piece(const LoadedReport& report,
                                                               const lines::LinePieceSink& piece);

// Whether lines read for a caller are kept in the process's lines cache for the next one. A
// computation of a period reads its reports' lines once, makes its run lines of them and lets
// them go: kept, they would stay in memory beside everything it makes of them.
// With `pieces` the lines are not read when the reports are loaded but a piece at a time when
// asked (`for_each_line_piece`), so that a computation that folds them as they come never holds
// a report's lines whole.
enum class KeepLines : std::uint8_t { no, yes, pieces };

// The reports in force, in ascending row id. Their lines come from the process's cache of parsed
// lines blobs (lines/lines_cache.hpp): a blob read once is not read again while it is kept, and
// each report shares the cache's list, read-only, without a copy. With `keep` no, a list the
// cache does not hold is read for this call alone and not kept. A frozen report
// whose row has no "import" group,
// whose lines blobs are not named as `lines::lines_blob_ids` reads them (checked before any blob
// is read), or whose
// lines do not read fails the whole call with "row {id} of report cannot be read": one broken
// report stops every caller until it is removed. A failure of the store, reading rows, events or
// the blob, is passed on as the store's error.
std::expected<std::vector<LoadedReport>, periods::PeriodsError> load_reports(store::WorkspaceDb& db,
                                                                             const store::BlobStore& blobs,
                                                                             KeepLines keep = KeepLines::yes);

// The reports in force as `load_reports` gives them, for a computation of `period` alone (the
// run inputs of a preview, a draft or an issue): the lines of a report that cannot give the
// period a line are not read, so that the cost does not grow with the reports of earlier periods.
// Those are the supplementary reports (the run inputs take no line of them) and the reports whose
// fingerprint's months lie wholly outside the period; they come with no lines and `lines_read`
// false, with their id, name, distributor, months and flag as usual. Their lines blob ids are
// still checked for their form, but their blob is not read: a broken lines blob of such a report does not
// stop the computation. A report without a readable fingerprint is read. The lines read are not
// kept in the lines cache (`KeepLines::no`): the run inputs let them go once made.
// With `keep` pieces the lines of the reports read are left to read a piece at a time.
std::expected<std::vector<LoadedReport>, periods::PeriodsError> load_period_reports(
    store::WorkspaceDb& db, const store::BlobStore& blobs, const base::Period& period, KeepLines keep = KeepLines::no);

// The live statements of run `run` (`live_statements_of_run` over the issued statements), each
// with its snapshot (its `parts`), ordered by account id (statements of one account keep their
// order); the first failure to load one ends the call.
std::expected<std::vector<StatementSnapshot>, periods::PeriodsError> run_statement_snapshots(
    store::WorkspaceDb& db, const store::BlobStore& blobs, std::string_view run,
    SnapshotParts parts = SnapshotParts::whole);

// The ids of the reports, in ascending byte order, each once.
terms::TextSet report_id_set(std::span<const LoadedReport> reports);

// How many of the lines have their sale month in `period` (both ends included) and are not fees.
std::size_t count_period_lines(std::span<const reports::Line> lines, const base::Period& period);

// The unions of the "reports" and of the "income" sets of the history's issued corrections of
// run `run`: (report ids, income entry ids).
std::pair<terms::TextSet, terms::TextSet> run_source_ids(const std::vector<periods::IssuedCorrection>& corrections,
                                                         std::string_view run);

// The texts under "by" of the values that are objects, each once in byte order; values that are
// not objects, objects without "by" and "by" values that are not texts are skipped.
terms::TextSet by_texts(std::span<const nlohmann::json> values);

}  // namespace tallyhand::statement_run
