/*
 * Builds the JSON row of one account from either a computed statement or the stored figures of an
 * issued one. Both functions get the name through `name_of`, stop at its error, and pass each
 * amount through `cents`, so both kinds of row share their keys and rounding.
 */
#include "statement_run/account_rows.hpp"

#include <nlohmann/json.hpp>

#include "periods/account_names.hpp"
#include "statement_run/stated_figures.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// Each amount is rounded by itself, so shown cents need not add up: two amounts of 0.125 show as
// 12 each, their sum 0.25 as 25.
std::int64_t cents(const base::Decimal& value) { return terms::cents_or_zero(value); }

std::expected<std::string, PeriodsError> name_of(store::WorkspaceDb& db, std::string_view account) {
  auto name = periods::account_name(db, account);
  if (!name) return std::unexpected(PeriodsError::from_store(std::move(name.error())));
  return std::move(*name);
}

}  // namespace

std::expected<json, PeriodsError> draft_account_row(store::WorkspaceDb& db, const royalty::StatementFigures& account) {
  auto name = name_of(db, account.account);
  if (!name) return std::unexpected(std::move(name.error()));
  return json{{"account", account.account},          {"name", *name},
              {"earned", cents(account.earned)},     {"unrecoupedOpen", cents(account.unrecouped_open)},
              {"recouped", cents(account.recouped)}, {"unrecoupedClose", cents(account.unrecouped_close)},
              {"due", cents(account.due)},           {"carried", cents(account.carried)}};
}

std::expected<json, PeriodsError> account_settlement_json(store::WorkspaceDb& db, std::string_view account,
                                                          const json& figures) {
  const SettlementFigures settled = read_settlement(figures);
  auto name = name_of(db, account);
  if (!name) return std::unexpected(std::move(name.error()));
  // Stored figures spell their keys with underscores, the row does not; a stored key misspelled
  // here would read as 0 instead of failing.
  return json{{"account", account},
              {"name", *name},
              {"earned", cents(figure_or_zero(figures, "earned"))},
              {"unrecoupedOpen", cents(figure_or_zero(figures, "unrecouped_open"))},
              {"recouped", cents(figure_or_zero(figures, "recouped"))},
              {"unrecoupedClose", cents(settled.unrecouped_close)},
              {"due", cents(settled.due)},
              {"carried", cents(settled.carried)}};
}

}  // namespace tallyhand::statement_run
