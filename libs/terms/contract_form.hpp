// Contract terms from the page's contract form, and `ContractProblem`, the refusal shared by the
// contract operations (adding, amending, recording an advance).
//
// The form states a contract's terms in a few simple pieces: a main rate, rate lines that each
// name a channel, a territory or a usage, reductions, one step (an escalation) and a minimum
// payout. Fractions are whole numbers of ten-thousandths (10,000 is the whole; f becomes the
// decimal f / 10,000 with four places) and amounts are whole cents. The builders below turn these
// pieces into the rate rules, abattements and escalation of a royalty deal, and refuse every form
// that a statement could not apply without ambiguity. Nothing here reads or writes the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "terms/sale.hpp"
#include "terms/terms.hpp"
#include "terms/values.hpp"

namespace tallyhand::terms {

// A further rate of the form, for the sales of a channel, a territory and/or a usage.
struct RateLine {
  std::optional<Channel> channel;
  std::optional<Territory> territory;
  std::optional<Usage> usage;
  std::uint32_t rate = 0;  // ten-thousandths
};

// A reduction of the form: the rate is multiplied by `multiplier` on the sales it covers.
struct ReductionLine {
  std::string label;
  std::uint32_t multiplier = 0;  // ten-thousandths: the share of the royalty that remains
  std::optional<Channel> channel;
  std::optional<Territory> territory;
  std::optional<base::YearMonthParts> from;
  std::optional<base::YearMonthParts> to;
  std::optional<std::vector<std::string>> tracks;
};

// The step of the form: from `threshold` on, `rate` applies instead of the main rate.
struct StepLine {
  StepCounter counter = StepCounter::units;
  base::Decimal threshold;  // units, or an amount for net revenue (see `read_cents_value`)
  std::optional<Channel> channel;
  std::uint32_t rate = 0;  // ten-thousandths
};

// The detailed terms of a contract form, given beside the contract's other fields.
struct TermsRequest {
  std::optional<std::int64_t> minimum_cents;
  std::optional<std::vector<RateLine>> rates;
  std::optional<std::vector<ReductionLine>> reductions;
  std::optional<StepLine> step;
};

// The combination of one channel, territory and usage (each possibly none) that a rate line
// would name.
struct RateCombination {
  std::optional<Channel> channel;
  std::optional<Territory> territory;
  std::optional<Usage> usage;

  friend bool operator==(const RateCombination&, const RateCombination&) = default;
};

// The detail of `rates_overlap`: the positions of the two rules (from 0, among the rules that
// name something; `a` the earlier) and, when there is one, the combination whose own rate line
// would settle them.
struct RatesOverlap {
  std::size_t a = 0;
  std::size_t b = 0;
  std::optional<RateCombination> settle_with;

  friend bool operator==(const RatesOverlap&, const RatesOverlap&) = default;
};

// The refusal of a contract operation: a code and, for four codes, a detail.
struct ContractProblem {
  // In their fixed order; the dispatcher's table of texts follows it.
  enum class Code : std::uint8_t {
    no_artist,
    bad_rate,
    no_tracks,
    unknown_track,
    track_taken,
    advance_month,
    bad_shares,
    bad_source,
    no_contract,
    points_keep_one_rate,
    profit_split_no_rates,
    rate_needs_what,        // detail: `position` of the rate line
    rate_twice,             // detail: `position` of the rate line
    rates_overlap,          // detail: `overlap`
    step_over_other_rates,
    bad_step,
    bad_reduction,          // detail: `position` of the reduction
    bad_minimum,
    payees_locked,
    bad_account,
    nothing_changed,
    several_contracts,
    bad_amount,
    no_month,
  };

  Code code = Code::no_artist;
  std::optional<std::size_t> position;  // rate_needs_what, rate_twice, bad_reduction
  std::optional<RatesOverlap> overlap;  // rates_overlap

  static ContractProblem of(Code code) { return ContractProblem{code, std::nullopt, std::nullopt}; }
  static ContractProblem at(Code code, std::size_t position) { return ContractProblem{code, position, std::nullopt}; }

  friend bool operator==(const ContractProblem&, const ContractProblem&) = default;
};

// The snake_case word of a code: "no_artist", "rates_overlap", ...
std::string_view code_name(ContractProblem::Code code);

// True when the list is empty, or when the shares add up to exactly 10,000, every share is above
// 0 and every name, trimmed of white space, is non-empty.
bool payee_shares_valid(std::span<const std::pair<std::string, std::uint32_t>> payees);

// True when the request holds a non-empty rate list, a step or a non-empty reduction list.
bool terms_given(const TermsRequest& request);

// The catch-all rule at `main_rate`, then one rule per rate line in order: channels [channel],
// territories [territory], usages [usage] (each absent when the line names none) at the line's
// rate / 10,000. Refuses, at the first failing line i: rate_needs_what (i) for a line naming
// nothing, bad_rate for a rate outside 1 ... 10,000, rate_twice (i) for a line naming the same
// (channel, territory, usage) as an earlier one.
std::expected<std::vector<RateRule>, ContractProblem> build_rate_rules(const Rate& main_rate,
                                                                       std::span<const RateLine> lines);

// The escalation of a step {counter, threshold, channels [channel] or absent, rate / 10,000};
// bad_step unless the rate lies in 1 ... 10,000 and the threshold is above 0.
std::expected<Escalation, ContractProblem> build_escalation(const StepLine& step);

// The abattements of the reductions, in order; bad_reduction (i) for the first reduction i whose
// trimmed label is empty or longer than 60 characters, whose multiplier is outside 1 ... 10,000,
// whose `from` is after its `to`, or whose given track list is empty, names a track that is not
// one of `contract_tracks`, or is given while the contract has no tracks. An abattement keeps
// the trimmed label, multiplier / 10,000, the channel and territory as one-name lists (absent
// when none), the tracks sorted without repeats (absent when not given) and the window
// {from or 1-01, to or 9999-12} when either month is given.
std::expected<std::vector<Abattement>, ContractProblem> build_abattements(
    std::span<const ReductionLine> reductions, std::span<const std::string> contract_tracks);

// Refuses rules that could apply to one sale with equal weight, and rules that compete with the
// first escalation.
//   - Overlaps: among the rules that name at least one dimension (channel, territory, usage), in
//     order, for each rule b from the second on and each earlier rule a: when they name the same
//     number of dimensions and meet in every dimension (both name nothing, only one names values,
//     or their values share one), their shared combination is taken (the common values, or those
//     of the one naming the dimension). The pair is settled when that combination names more
//     dimensions than they do and some rule names exactly it (same dimensions, same sets);
//     otherwise rates_overlap {a, b, and the combination to add when it names more dimensions:
//     in each dimension its first value in the classification's order}.
//   - Step: with escalations, the first one is checked: step_over_other_rates when some rule
//     naming a dimension could apply to a sale it concerns (with no channel list: any such rule;
//     with one: rules naming one of its channels, and rules naming no channel but a territory or
//     usage).
// Rules with a present empty list apply to no sale and take part in neither check.
std::expected<void, ContractProblem> check_rate_overlaps(std::span<const RateRule> rules,
                                                         std::span<const Escalation> escalations);

// The royalty body of a contract: the rules from `build_rate_rules`, the escalation of the
// request's step (none without a step), the abattements of its reductions, checked with
// `check_rate_overlaps`. The first problem in that order is answered.
std::expected<RoyaltyTerms, ContractProblem> build_royalty_terms(std::vector<RateRule> rules,
                                                                 const TermsRequest& request,
                                                                 std::span<const std::string> contract_tracks);

// True when the deal uses terms that need the workspace requirement "deal_terms": a minimum
// payout above 0, a profit split, more than one rate rule, or any abattement or escalation.
bool uses_newer_terms(const Deal& deal);

}  // namespace tallyhand::terms
