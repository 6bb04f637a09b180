/*
 * Gathers the dashboard figures for one month and puts them into one JSON object. pulse_view
 * drives the work: the month of `today` gives a start time, filed_since walks the import actions
 * from then on and fills a Filed, and received_in_other_currencies takes that Filed to convert the
 * lines in other currencies, so it has to run second. Amounts stay Decimals until the JSON is
 * built, where each is rounded to cents. A store failure ends the call, while a report whose lines
 * do not load still counts, with its foreign totals left unconverted.
 */
#include "pulse/pulse.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/day_text.hpp"
#include "base/decimal.hpp"
#include "lines/report_lines.hpp"
#include "periods/history.hpp"
#include "periods/settings.hpp"
#include "pulse/key_date_reminders.hpp"
#include "pulse/month_text.hpp"
#include "pulse/requests.hpp"
#include "statement_run/label_rates.hpp"
#include "statement_run/loaded_reports.hpp"
#include "store/read.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::pulse {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// Scales the day number from base::parse_iso_date to the milliseconds in which the history stamps
// its actions.
constexpr std::int64_t kMsPerDay = 86'400'000;

// Running totals of filed_since. `foreign` counts totals, not reports: a report with net totals in
// two other currencies adds 2 to `foreign` but one entry to `foreign_imports`.
struct Filed {
  std::int64_t reports = 0;
  base::Decimal money;
  std::int64_t foreign = 0;
  std::vector<json> foreign_imports;  // the "import" groups of the counted reports with another currency
};

// What came in in one other currency, before its sums are rounded once.
struct Received {
  // Each amount added here is also added to either `converted_from` or `unconverted`, so those two
  // make up `amount` as long as no addition fails.
  base::Decimal amount;           // all of it, in its own currency
  base::Decimal converted_from;   // the part with a rate, in its own currency
  base::Decimal converted;        // that part in the label's currency
  std::set<base::Decimal> rates;
  base::Decimal unconverted;  // the part without a rate, in its own currency
};

// When the addition has no result, the sum keeps its former value and the call goes on.
void add_to(base::Decimal& sum, const base::Decimal& amount) {
  if (auto added = sum.add(amount)) sum = *added;
}

// Looks at the currency codes alone, so a total whose value is not a text still makes the report
// foreign, just as add_net_totals counts it in `foreign`.
bool has_other_currency(const json& import, std::string_view currency) {
  if (!import.is_object()) return false;
  const auto totals = import.find("net_total");
  if (totals == import.end() || !totals->is_object()) return false;
  for (const auto& [code, value] : totals->items()) {
    if (code != currency) return true;
  }
  return false;
}

// A report whose lines do not read: its net totals in other currencies, none converted.
void add_unconverted_totals(const json& import, std::string_view currency, std::map<std::string, Received>& received) {
  // at() finds its key because the imports passed in come from `foreign_imports`, which holds only
  // those that has_other_currency accepted; another caller would have to check that first.
  for (const auto& [code, value] : import.at("net_total").items()) {
    if (code == currency || !value.is_string()) continue;
    const auto amount = base::Decimal::parse(value.get_ref<const std::string&>());
    if (!amount) continue;
    add_to(received[code].amount, *amount);
    add_to(received[code].unconverted, *amount);
  }
}

// The lines in another currency of the reports counted, converted at the rates the label entered
// for their months of sale (or those an issued run recorded), by currency in code order.
std::expected<std::map<std::string, Received>, PeriodsError> received_in_other_currencies(
    store::WorkspaceDb& db, const store::BlobStore& blobs, const Filed& filed, std::string_view currency) {
  std::map<std::string, Received> received;
  // With nothing to convert, the history and the rates are not loaded, so a failure in either
  // cannot end the call.
  if (filed.foreign_imports.empty()) return received;
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  auto rates = statement_run::LabelRates::load(db, *history, currency);
  if (!rates) return std::unexpected(std::move(rates.error()));
  for (const json& import : filed.foreign_imports) {
    auto lines = lines::load_shared_import_lines(blobs, import);
    // A load failure here does not end the call. The report's stored net totals stand in for its
    // lines, and since they carry no month of sale to look up a rate by, they go in as
    // unconverted.
    if (!lines) {
      add_unconverted_totals(import, currency, received);
      continue;
    }
    for (const reports::Line& line : **lines) {
      const std::string_view code = line.currency.view();
      if (code == currency) continue;
      // Creates the currency's entry on its first line, even when that line's net is zero; the
      // erase after the loop removes entries that come to nothing.
      Received& sums = received[std::string(code)];
      add_to(sums.amount, line.net);
      const auto rate = rates->rate(code, line.sale_month);
      std::optional<base::Decimal> converted;
      if (rate) {
        if (auto product = line.net.mul(*rate)) converted = *product;
      }
      // Covers both a month of sale without a rate and a product that cannot be computed. Either
      // way the line stays in its own currency and its rate is not listed as used.
      if (!converted) {
        add_to(sums.unconverted, line.net);
        continue;
      }
      add_to(sums.converted_from, line.net);
      add_to(sums.converted, *converted);
      // The set keeps a rate once however many lines use it, and holds the rates in ascending
      // order for received_json.
      sums.rates.insert(*rate);
    }
  }
  // Lines of 50 and -50 in one currency cancel out, and that currency is then not listed.
  std::erase_if(received, [](const auto& entry) { return entry.second.amount.is_zero(); });
  return received;
}

json received_json(const std::map<std::string, Received>& received) {
  json out = json::array();
  for (const auto& [code, sums] : received) {
    json rates = json::array();
    for (const base::Decimal& rate : sums.rates) rates.push_back(rate.to_string());
    out.push_back(json{{"currency", code},
                       {"amount", terms::cents_or_zero(sums.amount)},
                       {"convertedFrom", terms::cents_or_zero(sums.converted_from)},
                       {"converted", terms::cents_or_zero(sums.converted)},
                       {"rates", std::move(rates)},
                       {"unconverted", terms::cents_or_zero(sums.unconverted)}});
  }
  return out;
}

// Splits one report's totals: those in the label's currency are summed into `money`, the others
// are only counted, since their amounts are worked out from the lines later. A label total that is
// not a text or does not parse is passed over.
void add_net_totals(const json& import, std::string_view currency, Filed& filed) {
  if (!import.is_object()) return;
  const auto totals = import.find("net_total");
  if (totals == import.end() || !totals->is_object()) return;
  for (const auto& [code, value] : totals->items()) {
    if (code != currency) {
      ++filed.foreign;
      continue;
    }
    if (!value.is_string()) continue;
    const auto amount = base::Decimal::parse(value.get_ref<const std::string&>());
    if (!amount) continue;
    if (auto sum = filed.money.add(*amount)) filed.money = *sum;
  }
}

// The reports imported from `since_ms` on.
std::expected<Filed, PeriodsError> filed_since(store::WorkspaceDb& db, std::int64_t since_ms,
                                               std::string_view currency) {
  // Asks for as many actions as the count type can hold, so that no limit cuts the history short.
  auto ops = store::read_authored_ops(db, std::nullopt, std::numeric_limits<std::size_t>::max());
  if (!ops) return std::unexpected(PeriodsError::from_store(std::move(ops.error())));
  Filed filed;
  for (const store::HistoryEntry& op : *ops) {
    if (op.action != "report.import") continue;
    // The sign test has to come first: a negative start cast to unsigned would become a huge
    // number and shut out every import. A start of zero or less therefore lets all of them
    // through.
    if (since_ms > 0 && op.time_ms < static_cast<std::uint64_t>(since_ms)) continue;
    for (const store::RowRef& ref : op.rows) {
      if (ref.table != "report") continue;
      auto row = store::read_row(db, "report", ref.row_id);
      if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
      if (!*row) continue;
      const auto import = (*row)->groups.find("import");
      if (import == (*row)->groups.end()) continue;
      auto retired = statement_run::report_retired(db, ref.row_id);
      if (!retired) return std::unexpected(PeriodsError::from_store(std::move(retired.error())));
      // Counting starts only below this point, so a report whose row is gone, that has no "import"
      // group or that was retired adds neither to the number of reports nor to the money.
      if (*retired) continue;
      ++filed.reports;
      if (has_other_currency(import->second, currency)) filed.foreign_imports.push_back(import->second);
      add_net_totals(import->second, currency, filed);
    }
  }
  return filed;
}

struct ReminderCounts {
  std::int64_t soon = 0;
  std::int64_t overdue = 0;
};

std::expected<ReminderCounts, PeriodsError> reminder_counts(store::WorkspaceDb& db, std::string_view today) {
  auto reminders = key_date_reminders(db, today);
  if (!reminders) return std::unexpected(std::move(reminders.error()));
  ReminderCounts counts;
  for (const Reminder& reminder : *reminders) {
    // The two counts overlap: a reminder with -3 days left raises both, one with 60 only `soon`,
    // and one with 61 neither.
    if (reminder.days_left < 61) ++counts.soon;
    if (reminder.days_left < 0) ++counts.overdue;
  }
  return counts;
}

}  // namespace

std::expected<json, PeriodsError> pulse_view(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                             std::string_view currency, std::string_view today,
                                             const DraftOutcome& draft) {
  const auto month = parse_month_text(today);
  if (!month) return json(nullptr);
  const std::string month_text = month->to_text();
  // The first of a readable month always reads as a day.
  const std::int64_t since_ms = base::parse_iso_date(month_text + "-01").value_or(0) * kMsPerDay;

  auto filed = filed_since(db, since_ms, currency);
  if (!filed) return std::unexpected(std::move(filed.error()));
  auto received = received_in_other_currencies(db, blobs, *filed, currency);
  if (!received) return std::unexpected(std::move(received.error()));
  base::Decimal money_in_total = filed->money;
  // Adds the unrounded sums. With 10.004 of label money and 5.004 converted, the total is 15.008,
  // or 1501 cents, where adding the rounded parts would give 1500.
  for (const auto& [code, sums] : *received) add_to(money_in_total, sums.converted);
  auto accounts = account_recoupment_json(db, blobs, currency, today, draft);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  auto requests = requests_view(db, today);
  if (!requests) return std::unexpected(std::move(requests.error()));
  auto reminders = reminder_counts(db, today);
  if (!reminders) return std::unexpected(std::move(reminders.error()));
  auto next_due = periods::read_setting(db, "statements.next_due");
  if (!next_due) return std::unexpected(PeriodsError::from_store(std::move(next_due.error())));

  json next_due_text = nullptr;
  json months_to_next_due = nullptr;
  // The text is passed on even when no month can be read from it; then only the number of months
  // stays null.
  if (*next_due && (*next_due)->is_string()) {
    next_due_text = **next_due;
    if (const auto due_month = parse_month_text((*next_due)->get_ref<const std::string&>())) {
      // Negative once the due month has passed: seen from 2024-05, a due month of 2024-07 gives 2
      // and one of 2024-04 gives -1.
      months_to_next_due = month_count(*due_month) - month_count(*month);
    }
  }
  const auto oldest = oldest_request_days(*requests);
  return json{{"month", month_text},
              {"reportsFiled", filed->reports},
              {"moneyIn", terms::cents_or_zero(filed->money)},
              {"foreignTotals", filed->foreign},
              {"moneyInTotal", terms::cents_or_zero(money_in_total)},
              {"received", received_json(*received)},
              {"closeToRecoup", recoupment_highlights(*accounts)},
              {"requestsWaiting", requests->size()},
              {"oldestRequestDay", oldest ? json(*oldest) : json(nullptr)},
              {"keyDatesSoon", reminders->soon},
              {"keyDatesOverdue", reminders->overdue},
              {"nextDue", std::move(next_due_text)},
              {"monthsToNextDue", std::move(months_to_next_due)}};
}

}  // namespace tallyhand::pulse
