/*
 * Holds the fixed table of operation names and answers lookups in it. operation_kind goes through
 * find_tool, which scans the same constant array that tool_registry exposes, so the three agree on
 * names and kinds. Nothing is built or changed at run time.
 */
#include "tools/registry.hpp"

#include <array>

namespace tallyhand::tools {
namespace {

constexpr OperationKind R = OperationKind::read;
constexpr OperationKind W = OperationKind::write;

// The size comes from kToolCount, so an entry too many does not compile, but one too few does: the
// gap at the end would be filled with an empty name and the kind read. Change the count together
// with the table, and keep names distinct, as a lookup stops at the first match.
constexpr std::array<ToolSpec, kToolCount> kRegistry{{
    {"rows.list", R},
    {"rows.get", R},
    {"suggestions.list", R},
    {"events.list", R},
    {"history.list", R},
    {"suggestions.decide", W},
    {"rows.put", W},
    {"rows.delete", W},
    {"rows.freeze", W},
    {"events.add", W},
    {"statements.preview", R},
    {"search", R},
    {"reports.coverage", R},
    {"agenda.due", R},
    {"conflicts.list", R},
    {"reports.inspect", R},
    {"reports.import", W},
    {"statements.issue", W},
    {"catalogue.view", R},
    {"catalogue.add_tracks", W},
    {"lines.view", R},
    {"lines.decide", W},
    {"lines.forget", W},
    {"lines.reopen", W},
    {"contracts.view", R},
    {"contracts.add", W},
    {"contracts.amend", W},
    {"contracts.advance", W},
    {"contracts.prefill", R},
    {"statements.overview", R},
    {"statements.account", R},
    {"statements.archive", R},
    {"reports.view", R},
    {"reports.remove", W},
    {"reports.import_suggested", W},
    {"reports.mapping", R},
    {"reports.mapping_preview", R},
    {"reports.import_mapped", W},
    {"reports.formats", R},
    {"reports.forget_format", W},
    {"key_dates.accept", W},
    {"key_dates.done", W},
    {"catalogue.remove_track", W},
    {"costs.add", W},
    {"suggestions.source", R},
    {"suggestions.passage", R},
    {"mailboxes.view", R},
    {"reconciliation.run", R},
    {"reconciliation.pdf", R},
    {"reconciliation.record", W},
    {"history.preview", R},
    {"history.import", W},
    {"onboarding.status", R},
    {"recoupment.view", R},
    {"month.view", R},
    {"requests.view", R},
    {"portal.view", R},
    {"yearly.report", R},
    {"export.all", W},
    {"export.audit_pack", W},
    {"settings.label", R},
    {"label.currency", W},
    {"statements.period_length", W},
    {"rates.set", W},
    {"statements.periods", R},
    {"corrections.preview", R},
    {"corrections.open", W},
    {"corrections.update", W},
    {"corrections.discard", W},
    {"corrections.issue", W},
    {"catalogue.add_track", W},
}};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run, as does a
// pointer from find_tool.
std::span<const ToolSpec> tool_registry() noexcept { return kRegistry; }

const ToolSpec* find_tool(std::string_view name) noexcept {
  for (const ToolSpec& entry : kRegistry) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// An unknown name stays distinct from a read: "rows.put" gives write, while "Rows.put" gives
// nothing.
std::optional<OperationKind> operation_kind(std::string_view name) noexcept {
  const ToolSpec* entry = find_tool(name);
  if (entry == nullptr) return std::nullopt;
  return entry->kind;
}

}  // namespace tallyhand::tools
