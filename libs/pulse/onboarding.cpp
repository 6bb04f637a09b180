/*
 * Walks the live rows of one table after another, folds each table into a counter held in
 * `onboarding_status`, and builds a single JSON object from the counters at the end. Tables whose
 * contents matter go through `each_row` with a visitor that captures its counter by reference,
 * while tables where existence is enough go through `count_rows`. The first failed read ends the
 * run with that error, so a caller gets a complete checklist or none.
 */
#include "pulse/onboarding.hpp"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "periods/history.hpp"
#include "periods/ledger.hpp"
#include "periods/settings.hpp"
#include "store/read.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::pulse {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// Calls `visit` with every live row of the table that still exists when read.
std::expected<void, PeriodsError> each_row(store::WorkspaceDb& db, std::string_view table,
                                           const std::function<void(const store::RowView&)>& visit) {
  auto ids = store::list_row_ids(db, table);
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, table, id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    // An empty result means the row went away between the listing and this read; it is passed
    // over, not reported. The row lives for one turn of the loop, so a visitor has to copy
    // whatever it wants to keep.
    if (*row) visit(**row);
  }
  return {};
}

// Counts ids without reading the rows, so a row whose contents would not read still counts.
std::expected<std::int64_t, PeriodsError> count_rows(store::WorkspaceDb& db, std::string_view table) {
  auto ids = store::list_row_ids(db, table);
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  return static_cast<std::int64_t>(ids->size());
}

// The pointer leads into `row` and is good only as long as the row is. A missing group, a group
// that is not an object, a missing key and a value that is not a text all give null.
const std::string* group_text(const store::RowView& row, const char* group, const char* key) {
  const auto found = row.groups.find(group);
  if (found == row.groups.end() || !found->second.is_object()) return nullptr;
  const auto value = found->second.find(key);
  return value != found->second.end() && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The fallback also applies when the "proposal" group has a "kind" that is not a text.
const std::string* suggestion_kind(const store::RowView& row) {
  if (const std::string* kind = group_text(row, "proposal", "kind")) return kind;
  return group_text(row, "suggestion", "kind");
}

// An unset setting and one of another type both become null, which the answer can carry as it is;
// only a failed read is an error.
std::expected<json, PeriodsError> text_setting(store::WorkspaceDb& db, std::string_view key) {
  auto value = periods::read_setting(db, key);
  if (!value) return std::unexpected(PeriodsError::from_store(std::move(value.error())));
  return *value && (*value)->is_string() ? **value : json(nullptr);
}

}  // namespace

std::expected<json, PeriodsError> onboarding_status(store::WorkspaceDb& db) {
  auto mailboxes = count_rows(db, "mailbox");
  if (!mailboxes) return std::unexpected(std::move(mailboxes.error()));

  std::int64_t found = 0;
  std::int64_t reviewed = 0;
  // `reviewed` grows only after `found` has, so it cannot exceed it. Three contract-terms
  // suggestions, one with the status "open", one with no status and one with another text, give
  // found 3 and reviewed 1.
  auto suggestions = each_row(db, "suggestion", [&](const store::RowView& row) {
    const std::string* kind = suggestion_kind(row);
    if (kind == nullptr || *kind != "contract_terms") return;
    ++found;
    const std::string* status = group_text(row, "decision", "status");
    if (status != nullptr && *status != "open") ++reviewed;
  });
  if (!suggestions) return std::unexpected(std::move(suggestions.error()));

  std::int64_t approved = 0;
  // Counts frozen rows, not distinct deals: two frozen versions add 2.
  auto deals = each_row(db, "deal_version", [&](const store::RowView& row) { approved += row.frozen ? 1 : 0; });
  if (!deals) return std::unexpected(std::move(deals.error()));

  // The set counts a repeated name once. Names are compared exactly, so two spellings that differ
  // in case count as two distributors.
  std::set<std::string> distributors;
  auto reports = each_row(db, "report", [&](const store::RowView& row) {
    if (!row.frozen) return;
    const auto import = row.groups.find("import");
    if (import == row.groups.end()) return;
    if (auto name = periods::distributor_of(import->second)) distributors.insert(std::move(*name));
  });
  if (!reports) return std::unexpected(std::move(reports.error()));

  std::int64_t imported = 0;
  auto statements = each_row(db, "statement", [&](const store::RowView& row) {
    // A row that gives no answer counts as not imported and does not fail the checklist.
    imported += periods::statement_row_imported(row).value_or(false) ? 1 : 0;
  });
  if (!statements) return std::unexpected(std::move(statements.error()));

  std::int64_t openings = 0;
  auto ledger = each_row(db, "ledger_entry", [&](const store::RowView& row) {
    const auto group = row.groups.find("entry");
    if (group == row.groups.end()) return;
    const auto entry = terms::read_ledger_entry(group->second);
    // An entry that does not read is skipped, like one of another kind.
    if (entry && entry->kind == terms::LedgerKind::opening_unrecouped) ++openings;
  });
  if (!ledger) return std::unexpected(std::move(ledger.error()));

  auto reconciliations = count_rows(db, "reconciliation");
  if (!reconciliations) return std::unexpected(std::move(reconciliations.error()));
  auto next_due = text_setting(db, "statements.next_due");
  if (!next_due) return std::unexpected(std::move(next_due.error()));
  auto country = text_setting(db, "label.country");
  if (!country) return std::unexpected(std::move(country.error()));

  // Either source is enough for "balances": with no imported statement and one opening entry it is
  // true while "importedStatements" stays 0.
  return json{{"mailbox", *mailboxes > 0},
              {"mailboxes", *mailboxes},
              {"contracts", {{"found", found}, {"reviewed", reviewed}, {"approved", approved}}},
              {"distributors", distributors.size()},
              {"balances", imported > 0 || openings > 0},
              {"importedStatements", imported},
              {"reconciliation", *reconciliations > 0},
              {"nextDue", std::move(*next_due)},
              {"country", std::move(*country)}};
}

}  // namespace tallyhand::pulse
