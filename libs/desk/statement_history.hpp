// What the settings views and writes read of the statement history: the issued runs, the month
// that the label's imported past statements close, the period length, and the periods that
// follow from them. Read afresh on every call; nothing is cached.
//
// The statement run reads the same history for issuing; this is the part the desk needs, on
// the same rows:
//   runs             frozen "statement_run" rows, each with the "period" of its "run" group
//   imported closing the latest "through" month of the "closing" of the frozen "statement" rows
//                    whose group says "imported": true
//   period length    the setting "statements.period" when it is a JSON integer 1, 3, 6 or 12;
//                    6 otherwise
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "statement_run/loaded_reports.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

// The length a period has when the setting gives none (or one that is not 1, 3, 6 or 12).
inline constexpr std::uint32_t kDefaultPeriodLength = 6;

using statement_run::ReportSpan;

// One issued statement run.
struct IssuedRun {
  std::string id;  // the "statement_run" row id
  base::Period period;

  friend bool operator==(const IssuedRun&, const IssuedRun&) = default;
};

struct StatementHistory {
  // By first month, then last month, then id (byte order).
  std::vector<IssuedRun> runs;
  // The latest month closed by an imported past statement.
  std::optional<base::YearMonthParts> imported_closing;
  std::uint32_t period_length = kDefaultPeriodLength;  // 1, 3, 6 or 12
};

// Loads the history. Fails with the store's error (`Store`), or with the unreadable-row error of
// a frozen run whose "run" group has no readable "period". A closing of an imported statement
// that does not read is passed over.
std::expected<StatementHistory, periods::PeriodsError> load_statement_history(store::WorkspaceDb& db);

// Whether `length` is one of the period lengths 1, 3, 6, 12.
bool is_period_length(std::int64_t length);

// The latest last month of the runs, replaced by the imported closing when that is later;
// nothing when the history has neither.
std::optional<base::YearMonthParts> closed_through(const StatementHistory& history);

// Whether some issued run has exactly `period` (same first and last month).
bool is_issued_period(const StatementHistory& history, const base::Period& period);

// The period that `start` falls into. Inside an issued run: that run's period. Otherwise the
// calendar block of the history's length that holds `start` (blocks begin in January: with 3,
// January-March, April-June, ...); once something is closed, the block is cut to begin after
// the closed month, and a start not after the closed month has no period.
std::optional<base::Period> period_from_start(const StatementHistory& history, base::YearMonthParts start);

// The period the label works on now. Without anything closed: the block holding the earliest
// first month of the reports (none without reports). Otherwise: when some report ends after the
// closed month, the period of the month after it; else the period of the run that ends last;
// none without runs.
std::optional<base::Period> current_period(const StatementHistory& history, std::span<const ReportSpan> spans);

}  // namespace tallyhand::desk
