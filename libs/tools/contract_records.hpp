// The input records of the contract and cost operations, their readers, and the answer of a
// refused contract.
//
//   "contracts.add"      ContractInput   (16 fields)     "contracts.advance"  AdvanceInput
//   "contracts.amend"    AmendInput      (11 fields)     "costs.add"          CostInput
//   "contracts.prefill"  PrefillInput    {"suggestion"}
//
// Each reader follows the rules of tools/input.hpp and refuses keys that are not its fields.
// Percentages (rates, shares, multipliers, recoupable shares) are whole numbers of hundredths
// of a percent, 0 to 4294967295; amounts are whole cents in the signed 64-bit range; a channel,
// territory, usage or counter is its name or {name: null}, and the territory "france" reads as
// "home". Month texts are kept as texts here: the operations read them, in their own order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "terms/contract_form.hpp"
#include "terms/sale.hpp"
#include "terms/terms.hpp"
#include "tools/input.hpp"

namespace tallyhand::tools {

// An element of "payees" (PayeeInput, AmendPayee), also given as [name, share].
struct PayeeInput {
  std::string name;
  std::uint32_t share = 0;
};

// An element of "rates": a further rate for some sales.
struct ContractRateInput {
  std::optional<terms::Channel> channel;
  std::optional<terms::Territory> territory;
  std::optional<terms::Usage> usage;
  std::uint32_t rate = 0;
};

// "step": the threshold is kept as given, and read against the counter by the operation.
struct StepInput {
  terms::StepCounter counter = terms::StepCounter::units;
  nlohmann::json threshold;
  std::optional<terms::Channel> channel;
  std::uint32_t rate = 0;
};

// An element of "reductions".
struct ReductionInput {
  std::string label;
  std::uint32_t multiplier = 0;
  std::optional<terms::Channel> channel;
  std::optional<terms::Territory> territory;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::vector<std::string>> tracks;
};

// "contracts.add".
struct ContractInput {
  std::string artist;
  std::string reference;
  std::optional<std::string> signed_on;  // "signed"
  std::uint32_t rate = 0;
  std::int64_t advance_cents = 0;
  std::optional<std::string> advance_month;
  std::vector<std::string> tracks;
  std::vector<PayeeInput> payees;
  bool points = false;
  std::optional<std::string> paid_from;
  std::optional<std::string> kind;
  std::optional<std::vector<ContractRateInput>> rates;
  std::optional<StepInput> step;
  std::optional<std::vector<ReductionInput>> reductions;
  std::optional<std::int64_t> minimum_cents;
  std::optional<std::string> account;
};

// "contracts.amend". "signed" and "step" tell absent (outer none) from null (inner none).
struct AmendInput {
  std::string account;
  std::optional<std::string> reference;
  std::optional<std::optional<std::string>> signed_on;
  std::uint32_t rate = 0;
  std::vector<std::string> tracks;
  std::optional<std::vector<PayeeInput>> payees;
  std::optional<std::string> deal;
  std::optional<std::vector<ContractRateInput>> rates;
  std::optional<std::optional<StepInput>> step;
  std::optional<std::vector<ReductionInput>> reductions;
  std::optional<std::int64_t> minimum_cents;
};

// "contracts.advance". "month" and "what" are empty texts when absent.
struct AdvanceInput {
  std::string account;
  std::int64_t amount_cents = 0;
  std::string month;
  std::string what;
};

// "costs.add"; every field required.
struct CostInput {
  std::string account;
  std::string what;
  std::int64_t amount_cents = 0;
  std::string month;
  std::uint32_t recoupable = 0;
};

// "contracts.prefill".
struct PrefillInput {
  std::string suggestion;
};

ReadResult<PayeeInput> read_payee_input(const nlohmann::json& value);
ReadResult<ContractRateInput> read_contract_rate_input(const nlohmann::json& value);
ReadResult<StepInput> read_step_input(const nlohmann::json& value);
ReadResult<ReductionInput> read_reduction_input(const nlohmann::json& value);
ReadResult<ContractInput> read_contract_input(const nlohmann::json& value);
ReadResult<AmendInput> read_amend_input(const nlohmann::json& value);
ReadResult<AdvanceInput> read_advance_input(const nlohmann::json& value);
ReadResult<CostInput> read_cost_input(const nlohmann::json& value);
ReadResult<PrefillInput> read_prefill_input(const nlohmann::json& value);

// The code text of a problem: "no_artist", ..., "no_month", in the fixed order of the codes.
std::string_view contract_problem_code(terms::ContractProblem::Code code) noexcept;

// {flag: false, "problem": code}, with "detail" {"index": n} for rate_needs_what, rate_twice and
// bad_reduction, and {"a", "b", "add": {"channel", "territory", "usage"} or null} for
// rates_overlap. The flag is "added" or "amended".
nlohmann::json contract_problem_result(std::string_view flag, const terms::ContractProblem& problem);

}  // namespace tallyhand::tools
