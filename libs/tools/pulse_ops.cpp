/*
 * Answers the reads behind the month, recoupment, requests, portal and onboarding views by passing
 * input on to the pulse services. The month and recoupment reads go through with_today, which
 * reads the record, settles the currency in view_currency and then calls the service. The requests
 * read takes just a day, and the last two take no input. Failures of the services become
 * ToolErrors in with_today or answer_of.
 */
#include "tools/pulse_ops.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "periods/settings.hpp"
#include "pulse/onboarding.hpp"
#include "pulse/portal_view.hpp"
#include "pulse/pulse.hpp"
#include "pulse/recoupment.hpp"
#include "pulse/requests.hpp"
#include "tools/input.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

struct TodayInput {
  std::optional<std::string> currency;
  std::string today;
};

// The day is kept as plain text and is not checked as a date here; the service gets it as sent.
ReadResult<TodayInput> read_today_input(const json& value) {
  TodayInput in;
  auto read = read_record("TodayInput", value,
                          {{"currency", Presence::optional, into(in.currency, read_text, "currency")},
                           {"today", Presence::required, into(in.today, read_text, "today")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<std::string> read_day_input(const json& value) {
  std::string today;
  auto read = read_record("DayInput", value, {{"today", Presence::required, into(today, read_text, "today")}});
  return finish(std::move(read), std::move(today));
}

// The label's currency, after checking the one the page shows against it.
std::expected<std::string, ToolError> view_currency(ToolContext& context, const std::optional<std::string>& shown) {
  if (shown) {
    // The form is checked before the database is read, so a malformed currency is refused as bad
    // input and not reported as a changed one.
    auto checked = check_input_currency(*shown);
    if (!checked) return std::unexpected(std::move(checked.error()));
  }
  auto label = periods::label_currency(context.database);
  if (!label) return std::unexpected(ToolError::from_periods(std::move(label.error())));
  // A page that still shows EUR when the label's currency is USD is refused, and so does not get
  // USD amounts under an EUR heading.
  if (shown && *shown != *label) {
    return std::unexpected(
        ToolError::from_periods(periods::PeriodsError::settings_refused(periods::SettingsRefusal::currency_changed)));
  }
  return std::move(*label);
}

// Reads the input and calls `view` with the currency and the day.
template <class View>
Answer with_today(ToolContext& context, const json& input, View&& view) {
  auto in = or_bad_input(read_today_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto currency = view_currency(context, in->currency);
  if (!currency) return std::unexpected(std::move(currency.error()));
  auto answer = view(*currency, in->today);
  if (!answer) return std::unexpected(ToolError::from_periods(std::move(answer.error())));
  return std::move(*answer);
}

// Needs a T that nlohmann::json can be built from; the explicit json(...) makes that conversion
// before the value becomes an Answer.
template <class T>
Answer answer_of(std::expected<T, periods::PeriodsError> value) {
  if (!value) return std::unexpected(ToolError::from_periods(std::move(value.error())));
  return json(std::move(*value));
}

}  // namespace

Answer month_view(ToolContext& context, const json& input) {
  return with_today(context, input, [&](const std::string& currency, const std::string& today) {
    // The draft is prepared inside the callback, so no work goes into it when the record or the
    // currency is refused.
    return pulse::pulse_view(context.database, context.blobs, currency, today, pulse::preview_draft(context.database, context.blobs));
  });
}

Answer recoupment_view(ToolContext& context, const json& input) {
  return with_today(context, input, [&](const std::string& currency, const std::string& today) {
    return pulse::account_recoupment_json(context.database, context.blobs, currency, today, pulse::preview_draft(context.database, context.blobs));
  });
}

Answer requests_view(ToolContext& context, const json& input) {
  auto today = read_day_input(input);
  if (!today) return std::unexpected(bad_input(std::move(today.error())));
  return answer_of(pulse::requests_view(context.database, *today));
}

// The two reads without an input record never look at their input.
Answer portal_view(ToolContext& context, const json&) { return answer_of(pulse::portal_view(context.database)); }

Answer onboarding_status(ToolContext& context, const json&) {
  return answer_of(pulse::onboarding_status(context.database));
}

}  // namespace tallyhand::tools
