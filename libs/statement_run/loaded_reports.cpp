/*
 * Decides which imported reports count and loads them whole, in pieces or, when they cannot touch
 * a period, without their lines. The loaders start from `reports_in_force`, which drops rows that
 * are deleted, not frozen or retired by an event, and then pass each row through `loaded_report`.
 * The first failure ends a load, so a caller gets the full list or an error. The remaining
 * functions gather statement snapshots and the sets of ids and names taken from reports,
 * corrections and other records.
 */
#include "statement_run/loaded_reports.hpp"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "lines/report_lines.hpp"
#include "periods/history.hpp"
#include "reports/fingerprint.hpp"
#include "store/read.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

std::string text_or(const json& group, const char* key, const std::string& fallback) {
  const auto found = group.find(key);
  return found != group.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// A failure of the store keeps its own cause; any other failure to read the lines is reported as
// an unreadable row of this report.
PeriodsError from_lines_failure(const lines::StoredLinesError& error, const std::string& id) {
  if (const store::StoreError* failure = error.store_error()) return PeriodsError::from_store(*failure);
  return PeriodsError::unreadable_row(id, "report");
}

// Only a JSON true counts; a missing member or another type means an ordinary report.
bool is_supplementary(const json& group) {
  const auto supplementary = group.find("supplementary");
  return supplementary != group.end() && supplementary->is_boolean() && supplementary->get<bool>();
}

// Whether the lines of the report can give `period` a line: a supplementary report gives none,
// and a report whose fingerprint's months lie wholly before or after the period has no line in
// it (the fingerprint's months are the first and the last of its lines). A report without a
// readable fingerprint may.
bool bears_on(const ReportInForce& row, const json& group, const base::Period& period) {
  if (is_supplementary(group)) return false;
  if (!row.fingerprint) return true;
  // Overlap of two month ranges with both ends included. For April to June, a report of January to
  // March is out because March is before April, while one of March to April is in.
  return !(row.fingerprint->last_month < period.from) && !(period.to < row.fingerprint->first_month);
}

// Takes the row by value: `group` refers into it, so it has to stay alive until the return. A null
// `period` means that no report is left out for its months.
std::expected<LoadedReport, PeriodsError> loaded_report(const store::BlobStore& blobs, ReportInForce row,
                                                        const base::Period* period, KeepLines keep) {
  std::string id = std::move(row.id);
  if (!row.import) return std::unexpected(PeriodsError::unreadable_row(id, "report"));
  const json& group = *row.import;
  LoadedReport report;
  if ((period == nullptr || bears_on(row, group, *period)) && keep == KeepLines::pieces) {
    // Checked now so that a row without readable blob ids fails at load, not later in the middle
    // of reading pieces.
    if (!lines::lines_blob_ids(group)) return std::unexpected(PeriodsError::unreadable_row(id, "report"));
    // The closure outlives `row`, so it owns a copy of the group, shared between copies of the
    // closure. The blob store is held by reference only and has to outlive the report.
    report.read_pieces = [&blobs, group = std::make_shared<const json>(group),
                          id](const lines::LinePieceSink& piece) -> std::expected<bool, PeriodsError> {
      auto read = lines::for_each_import_line_piece(blobs, *group, piece);
      if (!read) return std::unexpected(from_lines_failure(read.error(), id));
      return *read;
    };
  } else if (period == nullptr || bears_on(row, group, *period)) {
    auto lines = keep == KeepLines::yes ? lines::load_shared_import_lines(blobs, group)
                                        : lines::load_unkept_import_lines(blobs, group);
    if (!lines) return std::unexpected(from_lines_failure(lines.error(), id));
    report.lines = lines::SharedLines(std::move(*lines));
  } else {
    // The lines are not needed, but a row without readable blob ids still fails, so whether a
    // damaged row is noticed does not depend on the period. `lines_read` tells this report from
    // one that was read and had no lines.
    if (!lines::lines_blob_ids(group)) return std::unexpected(PeriodsError::unreadable_row(id, "report"));
    report.lines_read = false;
  }
  report.name = text_or(group, "name", id);
  report.distributor = text_or(group, "distributor", "");
  if (row.fingerprint) {
    report.first_month = row.fingerprint->first_month;
    report.last_month = row.fingerprint->last_month;
  }
  report.supplementary = is_supplementary(group);
  // Moved last, because the name above falls back on the id.
  report.id = std::move(id);
  return report;
}

std::expected<std::vector<LoadedReport>, PeriodsError> load_reports_of(store::WorkspaceDb& db,
                                                                       const store::BlobStore& blobs,
                                                                       const base::Period* period, KeepLines keep) {
  auto in_force = reports_in_force(db);
  if (!in_force) return std::unexpected(PeriodsError::from_store(std::move(in_force.error())));
  std::vector<LoadedReport> reports;
  reports.reserve(in_force->size());
  for (ReportInForce& row : *in_force) {
    auto report = loaded_report(blobs, std::move(row), period, keep);
    if (!report) return std::unexpected(std::move(report.error()));
    reports.push_back(std::move(*report));
  }
  return reports;
}

}  // namespace

// One such event is enough, whatever follows it: no later event brings a report back.
std::expected<bool, store::StoreError> report_retired(store::WorkspaceDb& db, std::string_view report_id) {
  auto events = store::read_events(db, "lifecycle_event", "report:" + std::string(report_id));
  if (!events) return std::unexpected(std::move(events.error()));
  for (const store::Event& event : *events) {
    if (event.kind == "removed" || event.kind == "replaced") return true;
  }
  return false;
}

std::expected<std::vector<ReportInForce>, store::StoreError> reports_in_force(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "report");
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<ReportInForce> reports;
  for (std::string& id : *ids) {
    auto row = store::read_row(db, "report", id);
    if (!row) return std::unexpected(std::move(row.error()));
    // An id can be listed without a row to read, so absence is passed over like deletion and is no
    // failure.
    if (!*row || (*row)->deleted || !(*row)->frozen) continue;
    auto retired = report_retired(db, id);
    if (!retired) return std::unexpected(std::move(retired.error()));
    if (*retired) continue;
    // The id is moved only after the retirement check, its last use. A row without an "import"
    // group is still listed, with both members empty; `loaded_report` then refuses it.
    ReportInForce report{std::move(id), std::nullopt, std::nullopt};
    auto import = (*row)->groups.find("import");
    if (import != (*row)->groups.end()) {
      // The fingerprint is read before the group is moved away.
      report.fingerprint = reports::read_stored_fingerprint(import->second);
      report.import = std::move(import->second);
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

std::expected<std::vector<MonthRange>, store::StoreError> report_spans(store::WorkspaceDb& db) {
  auto reports = reports_in_force(db);
  if (!reports) return std::unexpected(std::move(reports.error()));
  std::vector<MonthRange> spans;
  for (const ReportInForce& report : *reports) {
    // A report without a readable fingerprint has no known months and adds no span, so there may
    // be fewer spans than reports.
    if (report.fingerprint) spans.push_back({report.fingerprint->first_month, report.fingerprint->last_month});
  }
  return spans;
}

std::expected<std::vector<LoadedReport>, PeriodsError> load_reports(store::WorkspaceDb& db,
                                                                    const store::BlobStore& blobs, KeepLines keep) {
  return load_reports_of(db, blobs, nullptr, keep);
}

std::expected<std::vector<LoadedReport>, PeriodsError> load_period_reports(store::WorkspaceDb& db,
                                                                           const store::BlobStore& blobs,
                                                                           const base::Period& period, KeepLines keep) {
  // A computation of the period makes its run lines of the reports' lines and lets them go.
  return load_reports_of(db, blobs, &period, keep == KeepLines::yes ? KeepLines::no : keep);
}

// Gives the lines to `piece` the same way however the report was loaded, through its reader or cut
// from the lines in memory. For the lines in memory, false means that `piece` asked to stop, and
// true that it took them all or there were none.
std::expected<bool, PeriodsError> for_each_line_piece(const LoadedReport& report, const lines::LinePieceSink& piece) {
  if (report.read_pieces) return report.read_pieces(piece);
  const std::span<const reports::Line> all = report.lines.lines();
  for (std::size_t at = 0; at < all.size(); at += lines::kLinePieceLines) {
    // The last piece takes what remains: with pieces of n lines, 2n + 1 lines come as n, n and 1.
    if (!piece(all.subspan(at, std::min(lines::kLinePieceLines, all.size() - at)))) return false;
  }
  return true;
}

std::expected<std::vector<StatementSnapshot>, PeriodsError> run_statement_snapshots(store::WorkspaceDb& db,
                                                                                   const store::BlobStore& blobs,
                                                                                   std::string_view run,
                                                                                   SnapshotParts parts) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  std::vector<StatementSnapshot> snapshots;
  // The pointers lead into `issued`, which has to stay alive through the loop.
  for (const periods::IssuedStatement* statement : live_statements_of_run(*issued, run)) {
    auto snapshot = load_statement_snapshot(blobs, *statement, parts);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    snapshots.push_back(std::move(*snapshot));
  }
  // Stable, so several statements of one account keep the order in which `live_statements_of_run`
  // gave them.
  std::ranges::stable_sort(snapshots, [](const auto& a, const auto& b) { return a.account < b.account; });
  return snapshots;
}

terms::TextSet report_id_set(std::span<const LoadedReport> reports) {
  terms::TextSet ids;
  for (const LoadedReport& report : reports) ids.insert(report.id);
  return ids;
}

std::size_t count_period_lines(std::span<const reports::Line> lines, const base::Period& period) {
  std::size_t count = 0;
  for (const reports::Line& line : lines) {
    // Fee lines are left out even when their month lies in the period.
    if (period.contains(line.sale_month) && line.kind != reports::LineKind::fee) ++count;
  }
  return count;
}

// Unites the sources of every correction recorded for the run: report ids first, income ids
// second. An id named by two corrections appears once, and a run without corrections gives two
// empty sets.
std::pair<terms::TextSet, terms::TextSet> run_source_ids(const std::vector<periods::IssuedCorrection>& corrections,
                                                         std::string_view run) {
  std::pair<terms::TextSet, terms::TextSet> ids;
  for (const periods::IssuedCorrection* correction : periods::records_matching_key(corrections, run)) {
    ids.first.insert(correction->reports.begin(), correction->reports.end());
    ids.second.insert(correction->income.begin(), correction->income.end());
  }
  return ids;
}

// Collects the distinct "by" texts; values that are not objects, or whose "by" is missing or not a
// string, are passed over.
terms::TextSet by_texts(std::span<const json> values) {
  terms::TextSet texts;
  for (const json& value : values) {
    if (!value.is_object()) continue;
    const auto by = value.find("by");
    if (by != value.end() && by->is_string()) texts.insert(by->get<std::string>());
  }
  return texts;
}

}  // namespace tallyhand::statement_run
