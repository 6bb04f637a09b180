/*
 * Checks the figures of a contract request and builds its rate rules, escalation and abattements,
 * returning a ContractProblem at the first check that fails. build_royalty_terms takes rules that
 * are already built, such as those of build_rate_rules, adds the step and the reductions, and runs
 * check_rate_overlaps last on the finished terms. For that check each rule becomes a RuleSets of
 * bits, so that finding the sales two rules share is a bitwise AND. Fractions stay integers in
 * ten-thousandths until they have passed their range check. When a request has several faults, the
 * order of the checks decides which one is reported.
 */
#include "terms/contract_form.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "terms/label_text.hpp"

namespace tallyhand::terms {
namespace {

using base::Decimal;
using Code = ContractProblem::Code;

// One whole in ten-thousandths: the highest rate or multiplier allowed, and the exact sum that
// payee shares must reach.
constexpr std::uint32_t kWhole = 10000;
constexpr std::size_t kMaxLabelCharacters = 60;

std::unexpected<ContractProblem> refuse(Code code) { return std::unexpected(ContractProblem::of(code)); }
std::unexpected<ContractProblem> refuse_at(Code code, std::size_t position) {
  return std::unexpected(ContractProblem::at(code, position));
}

// The decimal of a fraction in ten-thousandths: 1500 gives 0.1500.
Decimal from_ten_thousandths(std::uint32_t value) { return *Decimal::from_parts(value, 4, false); }

// A fraction of 1 ... 10,000 ten-thousandths as a rate (never above 1, so always accepted).
Rate rate_of(std::uint32_t value) { return *rate_from_decimal(from_ten_thousandths(value)); }

// Has to pass before rate_of is called, which dereferences its result without a test. Zero is
// refused as well.
bool in_whole_range(std::uint32_t value) { return value >= 1 && value <= kWhole; }

// An absent value stays an absent list, meaning no restriction. An empty list would mean the
// opposite, a rule that admits no sale.
template <typename T>
std::optional<std::vector<T>> one_or_none(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return std::vector<T>{*value};
}

// The lists of a rule as sets of variant bits; a dimension is named when its list is present.
struct RuleSets {
  // Index 0 is the channel, 1 the territory and 2 the usage, as sets_of fills them. The values of
  // an unnamed dimension stay 0, so `named` is what tells "any value" from "no value".
  std::array<bool, 3> named{};
  std::array<std::uint32_t, 3> values{};

  int dimensions() const { return named[0] + named[1] + named[2]; }
  bool names_any() const { return dimensions() > 0; }
  // A present empty list admits no sale, so such a rule can never apply.
  bool can_apply() const {
    for (int d = 0; d < 3; ++d) {
      if (named[d] && values[d] == 0) return false;
    }
    return true;
  }
  // check_overlaps relies on this to find a rule that covers a combination exactly.
  friend bool operator==(const RuleSets&, const RuleSets&) = default;
};

template <typename Enum>
void add_list(RuleSets& sets, int dimension, const std::optional<std::vector<Enum>>& list) {
  if (!list) return;
  sets.named[dimension] = true;
  // The enum's number is the bit position, so it must stay below 32; repeats in the list change
  // nothing. Values 1 and 2 give 0b110.
  for (const Enum value : *list) sets.values[dimension] |= 1u << static_cast<unsigned>(value);
}

RuleSets sets_of(const RateRule& rule) {
  RuleSets sets;
  add_list(sets, 0, rule.channels);
  add_list(sets, 1, rule.territories);
  add_list(sets, 2, rule.usages);
  return sets;
}

// The combination shared by two rules, or nothing when they do not meet in some dimension.
std::optional<RuleSets> shared_combination(const RuleSets& a, const RuleSets& b) {
  RuleSets shared;
  for (int d = 0; d < 3; ++d) {
    if (a.named[d] && b.named[d]) {
      // With channels 0b011 and 0b110 the common set is 0b010; disjoint sets mean no sale can fall
      // under both rules.
      const std::uint32_t common = a.values[d] & b.values[d];
      if (common == 0) return std::nullopt;
      shared.named[d] = true;
      shared.values[d] = common;
    } else if (a.named[d] || b.named[d]) {
      // The rule that leaves this dimension open accepts any value in it, so the other rule's set
      // is the shared one.
      shared.named[d] = true;
      shared.values[d] = a.named[d] ? a.values[d] : b.values[d];
    }
  }
  return shared;
}

// In each named dimension, the first value in the classification's order.
RateCombination first_values(const RuleSets& sets) {
  RateCombination combination;
  // The lowest set bit is the first value: 0b110 gives 1. The set must not be 0, which would give
  // 32; check_overlaps ensures this by skipping rules that can't apply and pairs with nothing in
  // common.
  const auto first = [&](int d) { return static_cast<std::uint8_t>(std::countr_zero(sets.values[d])); };
  if (sets.named[0]) combination.channel = static_cast<Channel>(first(0));
  if (sets.named[1]) combination.territory = static_cast<Territory>(first(1));
  if (sets.named[2]) combination.usage = static_cast<Usage>(first(2));
  return combination;
}

// Compares only rules that name the same number of dimensions. Take one rule for a channel and one
// for a territory: they share the sales with both, so the pair is refused unless a third rule
// names exactly that channel and that territory. Two rules naming the same dimensions with a
// common value are refused outright, as no combination narrower in dimensions exists between them.
std::expected<void, ContractProblem> check_overlaps(const std::vector<RuleSets>& named) {
  for (std::size_t b = 1; b < named.size(); ++b) {
    if (!named[b].can_apply()) continue;
    for (std::size_t a = 0; a < b; ++a) {
      if (!named[a].can_apply() || named[a].dimensions() != named[b].dimensions()) continue;
      const auto shared = shared_combination(named[a], named[b]);
      if (!shared) continue;
      const bool names_more = shared->dimensions() > named[a].dimensions();
      // The match must be exact; a rule that covers only part of the shared sets, or more than
      // them, does not settle the overlap.
      if (names_more && std::find(named.begin(), named.end(), *shared) != named.end()) continue;
      ContractProblem problem = ContractProblem::of(Code::rates_overlap);
      // The positions count only rules that name something. With rules from build_rate_rules the
      // main rule is left out, so position 0 is the first RateLine.
      problem.overlap = RatesOverlap{a, b, names_more ? std::optional(first_values(*shared)) : std::nullopt};
      return std::unexpected(problem);
    }
  }
  return {};
}

std::expected<void, ContractProblem> check_step(const std::vector<RuleSets>& named, const Escalation& step) {
  std::uint32_t step_channels = 0;
  if (step.channels) {
    for (const Channel channel : *step.channels) step_channels |= 1u << static_cast<unsigned>(channel);
    if (step_channels == 0) return {};  // a step on no channel concerns no sale
  }
  for (const RuleSets& rule : named) {
    if (!rule.can_apply()) continue;
    // Rule and step compete unless both name channels and have none in common. A rule for a
    // territory alone therefore competes with a step on any channel.
    const bool competes = !step.channels || !rule.named[0] || (rule.values[0] & step_channels) != 0;
    if (competes) return refuse(Code::step_over_other_rates);
  }
  return {};
}

}  // namespace

// The enum's number is the index, so the names must stay in the order of the enum; at() throws for
// a code past the end.
std::string_view code_name(Code code) {
  static constexpr std::array<std::string_view, 24> kNames = {
      "no_artist",     "bad_rate",          "no_tracks",         "unknown_track",
      "track_taken",   "advance_month",     "bad_shares",        "bad_source",
      "no_contract",   "points_keep_one_rate", "profit_split_no_rates", "rate_needs_what",
      "rate_twice",    "rates_overlap",     "step_over_other_rates", "bad_step",
      "bad_reduction", "bad_minimum",       "payees_locked",     "bad_account",
      "nothing_changed", "several_contracts", "bad_amount",      "no_month"};
  return kNames.at(static_cast<std::size_t>(code));
}

// No payees at all is valid. Otherwise shares must be exact: 6000 and 4000 pass, three times 3333
// make 9999 and fail.
bool payee_shares_valid(std::span<const std::pair<std::string, std::uint32_t>> payees) {
  if (payees.empty()) return true;
  // Summed in 64 bits, so that large 32-bit shares can't wrap around to 10000.
  std::uint64_t total = 0;
  for (const auto& [name, share] : payees) {
    if (share == 0 || trimmed(name).empty()) return false;
    total += share;
  }
  return total == kWhole;
}

// An empty list counts as not given, while a step counts by its presence alone, before its content
// is checked.
bool terms_given(const TermsRequest& request) {
  return (request.rates && !request.rates->empty()) || request.step.has_value() ||
         (request.reductions && !request.reductions->empty());
}

std::expected<std::vector<RateRule>, ContractProblem> build_rate_rules(const Rate& main_rate,
                                                                       std::span<const RateLine> lines) {
  std::vector<RateRule> rules;
  rules.reserve(lines.size() + 1);
  // The main rate goes first and names no dimension; uses_newer_terms depends on it when it treats
  // more than one rule as newer terms.
  rules.push_back(RateRule{std::nullopt, std::nullopt, std::nullopt, main_rate});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RateLine& line = lines[i];
    // A line that names nothing would cover the same sales as the main rule.
    if (!line.channel && !line.territory && !line.usage) return refuse_at(Code::rate_needs_what, i);
    if (!in_whole_range(line.rate)) return refuse(Code::bad_rate);
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      const RateLine& other = lines[earlier];
      // Absent fields compare equal, so two lines for the same channel alone are a repeat even
      // with different rates. The later line is the one reported.
      if (other.channel == line.channel && other.territory == line.territory && other.usage == line.usage) {
        return refuse_at(Code::rate_twice, i);
      }
    }
    rules.push_back(RateRule{one_or_none(line.channel), one_or_none(line.territory), one_or_none(line.usage),
                             rate_of(line.rate)});
  }
  return rules;
}

std::expected<Escalation, ContractProblem> build_escalation(const StepLine& step) {
  if (!in_whole_range(step.rate) || step.threshold <= Decimal()) return refuse(Code::bad_step);
  return Escalation{step.counter, step.threshold, one_or_none(step.channel), rate_of(step.rate)};
}

std::expected<std::vector<Abattement>, ContractProblem> build_abattements(
    std::span<const ReductionLine> reductions, std::span<const std::string> contract_tracks) {
  std::vector<Abattement> abattements;
  abattements.reserve(reductions.size());
  for (std::size_t i = 0; i < reductions.size(); ++i) {
    const ReductionLine& reduction = reductions[i];
    const std::string_view label = trimmed(reduction.label);
    // Counted after trimming and in characters, so outer white space and multi-byte letters do not
    // use up the limit.
    if (label.empty() || character_count(label) > kMaxLabelCharacters) return refuse_at(Code::bad_reduction, i);
    if (!in_whole_range(reduction.multiplier)) return refuse_at(Code::bad_reduction, i);
    if (reduction.from && reduction.to && *reduction.to < *reduction.from) return refuse_at(Code::bad_reduction, i);

    std::optional<std::vector<std::string>> tracks;
    if (reduction.tracks) {
      // A list that is present but empty is refused, whereas an absent one leaves the reduction
      // without a track restriction.
      if (reduction.tracks->empty() || contract_tracks.empty()) return refuse_at(Code::bad_reduction, i);
      for (const std::string& track : *reduction.tracks) {
        if (std::find(contract_tracks.begin(), contract_tracks.end(), track) == contract_tracks.end()) {
          return refuse_at(Code::bad_reduction, i);
        }
      }
      tracks = *reduction.tracks;
      // std::unique drops only neighbouring repeats, so the sort must come first: t2, t1, t2
      // becomes t1, t2.
      std::sort(tracks->begin(), tracks->end());
      tracks->erase(std::unique(tracks->begin(), tracks->end()), tracks->end());
    }

    std::optional<base::Period> window;
    if (reduction.from || reduction.to) {
      // A missing end is filled with the widest bound, so a reduction with only `from` runs to
      // December 9999.
      window = base::Period{reduction.from.value_or(base::YearMonthParts{1, 1}),
                            reduction.to.value_or(base::YearMonthParts{9999, 12})};
      // A window that only ends before year 1, or only starts after 9999, is empty.
      if (window->to < window->from) return refuse_at(Code::bad_reduction, i);
    }

    abattements.push_back(Abattement{std::string(label), from_ten_thousandths(reduction.multiplier),
                                     one_or_none(reduction.channel), one_or_none(reduction.territory),
                                     std::move(tracks), window});
  }
  return abattements;
}

std::expected<void, ContractProblem> check_rate_overlaps(std::span<const RateRule> rules,
                                                         std::span<const Escalation> escalations) {
  std::vector<RuleSets> named;
  for (const RateRule& rule : rules) {
    RuleSets sets = sets_of(rule);
    // Rules without a dimension, like the main one, are left out, so they neither overlap with
    // others nor conflict with a step.
    if (sets.names_any()) named.push_back(sets);
  }
  const auto overlaps = check_overlaps(named);
  if (!overlaps) return overlaps;
  if (escalations.empty()) return {};
  // Looks at the first escalation only; build_royalty_terms adds at most one.
  return check_step(named, escalations.front());
}

std::expected<RoyaltyTerms, ContractProblem> build_royalty_terms(std::vector<RateRule> rules,
                                                                 const TermsRequest& request,
                                                                 std::span<const std::string> contract_tracks) {
  RoyaltyTerms terms;
  terms.rules = std::move(rules);
  if (request.step) {
    auto escalation = build_escalation(*request.step);
    if (!escalation) return std::unexpected(escalation.error());
    terms.escalations.push_back(std::move(*escalation));
  }
  if (request.reductions) {
    auto abattements = build_abattements(*request.reductions, contract_tracks);
    if (!abattements) return std::unexpected(abattements.error());
    terms.abattements = std::move(*abattements);
  }
  const auto checked = check_rate_overlaps(terms.rules, terms.escalations);
  if (!checked) return std::unexpected(checked.error());
  return terms;
}

// A model other than RoyaltyTerms counts as newer. For royalties, only a single rule with no
// abattement, no escalation and no positive minimum payout gives false.
bool uses_newer_terms(const Deal& deal) {
  if (deal.min_payout > Decimal()) return true;
  const auto* royalty = std::get_if<RoyaltyTerms>(&deal.model);
  if (royalty == nullptr) return true;
  return royalty->rules.size() > 1 || !royalty->abattements.empty() || !royalty->escalations.empty();
}

}  // namespace tallyhand::terms
