#include "periods/ledger.hpp"

#include <nlohmann/json.hpp>

namespace tallyhand::periods {

using json = nlohmann::json;

std::expected<terms::IncomeEntry, PeriodsError> read_income_entry(std::string_view row_id, const json& value) {
  auto entry = terms::read_income_entry(value);
  if (!entry) return std::unexpected(unreadable_income_entry(row_id));
  return std::move(*entry);
}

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

}  // namespace tallyhand::periods
