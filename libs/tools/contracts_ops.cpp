/*
 * Turns the JSON input of the contract and cost operations into typed requests, hands them to the
 * services of the contracts library and turns the outcomes back into JSON. A write passes through
 * fixed stages: the record reader, the checks and conversions of the unnamed namespace, the
 * service call, and contract_answer, which separates success, a refused contract and a failure.
 * Reading and checking end before the writer is built, so bad input stops the call before the
 * service runs. Nothing is kept between calls; the database, blobs, identity and time come in
 * through the ToolContext.
 */
#include "tools/contracts_ops.hpp"

#include <nlohmann/json.hpp>

#include "contracts/advances.hpp"
#include "contracts/contract_add.hpp"
#include "contracts/contract_amend.hpp"
#include "contracts/costs.hpp"
#include "contracts/deal_view.hpp"
#include "contracts/prefill.hpp"
#include "crypto/sign.hpp"
#include "reports/unicode.hpp"
#include "terms/amounts.hpp"
#include "tools/contract_records.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;
using contracts::ContractKind;

// The one place these arms look inside the context: the store, the blobs, the identity that
// signs this computer's ops, and the time of the call.
struct Workspace {
  // The first three are references into the context, so a Workspace must not outlive the
  // ToolContext it was made from; only the time is a copy.
  store::WorkspaceDb& db;
  const store::BlobStore& blobs;
  const store::DeviceIdentity& identity;
  std::uint64_t now_ms;
};

Workspace workspace_of(ToolContext& context) {
  return Workspace{context.database, context.blobs, context.identity, context.now_ms};
}

// The answer of a contract service: `success` of its result, the problem answer under `flag`,
// or the failure.
template <class T, class Success>
Answer contract_answer(contracts::ContractOutcome<T> outcome, std::string_view flag, Success success) {
  // Success is tested first because error() may only be read when the outcome holds no value. The
  // error is then tried through a pointer, which is null on a mismatch where std::get would throw.
  if (outcome) return success(*outcome);
  if (const auto* problem = std::get_if<terms::ContractProblem>(&outcome.error())) {
    return contract_problem_result(flag, *problem);
  }
  // std::get throws on the wrong alternative, so a third kind of error added to the variant needs
  // its own branch above this line.
  return std::unexpected(ToolError::from_periods(std::get<periods::PeriodsError>(std::move(outcome.error()))));
}

// The month is told only when the entry was moved: one moved to March 2024 answers "2024-03", and
// one that stayed where it was asked for answers null.
json booked_answer(const contracts::BookedEntry& entry) {
  return json{{"added", true},
              {"row", entry.row},
              {"counts_from", entry.moved ? json(entry.counts_from.to_text()) : json(nullptr)}};
}

// The contract's kind from "kind" and "points".
std::expected<ContractKind, ToolError> contract_kind(const ContractInput& in) {
  const auto refused = [] {
    return std::unexpected(ToolError::bad_input("kind is artist, points or profit_split, and agrees with points"));
  };
  // The order of the tests carries the rule. Without a kind the flag decides, and the kind
  // "points" is settled before the flag is looked at. Past that, a true flag contradicts whatever
  // kind was given: "artist" with points true is refused, "profit_split" with points false is
  // accepted.
  if (!in.kind) return in.points ? ContractKind::points : ContractKind::artist;
  if (*in.kind == "points") return ContractKind::points;
  if (in.points) return refused();
  if (*in.kind == "artist") return ContractKind::artist;
  if (*in.kind == "profit_split") return ContractKind::profit_split;
  return refused();
}

// Keeps the given order and merges no equal names. The total is not looked at here: shares of 6000
// and 5000, 110 percent together, leave as they came.
std::vector<contracts::PayeeShare> payee_shares(const std::vector<PayeeInput>& payees) {
  std::vector<contracts::PayeeShare> out;
  out.reserve(payees.size());
  for (const PayeeInput& payee : payees) out.emplace_back(payee.name, payee.share);
  return out;
}

// The threshold stays raw JSON until this point because its unit depends on the counter: it is
// read as cents for net_revenue and as a plain count for the others.
terms::StepLine step_line(const StepInput& step) {
  const bool in_cents = step.counter == terms::StepCounter::net_revenue;
  return terms::StepLine{step.counter, terms::read_cents_value(in_cents, step.threshold), step.channel, step.rate};
}

// A reduction month: blanks around it removed, a blank one absent, any other read as a month.
std::expected<std::optional<base::YearMonthParts>, ToolError> reduction_month(const std::optional<std::string>& text) {
  // The result has two layers: the outer one carries a refusal, the inner one a month or none.
  // Absent text and text of blanks alone both succeed without a month; text that parse_month
  // rejects becomes the error.
  if (!text) return std::optional<base::YearMonthParts>();
  const std::string_view trimmed = reports::trim_white_space(*text);
  if (trimmed.empty()) return std::optional<base::YearMonthParts>();
  auto month = parse_month(trimmed);
  if (!month) return std::unexpected(std::move(month.error()));
  return std::optional<base::YearMonthParts>(*month);
}

// Stops at the first month that does not read, trying "from" before "to" in each reduction, so a
// partly converted list is never returned.
std::expected<std::vector<terms::ReductionLine>, ToolError> reduction_lines(const std::vector<ReductionInput>& given) {
  std::vector<terms::ReductionLine> out;
  out.reserve(given.size());
  for (const ReductionInput& reduction : given) {
    auto from = reduction_month(reduction.from);
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = reduction_month(reduction.to);
    if (!to) return std::unexpected(std::move(to.error()));
    // The star removes only the error layer; what is stored is still an optional month, empty when
    // that end was not given.
    out.push_back(terms::ReductionLine{reduction.label, reduction.multiplier, reduction.channel, reduction.territory,
                                       *from, *to, reduction.tracks});
  }
  return out;
}

std::vector<terms::RateLine> rate_lines(const std::vector<ContractRateInput>& given) {
  std::vector<terms::RateLine> out;
  out.reserve(given.size());
  for (const ContractRateInput& rate : given) out.push_back(terms::RateLine{rate.channel, rate.territory, rate.usage, rate.rate});
  return out;
}

// The detailed terms of a contract form; the step is converted by the caller.
std::expected<terms::TermsRequest, ToolError> terms_request(const std::optional<std::int64_t>& minimum_cents,
                                                            const std::optional<std::vector<ContractRateInput>>& rates,
                                                            const std::optional<std::vector<ReductionInput>>& reductions) {
  // A list that was not given leaves its field at the default of TermsRequest. Only the reductions
  // can fail here, through their months.
  terms::TermsRequest request;
  request.minimum_cents = minimum_cents;
  if (rates) request.rates = rate_lines(*rates);
  if (reductions) {
    auto lines = reduction_lines(*reductions);
    if (!lines) return std::unexpected(std::move(lines.error()));
    request.reductions = std::move(*lines);
  }
  return request;
}

// The add request after the operation's own checks, in their order.
std::expected<contracts::ContractRequest, ToolError> contract_request(const ContractInput& in) {
  // The first failing check gives the answer, so this order shows to callers: kind, paid_from,
  // sign of the advance, advance month. An input with advance_cents -100 and an unreadable month
  // is refused for the advance. Zero, the default, passes.
  auto kind = contract_kind(in);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (in.paid_from && *kind != ContractKind::points) {
    return std::unexpected(ToolError::bad_input("only points are paid from another contract"));
  }
  if (in.advance_cents < 0) return std::unexpected(ToolError::bad_input("an advance is not negative"));
  contracts::ContractRequest request;
  // The text goes to parse_month untrimmed; unlike a reduction's month, a blank one is not taken
  // as absent before parsing.
  if (in.advance_month) {
    auto month = parse_month(*in.advance_month);
    if (!month) return std::unexpected(std::move(month.error()));
    request.advance_month = *month;
  }
  request.kind = *kind;
  request.paid_from = in.paid_from;
  request.artist = in.artist;
  request.reference = in.reference;
  request.tracks = in.tracks;
  request.payees = payee_shares(in.payees);
  request.signed_on = in.signed_on;
  request.advance_cents = in.advance_cents;
  request.rate = in.rate;
  request.account = in.account;
  return request;
}

contracts::AmendRequest amend_request(const AmendInput& in) {
  contracts::AmendRequest request;
  request.account = in.account;
  request.deal = in.deal;
  request.reference = in.reference;
  request.signed_on = in.signed_on;
  request.rate = in.rate;
  request.tracks = in.tracks;
  if (in.payees) request.payees = payee_shares(*in.payees);
  // True only for an explicit null, where the outer optional is set and the inner one is empty. An
  // absent "step" gives false and no new step; a given one also gives false, and contracts_amend
  // puts it into the terms.
  request.remove_step = in.step && !*in.step;
  return request;
}

contracts::Writer writer_of(Workspace& workspace, const store::OpAuthor& author) {
  return contracts::Writer{workspace.db, workspace.identity, author, workspace.now_ms};
}

}  // namespace

// The Workspace is a temporary, but its db refers to the context's database and stays valid after
// the temporary is gone.
Answer contracts_view(ToolContext& context, const json&) {
  auto view = contracts::deal_version_view(workspace_of(context).db);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer contracts_prefill(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_prefill_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  Workspace workspace = workspace_of(context);
  auto form = contracts::terms_from_document(workspace.db, workspace.blobs, in->suggestion);
  if (!form) return std::unexpected(ToolError::from_periods(std::move(form.error())));
  return std::move(*form);
}

// The contract's own fields are checked before its detailed terms, so a wrong kind is reported
// ahead of a wrong reduction month.
Answer contracts_add(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_contract_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto request = contract_request(*in);
  if (!request) return std::unexpected(std::move(request.error()));
  auto terms = terms_request(in->minimum_cents, in->rates, in->reductions);
  if (!terms) return std::unexpected(std::move(terms.error()));
  // Set here and not in terms_request because the two callers hold the step differently: one
  // optional layer for an added contract, two for an amended one.
  if (in->step) terms->step = step_line(*in->step);

  Workspace workspace = workspace_of(context);
  const store::OpAuthor author = author_of(approval);
  return contract_answer(contracts::add_contract(writer_of(workspace, author), *request, *terms), "added",
                         [](const contracts::AddedContract& added) -> Answer {
                           return json{{"added", true}, {"account", added.account}, {"deal", added.deal}};
                         });
}

Answer contracts_amend(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_amend_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto terms = terms_request(in->minimum_cents, in->rates, in->reductions);
  if (!terms) return std::unexpected(std::move(terms.error()));
  // Both layers must be filled. A null step leaves the terms without one and reaches the service
  // as remove_step instead.
  if (in->step && *in->step) terms->step = step_line(**in->step);

  Workspace workspace = workspace_of(context);
  const store::OpAuthor author = author_of(approval);
  return contract_answer(contracts::amend_contract(writer_of(workspace, author), amend_request(*in), *terms),
                         "amended", [](std::uint32_t version) -> Answer {
                           return json{{"amended", true}, {"version", version}};
                         });
}

Answer contracts_advance(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_advance_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  const std::string_view month_text = reports::trim_white_space(in->month);
  // An absent month arrives as empty text, so it and a blank one both give the problem "no_month",
  // a normal answer. Only text that is there but does not parse is an input error.
  if (month_text.empty()) {
    return contract_problem_result("added", terms::ContractProblem::of(terms::ContractProblem::Code::no_month));
  }
  auto month = parse_month(month_text);
  if (!month) return std::unexpected(std::move(month.error()));

  Workspace workspace = workspace_of(context);
  const store::OpAuthor author = author_of(approval);
  const contracts::AdvanceRequest request{in->account, in->what, in->amount_cents, *month};
  return contract_answer(contracts::record_advance(writer_of(workspace, author), request), "added",
                         [](const contracts::BookedEntry& entry) -> Answer { return booked_answer(entry); });
}

Answer costs_add(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_cost_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto month = parse_month(in->month);
  if (!month) return std::unexpected(std::move(month.error()));

  Workspace workspace = workspace_of(context);
  const store::OpAuthor author = author_of(approval);
  const contracts::CostRequest request{in->account, in->what, in->amount_cents, *month, in->recoupable};
  auto outcome = contracts::add_cost(writer_of(workspace, author), request);
  // Caught before contract_answer because a refused cost answers with the code alone, without
  // "detail". The pointer looks into the outcome, so it must be used before the outcome is moved
  // below.
  if (const auto* problem = contracts::problem_of(outcome)) {
    return json{{"added", false}, {"problem", std::string(contract_problem_code(problem->code))}};
  }
  // Only success or a failure of the service is left here, so the problem branch of
  // contract_answer is not reached.
  return contract_answer(std::move(outcome), "added",
                         [](const contracts::BookedEntry& entry) -> Answer { return booked_answer(entry); });
}

}  // namespace tallyhand::tools
