/*
 * Carries the desk operations: reminders, label settings, mailboxes, the statement archive and
 * account views, exchange rates, period length and key dates. Each reads its input if it takes
 * any, calls a service on the context's database and returns the service's JSON or a small answer
 * built from its result. The writes run their service through with_authoring, which supplies the
 * identity, the author and the time. Most failures leave as periods errors; accepting a key date
 * can also be refused, which from_key_date keeps apart.
 */
#include "tools/desk_ops.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "corrections/run_recompute.hpp"
#include "pulse/key_date_reminders.hpp"
#include "desk/account_statement.hpp"
#include "desk/exchange_rates.hpp"
#include "desk/key_dates.hpp"
#include "desk/label_settings_view.hpp"
#include "desk/mailboxes.hpp"
#include "desk/settings_changes.hpp"
#include "desk/statement_files.hpp"
#include "terms/values.hpp"
#include "tools/input.hpp"
#include "tools/settings.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

store::WorkspaceDb& db_of(ToolContext& context) { return context.database; }

// A record of one required text field.
ReadResult<std::string> read_one_text(std::string_view record, const json& value, std::string_view field) {
  // `field` serves both as the key looked up and as the name given to read_text, so the two cannot
  // differ.
  std::string text;
  auto read = read_record(record, value, {{field, Presence::required, into(text, read_text, field)}});
  return finish(std::move(read), std::move(text));
}

// All three may be absent as far as the reader is concerned; that an account or a statement is
// needed is decided later, in statements_account.
struct AccountInput {
  std::optional<std::string> currency;
  std::optional<std::string> account;
  std::optional<std::string> statement;
};

ReadResult<AccountInput> read_account_input(const json& value) {
  AccountInput in;
  auto read = read_record("AccountInput", value,
                          {{"currency", Presence::optional, into(in.currency, read_text, "currency")},
                           {"account", Presence::optional, into(in.account, read_text, "account")},
                           {"statement", Presence::optional, into(in.statement, read_text, "statement")}});
  return finish(std::move(read), std::move(in));
}

// All four are kept as texts; rates_set turns the currency and the two months into typed values,
// and the rate goes on to the service as text.
struct RateInput {
  std::string currency;
  std::string rate;
  std::string from;
  std::string to;
};

ReadResult<RateInput> read_rate_input(const json& value) {
  RateInput in;
  auto read = read_record("RateInput", value,
                          {{"currency", Presence::required, into(in.currency, read_text, "currency")},
                           {"rate", Presence::required, into(in.rate, read_text, "rate")},
                           {"from", Presence::required, into(in.from, read_text, "from")},
                           {"to", Presence::required, into(in.to, read_text, "to")}});
  return finish(std::move(read), std::move(in));
}

// Only the type and the 32-bit range are settled by the reading. Which lengths are allowed is not
// decided here, so a number such as 5000 is passed on to set_period_length.
ReadResult<std::uint32_t> read_length_input(const json& value) {
  std::uint32_t months = 0;
  auto read = read_record("LengthInput", value, {{"months", Presence::required, into(months, read_u32, "months")}});
  return finish(std::move(read), months);
}

ToolError from_key_date(desk::KeyDateError error) {
  // The error holds either a refusal or a failure. The refusal is tested first, because the line
  // below dereferences the failure and relies on it being there.
  if (const auto refusal = error.refusal()) return ToolError::key_date(*refusal);
  return ToolError::from_periods(*error.failure());
}

// Runs a write service with the acting user and the call's time.
template <class Service>
auto with_authoring(ToolContext& context, const HumanApproval& approval, Service&& service) {
  // The author lives in this frame, so it lasts exactly as long as the service call. A service
  // must not return anything that refers to the Authoring it was given.
  const store::OpAuthor author = author_of(approval);
  return service(periods::Authoring{context.identity, author, context.now_ms});
}

}  // namespace

Answer agenda_due(ToolContext& context, const json& input) {
  auto today = or_bad_input(read_one_text("DueInput", input, "today"));
  if (!today) return std::unexpected(std::move(today.error()));
  auto reminders = pulse::key_date_reminders(db_of(context), *today);
  if (!reminders) return std::unexpected(ToolError::from_periods(std::move(reminders.error())));
  // Starts as an array and not as null, so a day without reminders answers [].
  json answer = json::array();
  for (const pulse::Reminder& reminder : *reminders) answer.push_back(reminder.to_json());
  return answer;
}

Answer settings_label(ToolContext& context, const json&) {
  auto view = desk::label_settings_view(db_of(context));
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

// The month is passed as text; it is not parsed before the service sees it.
Answer mailboxes_view(ToolContext& context, const json& input) {
  auto month = or_bad_input(read_one_text("MailboxesInput", input, "month"));
  if (!month) return std::unexpected(std::move(month.error()));
  auto view = desk::mailboxes_view(db_of(context), *month);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer statements_archive(ToolContext& context, const json&) {
  auto view = desk::statements_archive_view(db_of(context));
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

// The currency is checked on every call, also when a statement is named; a named statement
// wins over an account.
Answer statements_account(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_account_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  // The currency is optional in the input, so operation_currency gets the database as well as the
  // given value. The result is used only by the account view; a named statement is shown without
  // it.
  auto currency = operation_currency(db_of(context), in->currency);
  if (!currency) return std::unexpected(std::move(currency.error()));
  // The null is a placeholder that lets both branches assign to one variable. It cannot be
  // returned, because the branch without a statement or an account leaves with an error.
  std::expected<json, periods::PeriodsError> view = json(nullptr);
  const statement_run::RecomputeOutcome recompute = corrections::issued_outcome(db_of(context), context.blobs);
  if (in->statement) {
    view = desk::issued_statement_view(db_of(context), context.blobs, *in->statement, recompute);
  } else if (in->account) {
    view = desk::account_statement_view(db_of(context), context.blobs, *currency, *in->account, recompute);
  } else {
    return std::unexpected(ToolError::bad_input("an account or a statement"));
  }
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer label_currency_write(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto code = or_bad_input(read_one_text("CurrencyInput", input, "currency"));
  if (!code) return std::unexpected(std::move(code.error()));
  // The lambda captures by reference, which holds because with_authoring runs it before returning.
  auto set = with_authoring(context, approval, [&](const periods::Authoring& authoring) {
    return desk::set_label_currency(db_of(context), authoring, *code);
  });
  if (!set) return std::unexpected(ToolError::from_periods(std::move(set.error())));
  // Answers with the currency the service returned, not with the text that was sent.
  return json{{"currency", std::move(*set)}};
}

Answer statements_period_length(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto months = or_bad_input(read_length_input(input));
  if (!months) return std::unexpected(std::move(months.error()));
  auto set = with_authoring(context, approval, [&](const periods::Authoring& authoring) {
    return desk::set_period_length(db_of(context), authoring, *months);
  });
  if (!set) return std::unexpected(ToolError::from_periods(std::move(set.error())));
  return set->to_json();
}

Answer rates_set(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_rate_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  // The checks run in the order currency, "from", "to", and the first failure is the answer. The
  // rate text and the order of the two months are not examined here.
  auto currency = check_input_currency(in->currency);
  if (!currency) return std::unexpected(std::move(currency.error()));
  auto from = parse_month(in->from);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = parse_month(in->to);
  if (!to) return std::unexpected(std::move(to.error()));
  // Three capitals always make a currency code.
  const desk::RateRequest request{*terms::currency_code_from_str(*currency), std::move(in->rate), *from, *to};
  auto row = with_authoring(context, approval, [&](const periods::Authoring& authoring) {
    return desk::set_fx_rate(db_of(context), authoring, request);
  });
  if (!row) return std::unexpected(ToolError::from_periods(std::move(row.error())));
  return json{{"row", std::move(*row)}};
}

Answer key_dates_accept(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto id = or_bad_input(read_one_text("AcceptInput", input, "id"));
  if (!id) return std::unexpected(std::move(id.error()));
  auto row = with_authoring(context, approval, [&](const periods::Authoring& authoring) {
    return desk::add_key_date_from_suggestion(db_of(context), authoring, *id);
  });
  // Uses from_key_date because this service can refuse a suggestion as well as fail; the other
  // writes here only convert a periods error.
  if (!row) return std::unexpected(from_key_date(std::move(row.error())));
  return json{{"row", std::move(*row)}};
}

Answer key_dates_done(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto row = or_bad_input(read_one_text("DoneInput", input, "row"));
  if (!row) return std::unexpected(std::move(row.error()));
  auto existed = with_authoring(context, approval, [&](const periods::Authoring& authoring) {
    return desk::accept_key_date(db_of(context), authoring, *row);
  });
  if (!existed) return std::unexpected(ToolError::from_periods(std::move(existed.error())));
  // The service succeeds with false when there was no such row, and that must be turned into
  // not_found here, or the caller would be told that an unknown row was done.
  if (!*existed) return std::unexpected(ToolError::not_found());
  // The row's text is moved only now, after the lambda that refers to it has run.
  return json{{"row", std::move(*row)}};
}

}  // namespace tallyhand::tools
