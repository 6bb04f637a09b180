/*
 * Gathers the issued runs, the latest imported closing and the period length into one history,
 * then answers questions about periods from that record alone, without going back to the store.
 * The last closed month, taken from runs and imported closing together, steers both
 * `period_of_month` and `current_period`. Loading stops at the first failure, whereas the period
 * functions use an empty optional for "no such period". The functions at the end turn reports into
 * month ranges and periods and figures into JSON.
 */
#include "statement_run/statement_history.hpp"

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "periods/history.hpp"
#include "statement_run/loaded_reports.hpp"
#include "terms/terms_view.hpp"
#include "periods/settings.hpp"
#include "periods/stored_runs.hpp"
#include "store/read.hpp"
#include "terms/closings.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;
using base::Period;
using base::YearMonthParts;
using periods::PeriodsError;

// Every row of `table` that the store lists and still has, frozen or not, in row-id order.
template <class Visit>
std::expected<void, PeriodsError> for_each_row(store::WorkspaceDb& db, std::string_view table, Visit&& visit) {
  auto ids = store::list_row_ids(db, table);
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, table, id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    // The ids are listed before the rows are read, so an id can turn out to have no row; that is
    // skipped, not treated as a failure.
    if (!*row) continue;
    if (auto done = visit(id, **row); !done) return done;
  }
  return {};
}

// The texts of the array `key` of a run group, each once in byte order; absent unless an array.
std::optional<terms::TextSet> text_set(const json& group, std::string_view key) {
  const auto found = group.find(key);
  if (found == group.end() || !found->is_array()) return std::nullopt;
  return terms::read_string_set(*found);
}

std::expected<std::vector<IssuedRun>, PeriodsError> load_runs(store::WorkspaceDb& db) {
  std::vector<IssuedRun> runs;
  auto read = for_each_row(db, "statement_run",
                           [&](const std::string& id, const store::RowView& row) -> std::expected<void, PeriodsError> {
                             // The frozen test comes before the parse, so an unfrozen row that
                             // does not read cannot stop the load, while a frozen one does.
                             if (!row.frozen) return {};
                             auto run = periods::read_stored_run(id, row.groups);
                             if (!run) return std::unexpected(std::move(run.error()));
                             runs.push_back({id, run->period, text_set(run->group, "reports"),
                                             text_set(run->group, "income")});
                             return {};
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  // This order matters to `period_of_month`, which takes the first run containing a month: with
  // January to June and April to June both issued, May belongs to January to June.
  std::ranges::sort(runs, [](const IssuedRun& a, const IssuedRun& b) {
    return std::tie(a.period.from, a.period.to, a.id) < std::tie(b.period.from, b.period.to, b.id);
  });
  return runs;
}

// The "through" month of an imported statement's closing, when the row is one and it reads.
std::optional<YearMonthParts> imported_through(const store::RowView& row) {
  // A row whose imported state cannot be determined counts as not imported. Unlike an unreadable
  // run, such a row or an unreadable closing is passed over without an error.
  if (!row.frozen || !periods::statement_row_imported(row).value_or(false)) return std::nullopt;
  const json& group = row.groups.at("statement");
  const auto closing = group.find("closing");
  if (closing == group.end()) return std::nullopt;
  auto read = terms::read_closing(*closing);
  if (!read) return std::nullopt;
  return read->through;
}

std::expected<std::optional<YearMonthParts>, PeriodsError> load_imported_closing(store::WorkspaceDb& db) {
  std::optional<YearMonthParts> latest;
  auto read = for_each_row(db, "statement", [&](const std::string&, const store::RowView& row) {
    const auto through = imported_through(row);
    if (through && (!latest || *through > *latest)) latest = through;
    return std::expected<void, PeriodsError>{};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return latest;
}

std::expected<std::uint32_t, PeriodsError> load_period_length(store::WorkspaceDb& db) {
  auto setting = periods::read_setting(db, "statements.period");
  if (!setting) return std::unexpected(PeriodsError::from_store(std::move(setting.error())));
  if (!*setting) return kDefaultPeriodLength;
  const json& value = **setting;
  if (!value.is_number_unsigned()) return kDefaultPeriodLength;  // negative, a fraction or no number
  const auto length = value.get<std::uint64_t>();
  // The bound is checked on the unsigned value before it is cast. A setting of 6 is kept; 4 or 13
  // gives the default.
  return length <= 12 && is_period_length(static_cast<std::int64_t>(length)) ? static_cast<std::uint32_t>(length)
                                                                             : kDefaultPeriodLength;
}

// Guards the arithmetic in `period_of_month` against a history holding some other length; 0 would
// make its `index % length` a division by zero.
std::uint32_t usable_length(std::uint32_t length) { return is_period_length(length) ? length : kDefaultPeriodLength; }

}  // namespace

std::expected<StatementHistory, PeriodsError> load_statement_history(store::WorkspaceDb& db) {
  StatementHistory history;
  auto runs = load_runs(db);
  if (!runs) return std::unexpected(std::move(runs.error()));
  history.runs = std::move(*runs);
  auto imported = load_imported_closing(db);
  if (!imported) return std::unexpected(std::move(imported.error()));
  history.imported_closing = *imported;
  auto length = load_period_length(db);
  if (!length) return std::unexpected(std::move(length.error()));
  history.period_length = *length;
  return history;
}

// Each accepted length divides 12, so blocks counted from January fill a calendar year exactly and
// none crosses into the next. 2 and 4 would divide it too but are refused.
bool is_period_length(std::int64_t length) { return length == 1 || length == 3 || length == 6 || length == 12; }

std::optional<YearMonthParts> last_issued_month(const StatementHistory& history) {
  std::optional<YearMonthParts> closed;
  // All runs are scanned because they are sorted by start, not end: after January to December, a
  // run of April to June comes last, yet December is the closed month.
  for (const IssuedRun& run : history.runs) {
    if (!closed || run.period.to > *closed) closed = run.period.to;
  }
  if (history.imported_closing && (!closed || *history.imported_closing > *closed)) closed = history.imported_closing;
  return closed;
}

bool is_issued_period(const StatementHistory& history, const Period& period) {
  // The whole period must match: April to June is not issued when only January to June was.
  return std::ranges::any_of(history.runs, [&](const IssuedRun& run) { return run.period == period; });
}

std::optional<Period> period_of_month(const StatementHistory& history, YearMonthParts start) {
  for (const IssuedRun& run : history.runs) {
    if (run.period.contains(start)) return run.period;
  }
  const int length = static_cast<int>(usable_length(history.period_length));
  // Month 0 is taken as January and a month above 12 as December, which keeps the block inside the
  // year.
  const int index = start.month == 0 ? 0 : std::min<int>(start.month, 12) - 1;
  // With length 3, May has index 4 and 4 % 3 is 1, so the block begins at index 3 and runs from
  // April to June.
  const int block = index - index % length;
  const YearMonthParts block_start{start.year, static_cast<std::uint8_t>(block + 1)};
  const YearMonthParts block_end{start.year, static_cast<std::uint8_t>(std::min(block + length, 12))};
  const auto closed = last_issued_month(history);
  if (!closed) return Period{block_start, block_end};
  // A month that no run covers but that is not after the closed month lies in a gap, for which no
  // new period is offered.
  if (start <= *closed) return std::nullopt;
  // start lies after the closed month, so the month after it exists.
  const YearMonthParts after = *base::next_month(*closed);
  // The block loses its closed months: with April closed and length 3, May gives May to June
  // instead of April to June.
  return Period{std::max(block_start, after), block_end};
}

std::optional<Period> current_period(const StatementHistory& history, std::span<const MonthRange> spans) {
  const auto closed = last_issued_month(history);
  if (!closed) {
    if (spans.empty()) return std::nullopt;
    YearMonthParts earliest = spans.front().first;
    for (const MonthRange& span : spans) earliest = std::min(earliest, span.first);
    return period_of_month(history, earliest);
  }
  const bool reaches_past = std::ranges::any_of(spans, [&](const MonthRange& span) { return span.last > *closed; });
  if (reaches_past) {
    // The period follows the closed month, not the month the reports reach: with March closed,
    // length 3 and a report for August, the answer is April to June, so no period is skipped.
    const auto after = base::next_month(*closed);
    return after ? period_of_month(history, *after) : std::nullopt;
  }
  // Only an imported closing closed the months here, so there is no issued run to fall back on.
  if (history.runs.empty()) return std::nullopt;
  const IssuedRun* last = &history.runs.front();
  for (const IssuedRun& run : history.runs) {
    // The latest end wins, then the latest start: of January to June and April to June, the second
    // is chosen.
    if (std::tie(run.period.to, run.period.from) >= std::tie(last->period.to, last->period.from)) last = &run;
  }
  return last->period;
}

}  // namespace tallyhand::statement_run

namespace tallyhand::statement_run {

std::vector<MonthRange> report_month_ranges(std::span<const LoadedReport> reports) {
  std::vector<MonthRange> ranges;
  for (const LoadedReport& report : reports) {
    // A report lacking either month adds no range, so positions here need not match those in
    // `reports`, and `current_period` does not take such a report into account.
    if (report.first_month && report.last_month) ranges.push_back({*report.first_month, *report.last_month});
  }
  return ranges;
}

json period_text_json(const Period& period) { return {{"from", period.from.to_text()}, {"to", period.to.to_text()}}; }

// The close is keyed "unrecoupedClose" here, unlike the snapshot's "unrecouped_close", so the
// snapshot readers would take it for absent and return zero.
json figures_cents_json(const FiveFigures& figures) {
  return {{"carried", terms::cents_or_zero(figures.carried)},
          {"due", terms::cents_or_zero(figures.due)},
          {"earned", terms::cents_or_zero(figures.earned)},
          {"recouped", terms::cents_or_zero(figures.recouped)},
          {"unrecoupedClose", terms::cents_or_zero(figures.unrecouped_close)}};
}

}  // namespace tallyhand::statement_run
