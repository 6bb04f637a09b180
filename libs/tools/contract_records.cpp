#include "tools/contract_records.hpp"

#include <array>

namespace tallyhand::tools {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 5> kChannels{"streaming", "download", "physical", "sync", "other"};
constexpr std::array<std::string_view, 6> kUsages{"subscription", "ad_supported", "ugc", "download", "physical", "other"};
// "france" is an older name of "home".
constexpr std::array<std::string_view, 3> kTerritories{"home", "export", "france"};
constexpr std::array<std::string_view, 2> kCounters{"units", "net_revenue"};

ReadResult<terms::Channel> read_channel(const json& value, std::string_view what) {
  auto index = read_enum(value, what, kChannels);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<terms::Channel>(*index);
}

ReadResult<terms::Usage> read_usage(const json& value, std::string_view what) {
  auto index = read_enum(value, what, kUsages);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<terms::Usage>(*index);
}

ReadResult<terms::Territory> read_territory(const json& value, std::string_view what) {
  auto index = read_enum(value, what, kTerritories);
  if (!index) return std::unexpected(std::move(index.error()));
  return *index == 1 ? terms::Territory::export_ : terms::Territory::home;
}

ReadResult<terms::StepCounter> read_counter(const json& value, std::string_view what) {
  auto index = read_enum(value, what, kCounters);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<terms::StepCounter>(*index);
}

template <class T, ReadResult<T> (*Element)(const json&)>
ReadResult<std::vector<T>> read_records(const json& value, std::string_view what) {
  return read_list<T>(value, what, Element);
}

// Keeps any JSON value, null included.
auto keep_value(json& out) {
  return [&out](const json& value) -> std::expected<void, ReadFailure> {
    out = value;
    return {};
  };
}

}  // namespace

ReadResult<PayeeInput> read_payee_input(const json& value) {
  PayeeInput in;
  auto read = read_record("PayeeInput", value,
                          {{"name", Presence::required, into(in.name, read_text, "name")},
                           {"share", Presence::required, into(in.share, read_u32, "share")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<ContractRateInput> read_contract_rate_input(const json& value) {
  ContractRateInput in;
  auto read = read_record("RateInput", value,
                          {{"channel", Presence::optional, into(in.channel, read_channel, "channel")},
                           {"territory", Presence::optional, into(in.territory, read_territory, "territory")},
                           {"usage", Presence::optional, into(in.usage, read_usage, "usage")},
                           {"rate", Presence::required, into(in.rate, read_u32, "rate")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<StepInput> read_step_input(const json& value) {
  StepInput in;
  auto read = read_record("StepInput", value,
                          {{"counter", Presence::required, into(in.counter, read_counter, "counter")},
                           {"threshold", Presence::required, keep_value(in.threshold)},
                           {"channel", Presence::optional, into(in.channel, read_channel, "channel")},
                           {"rate", Presence::required, into(in.rate, read_u32, "rate")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<ReductionInput> read_reduction_input(const json& value) {
  ReductionInput in;
  auto read = read_record("ReductionInput", value,
                          {{"label", Presence::required, into(in.label, read_text, "label")},
                           {"multiplier", Presence::required, into(in.multiplier, read_u32, "multiplier")},
                           {"channel", Presence::optional, into(in.channel, read_channel, "channel")},
                           {"territory", Presence::optional, into(in.territory, read_territory, "territory")},
                           {"from", Presence::optional, into(in.from, read_text, "from")},
                           {"to", Presence::optional, into(in.to, read_text, "to")},
                           {"tracks", Presence::optional, into(in.tracks, read_text_list, "tracks")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<ContractInput> read_contract_input(const json& value) {
  ContractInput in;
  const auto payees = read_records<PayeeInput, read_payee_input>;
  const auto rates = read_records<ContractRateInput, read_contract_rate_input>;
  const auto reductions = read_records<ReductionInput, read_reduction_input>;
  const auto step = [](const json& given, std::string_view) { return read_step_input(given); };
  auto read = read_record(
      "ContractInput", value,
      {{"artist", Presence::required, into(in.artist, read_text, "artist")},
       {"reference", Presence::nullable, into(in.reference, read_text, "reference")},
       {"signed", Presence::optional, into(in.signed_on, read_text, "signed")},
       {"rate", Presence::required, into(in.rate, read_u32, "rate")},
       {"advance_cents", Presence::nullable, into(in.advance_cents, read_cents, "advance_cents")},
       {"advance_month", Presence::optional, into(in.advance_month, read_text, "advance_month")},
       {"tracks", Presence::required, into(in.tracks, read_text_list, "tracks")},
       {"payees", Presence::nullable, into(in.payees, payees, "payees")},
       {"points", Presence::nullable, into(in.points, read_bool, "points")},
       {"paid_from", Presence::optional, into(in.paid_from, read_text, "paid_from")},
       {"kind", Presence::optional, into(in.kind, read_text, "kind")},
       {"rates", Presence::optional, into(in.rates, rates, "rates")},
       {"step", Presence::optional, into(in.step, step, "step")},
       {"reductions", Presence::optional, into(in.reductions, reductions, "reductions")},
       {"minimum_cents", Presence::optional, into(in.minimum_cents, read_cents, "minimum_cents")},
       {"account", Presence::optional, into(in.account, read_text, "account")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<AmendInput> read_amend_input(const json& value) {
  AmendInput in;
  const auto payees = read_records<PayeeInput, read_payee_input>;
  const auto rates = read_records<ContractRateInput, read_contract_rate_input>;
  const auto reductions = read_records<ReductionInput, read_reduction_input>;
  const auto signed_on = [&in](const json& given) -> std::expected<void, ReadFailure> {
    if (given.is_null()) {
      in.signed_on.emplace(std::nullopt);
      return {};
    }
    auto text = read_text(given, "signed");
    if (!text) return std::unexpected(std::move(text.error()));
    in.signed_on.emplace(std::move(*text));
    return {};
  };
  const auto step = [&in](const json& given) -> std::expected<void, ReadFailure> {
    if (given.is_null()) {
      in.step.emplace(std::nullopt);
      return {};
    }
    auto read = read_step_input(given);
    if (!read) return std::unexpected(std::move(read.error()));
    in.step.emplace(std::move(*read));
    return {};
  };
  auto read = read_record(
      "AmendInput", value,
      {{"account", Presence::required, into(in.account, read_text, "account")},
       {"reference", Presence::optional, into(in.reference, read_text, "reference")},
       {"signed", Presence::nullable, signed_on},
       {"rate", Presence::required, into(in.rate, read_u32, "rate")},
       {"tracks", Presence::required, into(in.tracks, read_text_list, "tracks")},
       {"payees", Presence::optional, into(in.payees, payees, "payees")},
       {"deal", Presence::optional, into(in.deal, read_text, "deal")},
       {"rates", Presence::optional, into(in.rates, rates, "rates")},
       {"step", Presence::nullable, step},
       {"reductions", Presence::optional, into(in.reductions, reductions, "reductions")},
       {"minimum_cents", Presence::optional, into(in.minimum_cents, read_cents, "minimum_cents")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<AdvanceInput> read_advance_input(const json& value) {
  AdvanceInput in;
  auto read = read_record("AdvanceInput", value,
                          {{"account", Presence::required, into(in.account, read_text, "account")},
                           {"amount_cents", Presence::required, into(in.amount_cents, read_cents, "amount_cents")},
                           {"month", Presence::nullable, into(in.month, read_text, "month")},
                           {"what", Presence::nullable, into(in.what, read_text, "what")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<CostInput> read_cost_input(const json& value) {
  CostInput in;
  auto read = read_record("CostInput", value,
                          {{"account", Presence::required, into(in.account, read_text, "account")},
                           {"what", Presence::required, into(in.what, read_text, "what")},
                           {"amount_cents", Presence::required, into(in.amount_cents, read_cents, "amount_cents")},
                           {"month", Presence::required, into(in.month, read_text, "month")},
                           {"recoupable", Presence::required, into(in.recoupable, read_u32, "recoupable")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<PrefillInput> read_prefill_input(const json& value) {
  PrefillInput in;
  auto read = read_record("PrefillInput", value,
                          {{"suggestion", Presence::required, into(in.suggestion, read_text, "suggestion")}});
  return finish(std::move(read), std::move(in));
}

std::string_view contract_problem_code(terms::ContractProblem::Code code) noexcept { return terms::code_name(code); }

json contract_problem_result(std::string_view flag, const terms::ContractProblem& problem) {
  using Code = terms::ContractProblem::Code;
  json answer{{std::string(flag), false}, {"problem", std::string(contract_problem_code(problem.code))}};
  switch (problem.code) {
    case Code::rate_needs_what:
    case Code::rate_twice:
    case Code::bad_reduction:
      answer["detail"] = json{{"index", problem.position.value_or(0)}};
      break;
    case Code::rates_overlap: {
      const terms::RatesOverlap overlap = problem.overlap.value_or(terms::RatesOverlap{});
      json add = nullptr;
      if (overlap.settle_with) {
        const terms::RateCombination& with = *overlap.settle_with;
        add = json{{"channel", with.channel ? json(std::string(terms::name_of(*with.channel))) : json(nullptr)},
                   {"territory", with.territory ? json(std::string(terms::name_of(*with.territory))) : json(nullptr)},
                   {"usage", with.usage ? json(std::string(terms::name_of(*with.usage))) : json(nullptr)}};
      }
      answer["detail"] = json{{"a", overlap.a}, {"b", overlap.b}, {"add", std::move(add)}};
      break;
    }
    default:
      break;
  }
  return answer;
}

}  // namespace tallyhand::tools
