/*
 * Builds two ordered lists of month windows, one from the rates recorded for issued runs and one
 * from the rate rows of the store, and answers a rate by scanning them in that order. Each row is
 * checked once while loading, so a lookup only compares currency and month. The first matching
 * window wins, which makes insertion order the precedence.
 */
#include "statement_run/label_rates.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "periods/carried.hpp"
#include "periods/run_checks.hpp"
#include "store/read.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;

const std::string* text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The months of a rate row: "period_from" to "period_to", or six months without the latter.
std::optional<base::Period> rate_months(const json& rate) {
  const std::string* from_text = text_member(rate, "period_from");
  if (from_text == nullptr) return std::nullopt;
  auto from = base::YearMonthParts::from_text(*from_text);
  if (!from) return std::nullopt;
  // The six-month end stands only when no text "period_to" is there; one that is present but does
  // not parse rejects the row instead of falling back to this end.
  base::YearMonthParts to = periods::six_month_end(*from);
  if (const std::string* to_text = text_member(rate, "period_to")) {
    auto read = base::YearMonthParts::from_text(*to_text);
    if (!read) return std::nullopt;
    to = *read;
  }
  auto months = base::Period::make(*from, to);
  if (!months) return std::nullopt;
  return *months;
}

}  // namespace

std::expected<LabelRates, periods::PeriodsError> LabelRates::load(store::WorkspaceDb& db,
                                                                  const periods::StatementHistory& history,
                                                                  std::string_view label_currency) {
  LabelRates rates;
  rates.label_ = std::string(label_currency);
  for (const auto& [id, run] : history.runs) {
    // Each rate gets the run's whole period as its window. A currency the run recorded no rate for
    // gets no window here, so its months can still be answered by the entered rows.
    for (const auto& [currency, rate] : periods::previous_fx_rates(history, id)) {
      rates.issued_.push_back({run.period, currency, rate});
    }
  }
  auto ids = store::list_row_ids(db, "fx_rate");
  if (!ids) return std::unexpected(periods::PeriodsError::from_store(std::move(ids.error())));
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "fx_rate", id);
    if (!row) return std::unexpected(periods::PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    const auto group = (*row)->groups.find("rate");
    if (group == (*row)->groups.end()) continue;
    const json& rate = group->second;
    const std::string* currency = text_member(rate, "currency");
    const std::string* to = text_member(rate, "to");
    const std::string* value = text_member(rate, "rate");
    // A "to" that is not a JSON string reads as null, like a missing one, and so counts as the
    // label's currency.
    if (currency == nullptr || value == nullptr || (to != nullptr && *to != label_currency)) continue;
    const auto months = rate_months(rate);
    const auto parsed = base::Decimal::parse(*value);
    // Dropping these here means every entered rate that `rate` returns is above zero.
    if (!months || !parsed || parsed->is_zero() || parsed->is_negative()) continue;
    rates.entered_.push_back({*months, *currency, *parsed});
  }
  return rates;
}

std::optional<base::Decimal> LabelRates::rate(std::string_view currency, const base::YearMonthParts& month) const {
  if (currency == label_) return std::nullopt;
  for (const std::vector<Window>* windows : {&issued_, &entered_}) {
    const auto found = std::ranges::find_if(
        *windows, [&](const Window& window) { return window.currency == currency && window.months.contains(month); });
    if (found != windows->end()) return found->rate;
  }
  return std::nullopt;
}

std::optional<base::Decimal> LabelRates::convert(const base::Decimal& amount, std::string_view currency,
                                                 const base::YearMonthParts& month) const {
  // Must come before the lookup: `rate` answers nothing for the label's own currency, which would
  // make the amount look unconvertible. Otherwise 10.00 at a rate of 0.9 gives 9.
  if (currency == label_) return amount;
  const auto found = rate(currency, month);
  if (!found) return std::nullopt;
  auto converted = amount.mul(*found);
  if (!converted) return std::nullopt;
  return *converted;
}

}  // namespace tallyhand::statement_run
