/*
 * Joins the reports in force, the statement history and the reports taken in by issued runs into
 * one scope, stopping at the first load that fails.
 */
#include "desk/lines_scope.hpp"

#include <vector>

#include "statement_run/loaded_reports.hpp"
#include "statement_run/run_inclusions.hpp"
#include "statement_run/statement_history.hpp"

namespace tallyhand::desk {

std::expected<lines::LinesScope, periods::PeriodsError> load_lines_scope(store::WorkspaceDb& db,
                                                                         const store::BlobStore& blobs) {
  // The grouping reads each report's lines a piece at a time: a large report is never held whole.
  auto loaded = statement_run::load_reports(db, blobs, statement_run::KeepLines::pieces);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto history = statement_run::load_statement_history(db);
  if (!history) return std::unexpected(std::move(history.error()));
  auto issued = statement_run::issued_run_reports(db, blobs);
  if (!issued) return std::unexpected(std::move(issued.error()));
  lines::LinesScope scope;
  scope.closed = statement_run::last_issued_month(*history);
  // Has to run before the loop below, which moves the contents out of the loaded reports.
  scope.current_period = statement_run::current_period(*history, statement_run::report_month_ranges(*loaded));
  scope.reports.reserve(loaded->size());
  for (statement_run::LoadedReport& report : *loaded) {
    // Worked out before the push, because the push moves `report.id` away and this call still
    // needs it.
    std::vector<base::Period> late =
        statement_run::issued_without(*issued, report.id, report.first_month, report.last_month);
    // The values are matched to the members by position, so a change in the member order of the
    // scope's report type must be repeated here.
    scope.reports.push_back({std::move(report.id), std::move(report.name), std::move(report.distributor),
                             std::move(report.lines), report.first_month, report.last_month, report.supplementary,
                             std::move(late), std::nullopt, std::move(report.read_pieces)});
  }
  return scope;
}

}  // namespace tallyhand::desk
