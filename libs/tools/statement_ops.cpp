#include "tools/statement_ops.hpp"

#include <memory>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "corrections/run_recompute.hpp"
#include "royalty/snapshot.hpp"
#include "statement_run/overview_cache.hpp"
#include "statement_run/run.hpp"
#include "tools/blockers.hpp"
#include "tools/input.hpp"
#include "tools/settings.hpp"

namespace tallyhand::tools {
namespace {

using json = nlohmann::json;

struct PeriodInput {
  std::string from;
  std::string to;
  std::optional<std::string> currency;
};

struct IssueInput {
  std::string from;
  std::string to;
  std::optional<std::string> currency;
  std::string language;
  DayParts issued_on;
  bool example = false;
};

struct OverviewInput {
  std::optional<std::string> currency;
};

ReadResult<PeriodInput> read_period_input(const json& value) {
  PeriodInput in;
  auto read = read_record("PeriodInput", value,
                          {{"from", Presence::required, into(in.from, read_text, "from")},
                           {"to", Presence::required, into(in.to, read_text, "to")},
                           {"currency", Presence::optional, into(in.currency, read_text, "currency")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<IssueInput> read_issue_input(const json& value) {
  IssueInput in;
  auto read = read_record("IssueInput", value,
                          {{"from", Presence::required, into(in.from, read_text, "from")},
                           {"to", Presence::required, into(in.to, read_text, "to")},
                           {"currency", Presence::optional, into(in.currency, read_text, "currency")},
                           {"language", Presence::required, into(in.language, read_text, "language")},
                           {"issued_on", Presence::required, into(in.issued_on, read_calendar_day, "issued_on")},
                           {"example", Presence::nullable, into(in.example, read_bool, "example")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<OverviewInput> read_overview_input(const json& value) {
  OverviewInput in;
  auto read = read_record("OverviewInput", value,
                          {{"currency", Presence::optional, into(in.currency, read_text, "currency")}});
  return finish(std::move(read), std::move(in));
}

json blocked(std::string_view key, const royalty::RoyaltyError& error) {
  json answer{{std::string(key), false}};
  add_blockers(answer, error);
  return answer;
}

}  // namespace

namespace {

// The outcome of the period the input names, or the failure of its reading.
std::expected<statement_run::SharedPreview, ToolError> previewed(ToolContext& context,
                                                                 const json& input) {
  auto in = or_bad_input(read_period_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto currency = operation_currency(context.database, in->currency);
  if (!currency) return std::unexpected(std::move(currency.error()));
  auto period = parse_month_pair(in->from, in->to);
  if (!period) return std::unexpected(std::move(period.error()));
  auto preview = statement_run::shared_preview(context.database, context.blobs, *period, *currency);
  if (!preview) return std::unexpected(ToolError::from_periods(std::move(preview.error())));
  return std::move(*preview);
}

}  // namespace

Answer statements_preview(ToolContext& context, const json& input) {
  auto preview = previewed(context, input);
  if (!preview) return std::unexpected(std::move(preview.error()));
  // The outcome's JSON value made straight from it: parsing its text took most of a repeated
  // preview.
  const statement_run::EngineResult& result = **preview;
  if (!result) return blocked("ready", result.error());
  return json{{"ready", true}, {"run", royalty::run_outcome_value(*result)}, {"warnings", result->counts.size()}};
}

TextAnswer statements_preview_text(ToolContext& context, const json& input) {
  auto preview = previewed(context, input);
  if (!preview) return std::unexpected(std::move(preview.error()));
  const statement_run::EngineResult& result = **preview;
  if (!result) return blocked("ready", result.error()).dump(-1, ' ', false, json::error_handler_t::replace);
  // The keys in their order: "ready", "run", "warnings".
  std::string text = R"({"ready":true,"run":)";
  royalty::append_run_outcome_json(text, *result);
  text += fmt::format(R"(,"warnings":{}}})", result->counts.size());
  return text;
}

Answer statements_issue(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_issue_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto language = parse_language(in->language);
  if (!language) return std::unexpected(std::move(language.error()));
  auto period = parse_month_pair(in->from, in->to);
  if (!period) return std::unexpected(std::move(period.error()));
  auto currency = operation_currency(context.database, in->currency);
  if (!currency) return std::unexpected(std::move(currency.error()));

  const store::OpAuthor author = author_of(approval);
  const statement_run::Issuer issuer{context.database, context.blobs, context.identity, author};
  statement_run::IssueRequest request;
  request.currency = *currency;
  request.period = *period;
  request.issued_on = {in->issued_on.year, in->issued_on.month, in->issued_on.day};
  request.now = context.now_ms;
  request.language = *language == Language::english ? statement::Language::english : statement::Language::french;
  request.example = in->example;
  auto result = statement_run::run_statements(issuer, request);
  if (!result) return std::unexpected(ToolError::from_periods(std::move(result.error())));
  if (result->blocked) return blocked("issued", *result->blocked);
  return json{{"issued", true}, {"statements", result->issued}};
}

Answer statements_overview(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_overview_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto currency = operation_currency(context.database, in->currency);
  if (!currency) return std::unexpected(std::move(currency.error()));
  auto overview = statement_run::kept_overview(context.database, context.blobs, *currency,
                                               corrections::issued_difference(context.database, context.blobs));
  if (!overview) {
    if (const auto refusal = overview.error().refusal()) return std::unexpected(ToolError::lines(*refusal));
    return std::unexpected(ToolError::from_periods(std::move(overview.error()).take_periods_error()));
  }
  return std::move(*overview);
}

}  // namespace tallyhand::tools
