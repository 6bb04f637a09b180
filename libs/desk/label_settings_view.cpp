/*
 * Builds the one JSON answer of the label settings page, and lends its smaller pieces to callers
 * that need the same rules. The view loads the statement history and the report spans, derives the
 * current and the next periods from them, then reads the currency holds and the settings. The
 * answer object is put together only after the last read has succeeded, so a failure on the way
 * returns that error and no partial object. Periods are worked out from the history passed in,
 * which is copied, not changed, when another length is tried.
 */
#include "desk/label_settings_view.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "periods/label_settings.hpp"
#include "periods/settings.hpp"
#include "store/read.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using base::Period;
using base::YearMonthParts;
using periods::PeriodsError;

// Lists the ids without reading the rows, which is enough where being live is the whole test;
// statements also have to be frozen and go through count_frozen_statements.
std::expected<std::uint64_t, PeriodsError> count_live(store::WorkspaceDb& db, std::string_view table) {
  auto ids = store::list_row_ids(db, table);
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  return static_cast<std::uint64_t>(ids->size());
}

// The month on which the next period begins: the month after the closed one, or, with nothing
// closed, the earliest first month of the reports.
std::optional<YearMonthParts> next_start(const StatementHistory& history, std::span<const ReportSpan> spans) {
  // A closed month outranks the reports: with 2026-03 closed the answer is 2026-04, even if a
  // report begins in January.
  if (const auto closed = closed_through(history)) return base::next_month(*closed);
  if (spans.empty()) return std::nullopt;
  // The search is seeded from the first span, so the empty check above has to come before it:
  // front() of an empty span is undefined.
  YearMonthParts earliest = spans.front().first;
  for (const ReportSpan& span : spans) earliest = std::min(earliest, span.first);
  return earliest;
}

// The next period under each length, keyed "1", "3", "6", "12"; null when none has one.
json next_by_length(const StatementHistory& history, std::span<const ReportSpan> spans) {
  json entries = json::object();
  for (const std::uint32_t length : {1u, 3u, 6u, 12u}) {
    const StatementHistory under = history_with_length(history, length);
    const auto start = next_start(under, spans);
    if (!start) continue;
    const auto period = period_from_start(under, *start);
    // A length that yields no period is left out of the object, and the other lengths still get
    // their entries.
    if (!period) continue;
    json entry = period_answer(*period);
    // Judged against the length being tried, not the one in the history. A period from April is
    // not transitional under 1 or 3, but is under 6 and 12, whose blocks begin in January.
    entry["transitional"] = is_transitional(period->from.month, length);
    entry["endsOn"] = last_day_text(period->to);
    entries[std::to_string(length)] = std::move(entry);
  }
  return entries.empty() ? json(nullptr) : entries;
}

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

json accounting_currencies() {
  json list = json::array();
  for (const std::string_view code : kAccountingCurrencies) list.push_back(std::string(code));
  return list;
}

bool is_accounting_currency(std::string_view code) {
  return std::ranges::find(kAccountingCurrencies, code) != kAccountingCurrencies.end();
}

bool CurrencyHolds::locked() const {
  return contracts != 0 || ledger != 0 || income != 0 || rates != 0 || statements != 0 || reconciliations != 0;
}

json CurrencyHolds::to_json() const {
  return json{{"contracts", contracts}, {"ledger", ledger},         {"income", income},
              {"rates", rates},         {"statements", statements}, {"reconciliations", reconciliations}};
}

std::expected<std::uint64_t, PeriodsError> count_frozen_statements(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "statement");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  std::uint64_t count = 0;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "statement", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    // A listed id whose row reads back as nothing is passed over, not treated as a failure; the
    // test must also come before the row is dereferenced.
    if (*row && (*row)->frozen) ++count;
  }
  return count;
}

std::expected<CurrencyHolds, PeriodsError> currency_holds(store::WorkspaceDb& db) {
  CurrencyHolds holds;
  // Each table name is paired with the address of the field it fills, so a wrong pairing would
  // compile and report the count under another kind.
  for (const auto& [table, count] :
       {std::pair{"deal_version", &holds.contracts}, std::pair{"ledger_entry", &holds.ledger},
        std::pair{"income_entry", &holds.income}, std::pair{"fx_rate", &holds.rates}}) {
    auto counted = count_live(db, table);
    if (!counted) return std::unexpected(std::move(counted.error()));
    *count = *counted;
  }
  // Counted apart from the loop because a statement that is not frozen does not hold the currency.
  auto statements = count_frozen_statements(db);
  if (!statements) return std::unexpected(std::move(statements.error()));
  holds.statements = *statements;
  auto reconciliations = count_live(db, "reconciliation");
  if (!reconciliations) return std::unexpected(std::move(reconciliations.error()));
  holds.reconciliations = *reconciliations;
  return holds;
}

bool is_transitional(std::uint8_t month, std::uint32_t length) {
  // The fallback also keeps a length of 0 away from the modulo below, where it would divide by
  // zero.
  const int months = is_period_length(length) ? static_cast<int>(length) : static_cast<int>(kDefaultPeriodLength);
  const int index = month == 0 ? 0 : std::min<int>(month, 12) - 1;
  // Rounds down to the first month of the block and compares. May under 3: index 4, less 1, plus 1
  // gives 4, which is not 5, so it is transitional; April gives 4 and is not.
  return index - index % months + 1 != month;
}

json period_answer(const Period& period) { return json{{"from", period.from.to_text()}, {"to", period.to.to_text()}}; }

json current_period_answer(const Period& period, bool issued) {
  json answer = period_answer(period);
  answer["issued"] = issued;
  answer["endsOn"] = last_day_text(period.to);
  return answer;
}

std::string last_day_text(YearMonthParts month) {
  // The year matters for February: 2024-02 ends on 2024-02-29, 2026-02 on 2026-02-28.
  const base::Date last{month.year, month.month,
                        static_cast<std::uint8_t>(base::days_in_month(month.year, month.month))};
  return last.to_text();
}

StatementHistory history_with_length(const StatementHistory& history, std::uint32_t length) {
  StatementHistory copy = history;
  copy.period_length = length;
  return copy;
}

std::expected<std::optional<std::string>, PeriodsError> setting_text(store::WorkspaceDb& db, std::string_view key) {
  auto value = periods::read_setting(db, key);
  if (!value) return std::unexpected(PeriodsError::from_store(std::move(value.error())));
  // An absent value and one of another JSON kind both give an empty optional, so only a failed
  // read is an error. The kind is tested first because get<std::string>() throws on a value that
  // is not a text.
  if (!*value || !(*value)->is_string()) return std::optional<std::string>();
  return std::optional<std::string>((*value)->get<std::string>());
}

std::expected<json, PeriodsError> label_settings_view(store::WorkspaceDb& db) {
  auto history = load_statement_history(db);
  if (!history) return std::unexpected(std::move(history.error()));
  auto spans = statement_run::report_spans(db);
  if (!spans) return std::unexpected(PeriodsError::from_store(std::move(spans.error())));
  auto holds = currency_holds(db);
  if (!holds) return std::unexpected(std::move(holds.error()));
  const auto current = current_period(*history, *spans);
  // The presence test must stay first, since the call dereferences `current`; without a current
  // period `issued` is false.
  const bool issued = current && is_issued_period(*history, *current);
  json next = next_by_length(*history, *spans);

  auto name = setting_text(db, "label.name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto country = setting_text(db, "label.country");
  if (!country) return std::unexpected(std::move(country.error()));
  auto currency = periods::label_currency(db);
  if (!currency) return std::unexpected(std::move(currency.error()));
  auto next_due = setting_text(db, "statements.next_due");
  if (!next_due) return std::unexpected(std::move(next_due.error()));
  auto needs = periods::workspace_needs(db);
  if (!needs) return std::unexpected(PeriodsError::from_store(std::move(needs.error())));

  const auto closed = closed_through(*history);
  json answer = json::object();
  // A missing name becomes an empty text, while a missing country or due date becomes null.
  answer["name"] = name->value_or(std::string());
  answer["country"] = text_or_null(*country);
  answer["currency"] = *currency;
  answer["currencies"] = accounting_currencies();
  answer["currencyLocked"] = holds->locked();
  answer["holds"] = holds->to_json();
  answer["periodMonths"] = history->period_length;
  answer["current"] = current ? current_period_answer(*current, issued) : json(nullptr);
  // An issued current period is answered as not transitional, whatever month it begins in.
  answer["transitional"] = current && !issued && is_transitional(current->from.month, history->period_length);
  answer["closedThrough"] = closed ? json(closed->to_text()) : json(nullptr);
  answer["nextByLength"] = std::move(next);
  answer["nextDue"] = text_or_null(*next_due);
  // A workspace exactly at the supported level needs no update; only a higher one does.
  answer["needsUpdate"] = *needs > periods::kSupportedLevel;
  return answer;
}

}  // namespace tallyhand::desk
