#include "tools/run.hpp"

#include <array>
#include <new>

#include <nlohmann/json.hpp>

#include "tools/catalogue_ops.hpp"
#include "tools/contracts_ops.hpp"
#include "tools/corrections_ops.hpp"
#include "tools/desk_ops.hpp"
#include "tools/history_ops.hpp"
#include "tools/lines_ops.hpp"
#include "tools/mapping_ops.hpp"
#include "tools/pulse_ops.hpp"
#include "tools/export_ops.hpp"
#include "tools/registry.hpp"
#include "tools/report_ops.hpp"
#include "tools/rows.hpp"
#include "tools/settings.hpp"
#include "tools/statement_ops.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

using ReadBranch = Answer (*)(ToolContext&, const json&);
using WriteBranch = Answer (*)(ToolContext&, const json&, const HumanApproval&);

struct ReadEntry {
  std::string_view name;
  ReadBranch run;
};
struct WriteEntry {
  std::string_view name;
  WriteBranch run;
};

// An operation without an input record never looks at its input.
Answer conflicts_branch(ToolContext& context, const json&) { return conflicts_list(context); }

// The branches built so far. An operation joins its dispatcher together with the service that
// does its work; each area's arms are declared in tools/<area>_ops.hpp.
constexpr ReadEntry kReads[] = {
    {"rows.list", rows_list},
    {"rows.get", rows_get},
    {"suggestions.list", suggestions_list},
    {"suggestions.source", suggestions_source},
    {"suggestions.passage", suggestions_passage},
    {"events.list", events_list},
    {"history.list", history_list},
    {"search", search},
    {"agenda.due", agenda_due},
    {"conflicts.list", conflicts_branch},
    {"contracts.view", contracts_view},
    {"contracts.prefill", contracts_prefill},
    {"mailboxes.view", mailboxes_view},
    {"statements.archive", statements_archive},
    {"statements.account", statements_account},
    {"settings.label", settings_label},
    {"catalogue.view", catalogue_view},
    {"history.preview", history_preview_op},
    {"reconciliation.run", reconciliation_run},
    {"reconciliation.pdf", reconciliation_pdf},
    {"onboarding.status", onboarding_status},
    {"recoupment.view", recoupment_view},
    {"month.view", month_view},
    {"requests.view", requests_view},
    {"portal.view", portal_view},
    {"yearly.report", yearly_report},
    {"lines.view", lines_view},
    {"reports.view", reports_view},
    {"reports.coverage", reports_coverage},
    {"reports.inspect", reports_inspect},
    {"reports.mapping", reports_mapping},
    {"reports.mapping_preview", reports_mapping_preview},
    {"reports.formats", reports_formats},
    {"statements.periods", statements_periods},
    {"corrections.preview", corrections_preview},
    {"statements.preview", statements_preview},
    {"statements.overview", statements_overview},
};

constexpr WriteEntry kWrites[] = {
    {"suggestions.decide", suggestions_decide},
    {"rows.put", rows_put},
    {"rows.delete", rows_delete},
    {"rows.freeze", rows_freeze},
    {"events.add", events_add},
    {"contracts.add", contracts_add},
    {"contracts.amend", contracts_amend},
    {"contracts.advance", contracts_advance},
    {"costs.add", costs_add},
    {"key_dates.accept", key_dates_accept},
    {"key_dates.done", key_dates_done},
    {"label.currency", label_currency_write},
    {"statements.period_length", statements_period_length},
    {"rates.set", rates_set},
    {"catalogue.add_tracks", catalogue_add_tracks},
    {"catalogue.add_track", catalogue_add_track},
    {"catalogue.remove_track", catalogue_remove_track},
    {"history.import", history_import_op},
    {"reconciliation.record", reconciliation_record},
    {"export.all", export_all},
    {"export.audit_pack", export_audit_pack},
    {"lines.decide", lines_decide},
    {"lines.forget", lines_forget},
    {"lines.reopen", lines_reopen},
    {"reports.import_mapped", reports_import_mapped},
    {"reports.import", reports_import},
    {"reports.remove", reports_remove},
    {"reports.import_suggested", reports_import_suggested},
    {"reports.forget_format", reports_forget_format},
    {"corrections.open", corrections_open},
    {"corrections.update", corrections_update},
    {"corrections.discard", corrections_discard},
    {"corrections.issue", corrections_issue},
    {"statements.issue", statements_issue},
};

template <class Entry, std::size_t N>
const Entry* branch_of(const Entry (&table)[N], std::string_view name) {
  for (const Entry& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The two writes that stay open when the workspace requires a newer program, so that the
// label can still take its data out.
bool exempt_from_level_check(std::string_view name) { return name == "export.all" || name == "export.audit_pack"; }

}  // namespace

std::expected<json, ToolError> run_read_tool(ToolContext& context, std::string_view name, json input) {
  const ReadEntry* entry = branch_of(kReads, name);
  if (entry == nullptr) return std::unexpected(ToolError::unknown_command(std::string(name)));
  return entry->run(context, input);
}

std::expected<json, ToolError> run_write_tool(ToolContext& context, std::string_view name, json input,
                                              const HumanApproval& approval) {
  const WriteEntry* entry = branch_of(kWrites, name);
  if (entry == nullptr) return std::unexpected(ToolError::unknown_command(std::string(name)));
  return entry->run(context, input, approval);
}

bool is_dispatched(std::string_view name) noexcept {
  const ToolSpec* tool = find_tool(name);
  if (tool == nullptr) return false;
  return tool->kind == OperationKind::read ? branch_of(kReads, name) != nullptr : branch_of(kWrites, name) != nullptr;
}

namespace {

std::expected<json, ToolError> run_named(ToolContext& context, std::string_view name, json input,
                                         std::optional<HumanApproval> approval) {
  const ToolSpec* tool = find_tool(name);
  if (tool == nullptr) return std::unexpected(ToolError::unknown_command(std::string(name)));
  if (tool->kind == OperationKind::read) {
    approval.reset();
    return run_read_tool(context, name, std::move(input));
  }
  if (!approval) return std::unexpected(ToolError::needs_approval());
  if (!exempt_from_level_check(name)) {
    auto level = workspace_needs(context.database);
    if (!level) return std::unexpected(ToolError::from_periods(std::move(level.error())));
    if (*level > kSupportedLevel) return std::unexpected(ToolError::update_required());
  }
  return run_write_tool(context, name, std::move(input), *approval);
}

}  // namespace

std::expected<json, ToolError> run_tool(ToolContext& context, std::string_view name, json input,
                                        std::optional<HumanApproval> approval) {
  // An allocation that fails anywhere below stops the operation where it stands: its open
  // transaction rolls back as the stack unwinds, so nothing it meant to write is committed.
  try {
    return run_named(context, name, std::move(input), std::move(approval));
  } catch (const std::bad_alloc&) {
    return std::unexpected(ToolError::out_of_memory());
  }
}

}  // namespace tallyhand::tools
