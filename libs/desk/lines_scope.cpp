#include "desk/lines_scope.hpp"

#include <vector>

#include "desk/report_spans.hpp"
#include "desk/statement_history.hpp"
#include "statement_run/loaded_reports.hpp"

namespace tallyhand::desk {

std::expected<lines::LinesScope, periods::PeriodsError> load_lines_scope(store::WorkspaceDb& db,
                                                                         const store::BlobStore& blobs) {
  auto loaded = statement_run::load_reports(db, blobs);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto history = load_statement_history(db);
  if (!history) return std::unexpected(std::move(history.error()));
  lines::LinesScope scope;
  std::vector<ReportSpan> spans;
  scope.reports.reserve(loaded->size());
  for (statement_run::LoadedReport& report : *loaded) {
    if (report.first_month && report.last_month) spans.push_back({*report.first_month, *report.last_month});
    scope.reports.push_back({std::move(report.id), std::move(report.name), std::move(report.distributor),
                             std::move(report.lines), report.first_month, report.last_month, report.supplementary});
  }
  scope.closed = closed_through(*history);
  scope.current_period = current_period(*history, spans);
  return scope;
}

}  // namespace tallyhand::desk
