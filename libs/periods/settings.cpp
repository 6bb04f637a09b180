/*
 * Reads single settings and converts exchange-rate fields to and from JSON. The currency lookup
 * builds on the general setting reader and adds its own default and check. The rate decoders
 * replace the field reader's error with one that names the row.
 */
#include "periods/settings.hpp"

#include <nlohmann/json.hpp>

#include "terms/ledger.hpp"
#include "terms/record_reader.hpp"

namespace tallyhand::periods {

using json = nlohmann::json;

std::expected<std::optional<json>, store::StoreError> read_setting(store::WorkspaceDb& db, std::string_view key) {
  auto row = store::read_row(db, "setting", key);
  if (!row) return std::unexpected(std::move(row.error()));
  // An empty optional means the setting is not in force; a JSON null further down means it is
  // there but holds no usable "v". Callers can tell the two apart.
  if (!row->has_value() || (*row)->deleted) return std::optional<json>();
  const auto& groups = (*row)->groups;
  const auto group = groups.find("value");
  if (group == groups.end()) return std::optional<json>();
  if (!group->second.is_object()) return std::optional<json>(json(nullptr));
  const auto value = group->second.find("v");
  if (value == group->second.end()) return std::optional<json>(json(nullptr));
  return std::optional<json>(*value);
}

std::expected<std::string, PeriodsError> label_currency(store::WorkspaceDb& db) {
  auto setting = read_setting(db, "label.currency");
  if (!setting) return std::unexpected(PeriodsError::from_store(std::move(setting.error())));
  // Both an absent setting and the JSON null of a malformed one end here. A text goes on to the
  // check below, so "eur" is an error and does not turn into "EUR".
  if (!*setting || !(*setting)->is_string()) return std::string("EUR");
  const std::string& text = (*setting)->get_ref<const std::string&>();
  if (!terms::currency_code_from_str(text)) {
    return std::unexpected(PeriodsError::unreadable_row("label.currency", "setting"));
  }
  return text;
}

store::Groups setting_groups(json value) {
  store::Groups groups;
  // The inner braces form one key and value pair, which makes this an object, the shape
  // read_setting looks for.
  groups.emplace("value", json{{"v", std::move(value)}});
  return groups;
}

std::expected<terms::CurrencyCode, PeriodsError> read_fx_rate_currency(std::string_view row_id, const json& value) {
  auto code = terms::read_currency_code(value);
  if (!code) return std::unexpected(unreadable_fx_rate(row_id));
  return *code;
}

std::expected<base::Decimal, PeriodsError> read_fx_rate_value(std::string_view row_id, const json& value) {
  auto rate = terms::reading::read_decimal(value);
  if (!rate) return std::unexpected(unreadable_fx_rate(row_id));
  return *rate;
}

// The rate is written as text because read_fx_rate_value refuses a JSON number.
json fx_rate_to_json(const terms::CurrencyCode& currency, const terms::CurrencyCode& to,
                     terms::YearMonth period_from, terms::YearMonth period_to, const base::Decimal& rate) {
  return json{{"currency", std::string(currency.text())},
              {"to", std::string(to.text())},
              {"period_from", period_from.to_text()},
              {"period_to", period_to.to_text()},
              {"rate", rate.to_string()}};
}

}  // namespace tallyhand::periods
