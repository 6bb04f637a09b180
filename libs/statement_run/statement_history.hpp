// The statement history and the current period: which periods are issued and which one the
// statement run may issue next, read afresh from the workspace on every call (nothing is cached).
//
//   runs             frozen "statement_run" rows, each with the "period", "reports" and "income"
//                    of its "run" group
//   imported closing the latest "through" month of the "closing" of the frozen "statement" rows
//                    whose group says "imported": true
//   period length    the setting "statements.period" when it is a JSON integer 1, 3, 6 or 12;
//                    6 otherwise
//
// The statement run, its preview and the overview, the desk's settings views and writes, the
// pulse and the desktop's draft statement all read the history through these functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/error.hpp"
#include "periods/run_checks.hpp"
#include "periods/settings.hpp"
#include "store/db.hpp"

namespace tallyhand::statement_run {

struct LoadedReport;

// The length a period has when the setting gives none (or one that is not 1, 3, 6 or 12).
inline constexpr std::uint32_t kDefaultPeriodLength = 6;

using periods::IssuedRun;

struct StatementHistory {
  // By first month, then last month, then id (byte order).
  std::vector<IssuedRun> runs;
  // The latest month closed by an imported past statement.
  std::optional<base::YearMonthParts> imported_closing;
  std::uint32_t period_length = kDefaultPeriodLength;  // 1, 3, 6 or 12
};

// The first and the last sale month of one report.
struct MonthRange {
  base::YearMonthParts first;
  base::YearMonthParts last;

  friend bool operator==(const MonthRange&, const MonthRange&) = default;
};

// Loads the history. Fails with the store's error (`Store`), or with the unreadable-row error of
// a frozen run whose "run" group has no readable "period". A closing of an imported statement
// that does not read is passed over.
std::expected<StatementHistory, periods::PeriodsError> load_statement_history(store::WorkspaceDb& db);

// The (first month, last month) of every report that has both, in report order.
std::vector<MonthRange> report_month_ranges(std::span<const LoadedReport> reports);

// Whether `length` is one of the period lengths 1, 3, 6, 12.
bool is_period_length(std::int64_t length);

// The later of the runs' latest last month and the imported closing; nothing when the history
// has neither.
std::optional<base::YearMonthParts> last_issued_month(const StatementHistory& history);

// Whether some issued run has exactly `period` (same first and last month).
bool is_issued_period(const StatementHistory& history, const base::Period& period);

// The period that `month` falls into. Inside an issued run: that run's period. Otherwise the
// calendar block of the history's length that holds it (blocks begin in January: with 3,
// January-March, April-June, ...); once something is issued, the block is cut to begin after
// the last issued month, and a month not after it has no period.
std::optional<base::Period> period_of_month(const StatementHistory& history, base::YearMonthParts month);

// The one period that may be issued now. Without anything issued: the block holding the earliest
// first month of the ranges (none without ranges). Otherwise: when some range ends after the last
// issued month, the period of the month after it; else the period of the run that ends last;
// none without runs.
std::optional<base::Period> current_period(const StatementHistory& history, std::span<const MonthRange> ranges);

// The label's currency: "label.currency" when a text, "EUR" otherwise; a text that is not three
// capitals fails with "row label.currency of setting cannot be read".
using periods::label_currency;

// {"from": "YYYY-MM", "to": "YYYY-MM"}.
nlohmann::json period_text_json(const base::Period& period);

// The five figures of a statement as integer cents (rounded to 2 places, ties to even; 0 when
// out of the signed 64-bit range): {"carried", "due", "earned", "recouped", "unrecoupedClose"}.
struct FiveFigures {
  base::Decimal earned;
  base::Decimal recouped;
  base::Decimal unrecouped_close;
  base::Decimal due;
  base::Decimal carried;
};
nlohmann::json figures_cents_json(const FiveFigures& figures);

}  // namespace tallyhand::statement_run
