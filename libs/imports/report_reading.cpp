#include "imports/report_reading.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "imports/report_view.hpp"
#include "periods/label_settings.hpp"
#include "reports/file.hpp"
#include "reports/layout.hpp"
#include "reports/template_choice.hpp"
#include "reports/totals.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using periods::PeriodsError;
using periods::ReportFileError;
using reports::ReportError;

std::unexpected<ImportError> store_failure(store::StoreError error) {
  return fail(PeriodsError::from_store(std::move(error)));
}

}  // namespace

ReportFileError report_file_failure(const ReportError& error) {
  switch (error.kind()) {
    case ReportError::Kind::empty_file: return ReportFileError::empty_file();
    case ReportError::Kind::archive_unreadable: return ReportFileError::archive(error.text());
    case ReportError::Kind::workbook_unreadable: return ReportFileError::spreadsheet(error.text());
    case ReportError::Kind::text_unreadable: return ReportFileError::text_table(error.text());
    case ReportError::Kind::no_table: return ReportFileError::no_table_in_archive();
    case ReportError::Kind::archive_too_large: return ReportFileError::archive_too_large(error.unpacked_bytes());
    case ReportError::Kind::template_invalid: return ReportFileError::template_not_valid(error.text());
    case ReportError::Kind::no_header_row: return ReportFileError::no_header_row();
    case ReportError::Kind::unreadable_cells: return ReportFileError::unreadable_cells(error.cells().size());
    case ReportError::Kind::answer_needed: return ReportFileError::template_question(error.text());
    case ReportError::Kind::unproven_totals: return ReportFileError::totals_without_proof(error.row_numbers().size());
    case ReportError::Kind::track_totals: return ReportFileError::track_rows_as_totals(error.row_numbers().size());
    case ReportError::Kind::tracks_after_total:
      return ReportFileError::track_rows_after_total(error.row_numbers().size());
    case ReportError::Kind::too_large: return ReportFileError::too_large(error.message());
    case ReportError::Kind::not_a_table: return ReportFileError::not_a_table(error.text());
    case ReportError::Kind::bad_currency: break;
  }
  return ReportFileError::text_table(error.message());
}

namespace {

std::unexpected<ImportError> file_failure(ReportFileError error) {
  return fail(PeriodsError::report_file(std::move(error)));
}

// The refusal a failed line reading maps to, or its report-file failure.
std::unexpected<ImportError> lines_failure(const ReportError& error) {
  switch (error.kind()) {
    case ReportError::Kind::answer_needed:
      return refuse(error.text() == "currency" ? ReportRefusal::needs_currency : ReportRefusal::needs_month);
    case ReportError::Kind::unproven_totals: return refuse(ReportRefusal::total_rows);
    case ReportError::Kind::track_totals: return refuse(ReportRefusal::track_totals);
    case ReportError::Kind::tracks_after_total: return refuse(ReportRefusal::lines_after_total);
    default: return file_failure(report_file_failure(error));
  }
}

// Step 1: a replaced report whose months an issued run covers is refused unless the import
// carries the corrections.
std::expected<void, ImportError> check_replaced(store::WorkspaceDb& db, const std::string& replaced) {
  auto row = store::read_row(db, "report", replaced);
  if (!row) return store_failure(std::move(row.error()));
  if (!*row) return {};
  const auto import = (*row)->groups.find("import");
  if (import == (*row)->groups.end()) return {};
  const auto fingerprint = reports::read_stored_fingerprint(import->second);
  if (!fingerprint) return {};
  auto overlaps = report_overlaps_issued(db, fingerprint->first_month, fingerprint->last_month);
  if (!overlaps) return fail(std::move(overlaps.error()));
  if (*overlaps) return refuse(ReportRefusal::replaces_issued);
  return {};
}

struct Earlier {
  std::vector<std::string> ids;
  std::vector<reports::StoredFingerprint> fingerprints;
};

// Step 10: the reports a new file is compared with. A removed report is left out, and so is the
// replaced one; an unfinished import of this very report (its row put, never frozen) is left
// out too, so that importing the file again completes it.
ImportResult<Earlier> earlier_reports(store::WorkspaceDb& db, const ImportRequest& request) {
  auto ids = store::list_row_ids(db, "report");
  if (!ids) return store_failure(std::move(ids.error()));
  Earlier earlier;
  for (std::string& id : *ids) {
    if (request.replaces && id == *request.replaces) continue;
    auto events = store::read_events(db, "lifecycle_event", "report:" + id);
    if (!events) return store_failure(std::move(events.error()));
    const bool removed = std::ranges::any_of(*events, [](const store::Event& event) { return event.kind == "removed"; });
    if (removed) continue;
    auto row = store::read_row(db, "report", id);
    if (!row) return store_failure(std::move(row.error()));
    if (!*row) continue;
    if (id == request.id && !(*row)->frozen) continue;
    const auto import = (*row)->groups.find("import");
    if (import == (*row)->groups.end()) continue;
    auto fingerprint = reports::read_stored_fingerprint(import->second);
    if (!fingerprint) continue;
    earlier.ids.push_back(std::move(id));
    earlier.fingerprints.push_back(std::move(*fingerprint));
  }
  return earlier;
}

// Step 8: the first earlier report of the same file or of the same distributor and months.
ImportResult<void> check_not_imported(store::WorkspaceDb& db, const ImportRequest& request,
                                      const reports::StoredFingerprint& fingerprint) {
  auto earlier = earlier_reports(db, request);
  if (!earlier) return std::unexpected(std::move(earlier.error()));
  const auto found = reports::find_duplicate_fingerprints(earlier->fingerprints, fingerprint);
  if (found.empty()) return {};
  const reports::DuplicateFinding& first = found.front();
  const ReportRefusal refusal =
      first.kind == reports::DuplicateKind::same_file ? ReportRefusal::same_file : ReportRefusal::same_period;
  return refuse(refusal, earlier->ids[first.position]);
}

}  // namespace

std::vector<const reports::Template*> find_competing_templates(std::span<const reports::Template> templates,
                                                               const reports::ReportTable& table,
                                                               const reports::Template& chosen) {
  std::vector<const reports::Template*> others;
  if (chosen.header.empty()) return others;
  for (const reports::Template& other : templates) {
    if (other.header.empty() || other.id == chosen.id) continue;
    if (reports::recognise_table_layout(table, other)) others.push_back(&other);
  }
  return others;
}

ImportResult<void> check_reading_against_rows(store::WorkspaceDb& db, const ImportRequest& request,
                                              const ReportReading& reading) {
  if (!reading.carries_corrections && request.replaces) {
    if (auto checked = check_replaced(db, *request.replaces); !checked) return checked;
  }
  return check_not_imported(db, request, reading.fingerprint);
}

ImportResult<ReportReading> read_report_with_template(store::WorkspaceDb& db, const ImportRequest& request,
                                                      std::span<const reports::Template> templates,
                                                      bool carries_corrections) {
  if (!carries_corrections && request.replaces) {
    if (auto checked = check_replaced(db, *request.replaces); !checked) return std::unexpected(std::move(checked.error()));
  }

  if (request.file.empty()) return file_failure(ReportFileError::empty_file());
  auto tables = reports::read_report_table(request.file);
  if (!tables) return file_failure(report_file_failure(tables.error()));
  if (tables->empty()) return file_failure(ReportFileError::no_table_in_archive());

  std::size_t chosen_table = 0;
  if (request.table) {
    if (*request.table >= tables->size()) return refuse(ReportRefusal::several_tables);
    chosen_table = *request.table;
  } else if (tables->size() > 1) {
    return refuse(ReportRefusal::several_tables);
  }
  const reports::ReportTable& table = (*tables)[chosen_table];

  const auto layout = reports::best_template_for_table(templates, table);
  if (!layout) return refuse(ReportRefusal::not_recognised);
  if (!find_competing_templates(templates, table, *layout->template_).empty()) {
    return refuse(ReportRefusal::formats_disagree);
  }

  std::optional<std::string> country = request.country;
  if (!country) {
    auto label = periods::label_country(db);
    if (!label) return store_failure(std::move(label.error()));
    country = std::move(*label);
  }
  const reports::ReadingAnswers answers{request.currency, std::move(country), request.sale_month};
  auto parsed = reports::recognise_columns(*layout, table, answers);
  if (!parsed) return lines_failure(parsed.error());
  if (tables->size() > 1) {
    parsed->notes.push_back(reports::ReadingNote::of(reports::ReadingNote::Kind::other_tables, tables->size() - 1));
  }

  // The tables go once the lines are read: only the lines are stored.
  tables->clear();
  tables->shrink_to_fit();

  const reports::TotalCheck total = reports::check_control_total(parsed->control_total, parsed->net_by_currency);
  if (total.outcome == reports::TotalCheck::Outcome::differs) return refuse(ReportRefusal::total_differs);

  auto fingerprint = reports::fingerprint_report(*parsed, request.file);
  if (!fingerprint) return refuse(ReportRefusal::no_lines);

  if (auto checked = check_not_imported(db, request, *fingerprint); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return ReportReading{std::move(*parsed), std::move(*fingerprint), carries_corrections};
}

}  // namespace tallyhand::imports
