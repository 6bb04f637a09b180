// The label settings view ("settings.label") and the small pieces that the settings writes and
// the exchange rates share with it: the accounting currencies, what holds the label's currency,
// the period answers and the rule that says whether a period is transitional.
//
// Nothing here writes; every call reads the workspace afresh.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "desk/statement_history.hpp"
#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

// The currencies the label may keep its accounts in, in the order the page shows them.
inline constexpr std::array<std::string_view, 17> kAccountingCurrencies{"EUR", "USD", "GBP", "CAD", "AUD", "NZD",
                                                                        "CHF", "SEK", "NOK", "DKK", "PLN", "BRL",
                                                                        "MXN", "ARS", "ZAR", "NGN", "MAD"};

// The JSON list of the 17 codes, in that order.
nlohmann::json accounting_currencies();

// Whether `code` is, byte for byte, one of the 17 ("eur" is not).
bool is_accounting_currency(std::string_view code);

// The live records that lock the label's currency, counted by kind.
struct CurrencyHolds {
  std::uint64_t contracts = 0;        // rows of "deal_version"
  std::uint64_t ledger = 0;           // rows of "ledger_entry"
  std::uint64_t income = 0;           // rows of "income_entry"
  std::uint64_t rates = 0;            // rows of "fx_rate"
  std::uint64_t statements = 0;       // frozen rows of "statement"
  std::uint64_t reconciliations = 0;  // rows of "reconciliation"

  // The currency is locked while any of the counts is not 0.
  bool locked() const;
  // {"contracts", "income", "ledger", "rates", "reconciliations", "statements"} as integers.
  nlohmann::json to_json() const;
};

// Counts the six kinds in the order of the fields; the first store failure ends it. Only live
// rows count: a deleted record holds nothing.
std::expected<CurrencyHolds, periods::PeriodsError> currency_holds(store::WorkspaceDb& db);

// The number of live "statement" rows that are frozen (issued or imported statements).
std::expected<std::uint64_t, periods::PeriodsError> count_frozen_statements(store::WorkspaceDb& db);

// Whether a period that begins in `month` is transitional under `length`: the calendar year is
// cut into blocks of the length starting in January, and the period does not begin on the first
// month of such a block. A length other than 1, 3, 6 or 12 counts as 6; a month 0 counts as
// January's place and one past 12 as December's.
bool is_transitional(std::uint8_t month, std::uint32_t length);

// {"from": "YYYY-MM", "to": "YYYY-MM"}.
nlohmann::json period_answer(const base::Period& period);

// The period answer with "issued" and "endsOn", the last day of the "to" month as "YYYY-MM-DD".
nlohmann::json current_period_answer(const base::Period& period, bool issued);

// "YYYY-MM-DD" of the last day of `month`.
std::string last_day_text(base::YearMonthParts month);

// A copy of the history with another period length.
StatementHistory history_with_length(const StatementHistory& history, std::uint32_t length);

// The setting's value when it is a JSON text; nothing when it is absent, deleted or of any other
// JSON kind.
std::expected<std::optional<std::string>, periods::PeriodsError> setting_text(store::WorkspaceDb& db,
                                                                              std::string_view key);

// The answer of "settings.label": one object with "closedThrough", "country", "currencies",
// "currency", "currencyLocked", "current", "holds", "name", "needsUpdate", "nextByLength",
// "nextDue", "periodMonths" and "transitional". The first failure of a read ends it: the store's,
// a run that does not read, or a stored label currency that is not three capitals.
std::expected<nlohmann::json, periods::PeriodsError> label_settings_view(store::WorkspaceDb& db);

}  // namespace tallyhand::desk
