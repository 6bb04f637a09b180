/*
 * Pins how the lines of a contract form become deal terms and which problem is answered when they
 * cannot. Rate lines turn into rules behind a catch-all that carries the base rate, reductions
 * into abattements, and the step into an escalation; then rules that compete for the same sale are
 * refused. A form can hold several faults at once, so many cases fix the order of the checks as
 * well as the answer. Form rates are in basis points, 10000 being the whole.
 */
#include "terms/contract_form.hpp"

#include <gtest/gtest.h>

namespace tallyhand::terms {
namespace {

using base::Decimal;
using Code = ContractProblem::Code;

Decimal dec(std::string_view text) { return *Decimal::parse(text); }
// Both helpers dereference unchecked, so they suit only literals known to parse and, here, to be
// accepted as a rate.
Rate rate(std::string_view text) { return *rate_from_decimal(dec(text)); }

// An absent argument, written {} in the calls, leaves that dimension unrestricted. The default of
// 2000 basis points is a rate of 0.20, valid so that tests about other faults do not trip over it.
RateLine line(std::optional<Channel> channel, std::optional<Territory> territory, std::optional<Usage> usage,
              std::uint32_t bp = 2000) {
  return RateLine{channel, territory, usage, bp};
}

// The expected answer for two rules that tie, the earlier position first. Leaving settle out means
// that no further line could resolve the tie.
ContractProblem overlap(std::size_t a, std::size_t b, std::optional<RateCombination> settle = std::nullopt) {
  ContractProblem problem = ContractProblem::of(Code::rates_overlap);
  problem.overlap = RatesOverlap{a, b, settle};
  return problem;
}

// The whole path of a contract form: rules from the lines, then the royalty body.
std::expected<RoyaltyTerms, ContractProblem> terms_of(const TermsRequest& request,
                                                      const std::vector<std::string>& tracks = {}) {
  // Absent rates are treated as an empty list, which leaves the catch-all as the only rule.
  const std::vector<RateLine> lines = request.rates.value_or(std::vector<RateLine>{});
  auto rules = build_rate_rules(rate("0.15"), lines);
  // A faulty rate line ends the path here, before the step, the reductions or the overlaps are
  // looked at.
  if (!rules) return std::unexpected(rules.error());
  return build_royalty_terms(std::move(*rules), request, tracks);
}

TEST(PayeeSharesValid, NeedsWholeSharesAndNames) {
  using Payees = std::vector<std::pair<std::string, std::uint32_t>>;
  // No payees at all is valid. Otherwise the shares must total exactly 10000, so 5000 and 4999
  // fail; a blank name or a zero share fails even when the total is right.
  EXPECT_TRUE(payee_shares_valid(Payees{}));
  EXPECT_TRUE(payee_shares_valid(Payees{{"Ana", 5000}, {"Bo", 5000}}));
  EXPECT_FALSE(payee_shares_valid(Payees{{"Ana", 5000}, {"Bo", 4999}}));
  EXPECT_FALSE(payee_shares_valid(Payees{{"  ", 10000}}));
  EXPECT_FALSE(payee_shares_valid(Payees{{"Ana", 10000}, {"Bo", 0}}));
  // The sum is 4294977296, which in 32 bits would wrap to exactly 10000 and pass, so the total
  // needs a wider type.
  EXPECT_FALSE(payee_shares_valid(Payees{{"Ana", 4294967295u}, {"Bo", 10001}}));  // no wrap-around
}

TEST(TermsGiven, CountsOnlyNonEmptyListsAndAStep) {
  EXPECT_FALSE(terms_given(TermsRequest{}));
  // Lists that are present but empty count the same as absent ones, and the 500 in the first
  // member does not count either. A step counts by its presence, even with default contents.
  EXPECT_FALSE(terms_given(TermsRequest{500, std::vector<RateLine>{}, std::vector<ReductionLine>{}, std::nullopt}));
  EXPECT_TRUE(terms_given(TermsRequest{std::nullopt, std::vector{line(Channel::sync, {}, {})}, {}, std::nullopt}));
  EXPECT_TRUE(terms_given(TermsRequest{std::nullopt, {}, {}, StepLine{}}));
  EXPECT_TRUE(terms_given(TermsRequest{std::nullopt, {}, std::vector{ReductionLine{}}, std::nullopt}));
}

TEST(BuildRateRules, PutsTheCatchAllFirstAndMakesOneRulePerLine) {
  // Line n of the form ends up as rule n + 1, since the catch-all takes index 0. The 10000 on the
  // second line is the highest rate accepted.
  const auto rules = build_rate_rules(rate("0.15"), std::vector{line(Channel::streaming, {}, Usage::ugc, 1500),
                                                                line({}, Territory::export_, {}, 10000)});
  ASSERT_TRUE(rules.has_value());
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0], (RateRule{std::nullopt, std::nullopt, std::nullopt, rate("0.15")}));
  EXPECT_EQ((*rules)[1], (RateRule{std::vector{Channel::streaming}, std::nullopt, std::vector{Usage::ugc}, rate("0.15")}));
  // The text shows the four places of a basis point rate, 1500 giving 0.1500, although the rate
  // compares equal to the one made from 0.15.
  EXPECT_EQ((*rules)[1].rate.value().to_string(), "0.1500");
  EXPECT_EQ((*rules)[2].territories, std::vector{Territory::export_});
  EXPECT_EQ((*rules)[2].rate.value().to_string(), "1.0000");
}

TEST(BuildRateRules, RefusesTheFirstFaultyLine) {
  // A missing dimension or a duplicate is answered with the position of the line, counted from 0,
  // while a bad rate has no position. For a duplicate it is the later line, 2 and not 0. Within
  // one line the order is dimension, rate, duplicate: a line with no dimension and rate 0 gives
  // rate_needs_what, and a repeated line with rate 0 gives bad_rate.
  const struct {
    std::vector<RateLine> lines;
    ContractProblem problem;
  } cases[] = {
      {{line(Channel::sync, {}, {}), line({}, {}, {})}, ContractProblem::at(Code::rate_needs_what, 1)},
      {{line(Channel::sync, {}, {}, 0)}, ContractProblem::of(Code::bad_rate)},
      {{line(Channel::sync, {}, {}, 10001)}, ContractProblem::of(Code::bad_rate)},
      {{line(Channel::sync, Territory::home, {}), line(Channel::download, {}, {}), line(Channel::sync, Territory::home, {})},
       ContractProblem::at(Code::rate_twice, 2)},
      // Lines are checked in order: the missing dimension of line 1 comes before the bad rate of line 2.
      {{line(Channel::sync, {}, {}), line({}, {}, {}, 0), line(Channel::sync, {}, {}, 0)},
       ContractProblem::at(Code::rate_needs_what, 1)},
      {{line(Channel::sync, {}, {}), line(Channel::sync, {}, {}, 0)}, ContractProblem::of(Code::bad_rate)},
  };
  for (const auto& c : cases) {
    const auto rules = build_rate_rules(rate("0.1"), c.lines);
    ASSERT_FALSE(rules.has_value());
    EXPECT_EQ(rules.error(), c.problem) << code_name(rules.error().code);
  }
  // An absent value only matches an absent one.
  EXPECT_TRUE(build_rate_rules(rate("0.1"), std::vector{line(Channel::sync, {}, {}), line(Channel::sync, Territory::home, {})})
                  .has_value());
}

TEST(CheckRateOverlaps, FindsPairsThatTieAndTheCombinationThatSettlesThem) {
  const struct {
    const char* name;
    std::vector<RateLine> lines;
    std::optional<ContractProblem> problem;
  } cases[] = {
      {"channel and territory tie",
       {line(Channel::streaming, {}, {}), line({}, Territory::home, {})},
       overlap(0, 1, RateCombination{Channel::streaming, Territory::home, std::nullopt})},
      {"a third line settles them",
       {line(Channel::streaming, {}, {}), line({}, Territory::home, {}), line(Channel::streaming, Territory::home, {})},
       std::nullopt},
      {"different channels", {line(Channel::streaming, {}, {}), line(Channel::download, {}, {})}, std::nullopt},
      {"different weights", {line(Channel::streaming, {}, {}), line(Channel::streaming, Territory::home, {})},
       std::nullopt},
      {"later line searched first",
       {line(Channel::sync, Territory::home, {}), line(Channel::streaming, Territory::home, {}),
        line(Channel::streaming, {}, Usage::subscription), line(Channel::sync, {}, Usage::ad_supported)},
       overlap(1, 2, RateCombination{Channel::streaming, Territory::home, Usage::subscription})},
      {"usage against territory", {line({}, {}, Usage::ugc), line({}, Territory::export_, {})},
       overlap(0, 1, RateCombination{std::nullopt, Territory::export_, Usage::ugc})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Going through terms_of puts the catch-all in front, yet the expected positions are those of
    // the form lines: overlap(0, 1) means rules 1 and 2 of the built list.
    const auto terms = terms_of(TermsRequest{std::nullopt, c.lines, std::nullopt, std::nullopt});
    if (!c.problem) {
      // The streamed part runs only when the expectation fails, which is when there is an error to
      // name.
      EXPECT_TRUE(terms.has_value()) << code_name(terms.error().code);
      continue;
    }
    ASSERT_FALSE(terms.has_value());
    EXPECT_EQ(terms.error(), *c.problem);
  }
}

TEST(CheckRateOverlaps, ComparesSetsOfValuesAndGivesNoCombinationWhenNoneWouldHelp) {
  // Rules are built by hand here because a form line holds at most one value per dimension, while
  // the check has to handle lists. The channel list is always present, so an empty one stays an
  // empty list and does not become "any channel".
  const auto rule = [](std::vector<Channel> channels, std::optional<std::vector<Territory>> territories = std::nullopt) {
    return RateRule{std::move(channels), std::move(territories), std::nullopt, rate("0.1")};
  };
  // Two channel lists sharing "sync": the shared combination names no more than they do.
  EXPECT_EQ(check_rate_overlaps(std::vector{rule({Channel::sync, Channel::streaming}), rule({Channel::sync})}, {}).error(),
            overlap(0, 1));
  // The first shared value in the order of the classification is proposed.
  EXPECT_EQ(check_rate_overlaps(std::vector{rule({Channel::other, Channel::download}),
                                            RateRule{std::nullopt, std::vector{Territory::export_, Territory::home},
                                                     std::nullopt, rate("0.1")}},
                                {})
                .error(),
            overlap(0, 1, RateCombination{Channel::download, Territory::home, std::nullopt}));
  // A settling rule must name the same sets, in any order.
  EXPECT_TRUE(check_rate_overlaps(std::vector{rule({Channel::other, Channel::download}),
                                              RateRule{std::nullopt, std::vector{Territory::home}, std::nullopt, rate("0.1")},
                                              rule({Channel::download, Channel::other}, std::vector{Territory::home})},
                                  {})
                  .has_value());
  // A rule with an empty list applies to no sale and so ties with nothing.
  EXPECT_TRUE(check_rate_overlaps(std::vector{rule({}), rule({Channel::sync})}, {}).has_value());
}

TEST(CheckRateOverlaps, RefusesRatesThatCompeteWithTheStep) {
  // The threshold and rate are valid and fixed, so the channel is the only thing that decides
  // between the steps below.
  const auto step = [](std::optional<Channel> channel) { return StepLine{StepCounter::units, dec("100"), channel, 2500}; };
  // A step clashes with a rate line when one sale could fall under both. Without a channel it
  // meets the line for ugc. On download it passes a streaming line but not the export line, which
  // names no channel and so covers downloads too. The last case has both a tie and a clash, and
  // the tie is answered.
  const struct {
    const char* name;
    std::vector<RateLine> lines;
    StepLine step;
    std::optional<Code> problem;
  } cases[] = {
      {"step without channel and a rate line", {line({}, {}, Usage::ugc)}, step(std::nullopt),
       Code::step_over_other_rates},
      {"step without channel alone", {}, step(std::nullopt), std::nullopt},
      {"step on download, line on streaming", {line(Channel::streaming, {}, {})}, step(Channel::download), std::nullopt},
      {"step on download, line on download", {line(Channel::download, Territory::home, {})}, step(Channel::download),
       Code::step_over_other_rates},
      {"step on download, line on export", {line({}, Territory::export_, {})}, step(Channel::download),
       Code::step_over_other_rates},
      {"overlap is answered before the step",
       {line(Channel::streaming, {}, {}), line({}, Territory::home, {})}, step(std::nullopt), Code::rates_overlap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto terms = terms_of(TermsRequest{std::nullopt, c.lines, std::nullopt, c.step});
    if (!c.problem) {
      ASSERT_TRUE(terms.has_value()) << code_name(terms.error().code);
      ASSERT_EQ(terms->escalations.size(), 1u);
      continue;
    }
    ASSERT_FALSE(terms.has_value());
    EXPECT_EQ(terms.error().code, *c.problem);
  }
}

TEST(BuildEscalation, NeedsARateAndAPositiveThreshold) {
  // The single channel becomes a list of one, 2500 becomes 0.25, and the threshold is kept as the
  // decimal given, not turned into cents.
  const auto built = build_escalation(StepLine{StepCounter::net_revenue, dec("15.00"), Channel::streaming, 2500});
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(*built, (Escalation{StepCounter::net_revenue, dec("15.00"), std::vector{Channel::streaming}, rate("0.25")}));
  // 10000 is still a valid rate, and an absent channel must stay absent: an empty list would be a
  // different value.
  EXPECT_FALSE(build_escalation(StepLine{StepCounter::units, dec("100"), std::nullopt, 10000}).value().channels);
  // Each step breaks one rule: a threshold of zero, one below zero, a rate of 0 and a rate above
  // 10000. They share one code without a position, as a request holds at most one step.
  for (const StepLine& bad : {StepLine{StepCounter::units, dec("0"), std::nullopt, 2500},
                              StepLine{StepCounter::units, dec("-1"), std::nullopt, 2500},
                              StepLine{StepCounter::units, dec("100"), std::nullopt, 0},
                              StepLine{StepCounter::units, dec("100"), std::nullopt, 10001}}) {
    EXPECT_EQ(build_escalation(bad).error(), ContractProblem::of(Code::bad_step));
  }
}

// Gives a reduction valid by default, with a factor of one half and the other members left as
// constructed.
ReductionLine reduction(std::string label, std::uint32_t multiplier = 5000) {
  ReductionLine r;
  r.label = std::move(label);
  r.multiplier = multiplier;
  return r;
}

TEST(BuildAbattements, BuildsTheAbattementOfEachReduction) {
  ReductionLine tv = reduction("  TV campaign ", 7500);
  tv.channel = Channel::physical;
  tv.territory = Territory::home;
  // The repeated t-3 and the order are both tidied: the abattement must list t-1 and t-3 once
  // each.
  tv.tracks = std::vector<std::string>{"t-3", "t-1", "t-3"};
  tv.from = base::YearMonthParts{2024, 5};
  ReductionLine plain = reduction("Plain");
  plain.to = base::YearMonthParts{2025, 2};
  const std::vector<std::string> contract_tracks = {"t-1", "t-2", "t-3"};

  // Mixes a reduction with nearly all members set, one with just an end month and one with neither
  // date, so absent members are checked beside given ones.
  const auto built = build_abattements(std::vector{tv, plain, reduction("Always", 10000)}, contract_tracks);
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->size(), 3u);
  const Abattement& first = (*built)[0];
  EXPECT_EQ(first.label, "TV campaign");
  EXPECT_EQ(first.multiplier.to_string(), "0.7500");
  EXPECT_EQ(first.channels, std::vector{Channel::physical});
  EXPECT_EQ(first.territories, std::vector{Territory::home});
  EXPECT_EQ(first.tracks, (std::vector<std::string>{"t-1", "t-3"}));
  // A window with one date given is completed with the outermost month on the other side: from
  // 2024-05 runs to 9999-12, and up to 2025-02 starts at 0001-01. terms_view.cpp writes exactly
  // these two months as null, so the values must stay the same in both places.
  EXPECT_EQ(first.window, (base::Period{{2024, 5}, {9999, 12}}));
  EXPECT_EQ((*built)[1].window, (base::Period{{1, 1}, {2025, 2}}));
  EXPECT_FALSE((*built)[1].tracks || (*built)[1].channels || (*built)[1].territories);
  // With neither date there is no window at all, rather than one from 0001-01 to 9999-12.
  EXPECT_FALSE((*built)[2].window.has_value());
  EXPECT_EQ((*built)[2].multiplier.to_string(), "1.0000");
}

TEST(BuildAbattements, RefusesAMalformedReductionWithItsPosition) {
  const std::vector<std::string> contract_tracks = {"t-1"};
  // Applies one change to an otherwise valid reduction, so a refusal can come only from that
  // change.
  const auto with = [](auto change) {
    ReductionLine r = reduction("Promo");
    change(r);
    return r;
  };
  // The label limit counts characters and not bytes: this one has 58 letters and two that take two
  // bytes each. A limit on bytes would refuse it at 62.
  const std::string sixty = std::string(58, 'a') + "\xC3\xA9\xC3\xA9";  // 60 characters, 62 bytes
  EXPECT_TRUE(build_abattements(std::vector{reduction(sixty)}, contract_tracks).has_value());
  // An empty track list is refused although an absent one is accepted, and one unknown track, t-9,
  // spoils a list that also names a known one. The window must not end before it starts, and the
  // year 10000 lies past the last month that a window can hold.
  const ReductionLine bad[] = {
      reduction(std::string(61, 'a')),
      reduction(" \t "),
      reduction("Promo", 0),
      reduction("Promo", 10001),
      with([](ReductionLine& r) {
        r.from = base::YearMonthParts{2024, 5};
        r.to = base::YearMonthParts{2024, 3};
      }),
      with([](ReductionLine& r) { r.tracks = std::vector<std::string>{}; }),
      with([](ReductionLine& r) { r.tracks = std::vector<std::string>{"t-1", "t-9"}; }),
      with([](ReductionLine& r) { r.from = base::YearMonthParts{10000, 1}; }),
  };
  for (const ReductionLine& r : bad) {
    SCOPED_TRACE(r.label);
    // The valid reduction in front puts the faulty one at position 1, so an answer that reported 0
    // regardless would fail.
    const auto built = build_abattements(std::vector{reduction("Fine"), r}, contract_tracks);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), ContractProblem::at(Code::bad_reduction, 1));
  }
  // Tracks named while the contract has none.
  EXPECT_EQ(build_abattements(std::vector{with([](ReductionLine& r) { r.tracks = std::vector<std::string>{"t-1"}; })}, {})
                .error(),
            ContractProblem::at(Code::bad_reduction, 0));
}

TEST(BuildRoyaltyTerms, AnswersTheStepBeforeTheReductionsAndThoseBeforeOverlaps) {
  // One request carries three faults: a zero threshold, a blank label, and a tie between streaming
  // and home. Each is removed once it has been answered, which reveals the next in the order of
  // the checks.
  TermsRequest request;
  request.rates = std::vector{line(Channel::streaming, {}, {}), line({}, Territory::home, {})};
  request.reductions = std::vector{reduction("")};
  request.step = StepLine{StepCounter::units, dec("0"), std::nullopt, 2000};
  EXPECT_EQ(terms_of(request).error(), ContractProblem::of(Code::bad_step));
  request.step.reset();
  EXPECT_EQ(terms_of(request).error(), ContractProblem::at(Code::bad_reduction, 0));
  // An empty list serves as well as an absent one here: there is no reduction left to refuse, so
  // the tie is reached.
  request.reductions = std::vector<ReductionLine>{};
  EXPECT_EQ(terms_of(request).error().code, Code::rates_overlap);
}

TEST(UsesNewerTerms, SpotsEveryNewerFeature) {
  Deal plain;
  // The baseline is a single catch-all rule with no escalations or abattements. Its minimum of
  // 0.00 is zero despite the written places and must not count as a minimum.
  plain.model = RoyaltyTerms{{RateRule{std::nullopt, std::nullopt, std::nullopt, rate("0.1")}}, {}, {}};
  plain.min_payout = dec("0.00");
  EXPECT_FALSE(uses_newer_terms(plain));

  // Each deal below is a copy of the baseline with one change, so each feature has to be
  // recognised alone. A minimum of a single cent is enough.
  Deal with_minimum = plain;
  with_minimum.min_payout = dec("0.01");
  Deal split = plain;
  split.model = ProfitSplit{rate("0.5"), "pot"};
  Deal two_rules = plain;
  // The added rule repeats the catch-all, so it is the second rule itself that counts, not what it
  // names.
  std::get<RoyaltyTerms>(two_rules.model).rules.push_back(std::get<RoyaltyTerms>(plain.model).rules[0]);
  Deal with_abattement = plain;
  std::get<RoyaltyTerms>(with_abattement.model).abattements.push_back(Abattement{"A", dec("0.5"), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  Deal with_escalation = plain;
  // A default escalation is enough, since its presence is what matters and not its contents.
  std::get<RoyaltyTerms>(with_escalation.model).escalations.push_back(Escalation{});
  for (const Deal& deal : {with_minimum, split, two_rules, with_abattement, with_escalation}) {
    EXPECT_TRUE(uses_newer_terms(deal));
  }
}

TEST(ContractProblemCodes, KeepTheirFixedOrder) {
  EXPECT_EQ(code_name(Code::no_artist), "no_artist");
  // Unless values are assigned, enumerators are numbered by their place, so adding or removing a
  // code ahead of these two would shift 13 and 23 and fail the test.
  EXPECT_EQ(static_cast<int>(Code::rates_overlap), 13);
  EXPECT_EQ(code_name(Code::rates_overlap), "rates_overlap");
  EXPECT_EQ(code_name(Code::bad_reduction), "bad_reduction");
  EXPECT_EQ(code_name(Code::no_month), "no_month");
  EXPECT_EQ(static_cast<int>(Code::no_month), 23);
}

}  // namespace
}  // namespace tallyhand::terms
