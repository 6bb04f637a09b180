/*
 * Decodes income and ledger entries from the "entry" group of their rows. The walk over the ledger
 * lists the row ids first, then loads and decodes one row at a time before handing it to the
 * callback. An income entry that does not read is an error naming its row, while the walk skips
 * such a ledger entry.
 */
#include "periods/ledger.hpp"

#include <nlohmann/json.hpp>

namespace tallyhand::periods {

using json = nlohmann::json;

std::expected<terms::IncomeEntry, PeriodsError> read_income_entry(std::string_view row_id, const json& value) {
  auto entry = terms::read_income_entry(value);
  if (!entry) return std::unexpected(unreadable_income_entry(row_id));
  return std::move(*entry);
}

// The row is taken by value, so the group can be moved out of it without touching a row the caller
// keeps.
std::optional<json> row_entry_group(store::RowView row) {
  auto group = row.groups.find("entry");
  if (group == row.groups.end()) return std::nullopt;
  return std::move(group->second);
}

std::optional<std::string> distributor_of(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find("distributor");
  if (member == value.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::expected<void, PeriodsError> for_each_ledger_entry(
    store::WorkspaceDb& db,
    const std::function<std::expected<void, PeriodsError>(const std::string& id, const terms::LedgerEntry& entry)>& each) {
  auto ids = store::list_row_ids(db, "ledger_entry");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "ledger_entry", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    // The ids were listed before this read, so a listed row may come back empty; that is not a
    // failure.
    if (!*row) continue;
    const auto group = (*row)->groups.find("entry");
    if (group == (*row)->groups.end()) continue;
    const auto entry = terms::read_ledger_entry(group->second);
    if (!entry) continue;
    if (auto done = each(id, *entry); !done) return done;
  }
  return {};
}

}  // namespace tallyhand::periods
