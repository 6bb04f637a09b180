#include "desk/report_spans.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "reports/fingerprint.hpp"
#include "store/read.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;

// Whether the report's lifecycle events retire it.
std::expected<bool, store::StoreError> is_retired(store::WorkspaceDb& db, const std::string& report_id) {
  auto events = store::read_events(db, "lifecycle_event", "report:" + report_id);
  if (!events) return std::unexpected(std::move(events.error()));
  for (const store::Event& event : *events) {
    if (event.kind == "removed" || event.kind == "replaced") return true;
  }
  return false;
}

}  // namespace

std::optional<ReportSpan> fingerprint_span(const json& import_group) {
  const auto fingerprint = reports::read_stored_fingerprint(import_group);
  if (!fingerprint) return std::nullopt;
  return ReportSpan{fingerprint->first_month, fingerprint->last_month};
}

std::expected<std::vector<ReportSpan>, store::StoreError> list_reports(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "report");
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<ReportSpan> spans;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "report", id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row || (*row)->deleted || !(*row)->frozen) continue;
    auto retired = is_retired(db, id);
    if (!retired) return std::unexpected(std::move(retired.error()));
    if (*retired) continue;
    const auto import = (*row)->groups.find("import");
    if (import == (*row)->groups.end()) continue;
    if (auto span = fingerprint_span(import->second)) spans.push_back(*span);
  }
  return spans;
}

}  // namespace tallyhand::desk
