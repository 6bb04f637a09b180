#include "tools/run.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <system_error>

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
using TextBranch = TextAnswer (*)(ToolContext&, const json&);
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

// The reads that write their answer's text as they produce it.
struct TextEntry {
  std::string_view name;
  TextBranch run;
};
constexpr TextEntry kTexts[] = {
    {"statements.preview", statements_preview_text},
};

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

// Room kept for the way out of an operation that ran out of memory. Freeing a JSON value takes
// memory of its own (its destructor, which may not throw, lays its elements out in a list to free
// them), so an operation stopped by a failed allocation could end the program on its way out:
// the first allocation that fails lets this room go before it fails. It is mapped, never touched.
constexpr std::size_t kSpareRoom = std::size_t{16} << 20;
std::atomic<void*> spare_room{nullptr};

[[noreturn]] void let_spare_room_go() {
  std::free(spare_room.exchange(nullptr));
  throw std::bad_alloc();
}

// Keeps the room again (after an operation that used it), and the handler that lets it go.
void keep_spare_room() {
  static const bool handled = (std::set_new_handler(let_spare_room_go), true);
  (void)handled;
  if (spare_room.load() != nullptr) return;
  void* room = std::malloc(kSpareRoom);
  void* none = nullptr;
  if (room != nullptr && !spare_room.compare_exchange_strong(none, room)) std::free(room);
}

// Whether a thread could not be started for want of memory or of room for one more thread.
bool thread_not_started(const std::system_error& error) {
  return error.code() == std::errc::resource_unavailable_try_again || error.code() == std::errc::not_enough_memory;
}

// `run` (the operation's whole run) with an allocation or a thread start that failed below it
// answered out_of_memory. The operation stops where it stands: its open transaction rolls back as
// the stack unwinds, so nothing it meant to write is committed.
template <class Run>
auto out_of_memory_answered(Run run) -> decltype(run()) {
  keep_spare_room();
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return std::unexpected(ToolError::out_of_memory());
  } catch (const std::system_error& error) {
    if (!thread_not_started(error)) throw;
    return std::unexpected(ToolError::out_of_memory());
  }
}

}  // namespace

std::expected<json, ToolError> run_tool(ToolContext& context, std::string_view name, json input,
                                        std::optional<HumanApproval> approval) {
  return out_of_memory_answered(
      [&] { return run_named(context, name, std::move(input), std::move(approval)); });
}

std::expected<std::string, ToolError> run_tool_text(ToolContext& context, std::string_view name, json input,
                                                    std::optional<HumanApproval> approval) {
  return out_of_memory_answered([&]() -> std::expected<std::string, ToolError> {
    // A read that writes its own text; the registry and the dispatcher hold it as a read.
    const ToolSpec* tool = find_tool(name);
    if (tool != nullptr && tool->kind == OperationKind::read) {
      for (const TextEntry& entry : kTexts) {
        if (entry.name == name) return entry.run(context, input);
      }
    }
    auto answer = run_named(context, name, std::move(input), std::move(approval));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return answer->dump(-1, ' ', false, json::error_handler_t::replace);
  });
}

}  // namespace tallyhand::tools
