// The reasons why the royalty figures of a period cannot be computed.
//
// `RoyaltyProblem` is one of 22 kinds, each a small record with the details that name what is
// wrong. The kinds are declared in a fixed order and that order is part of the record: problem
// lists are sorted by kind first, then by the kind's fields in declaration order (texts by bytes,
// a shorter text before a longer one it begins; numbers and months numerically; lists element by
// element, then by length). `std::variant`'s own ordering is exactly that, so problems can be
// kept in ordered sets and sorted with the ordinary operators.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/month.hpp"

namespace tallyhand::royalty {

// 0: the period's last month is before its first.
struct BackwardsPeriod {
  friend auto operator<=>(const BackwardsPeriod&, const BackwardsPeriod&) = default;
};
// 1: a report line of the period that is neither left out nor matched to any track.
struct UnmatchedLine {
  std::string report;
  std::uint32_t row_no = 0;
  friend auto operator<=>(const UnmatchedLine&, const UnmatchedLine&) = default;
};
// 2: a line of the period is in a foreign currency that has no exchange rate.
struct MissingRate {
  std::string currency;
  friend auto operator<=>(const MissingRate&, const MissingRate&) = default;
};
// 3: a royalty deal has no rule without channel, territory and usage lists.
struct NoCatchAllRule {
  std::string deal;
  friend auto operator<=>(const NoCatchAllRule&, const NoCatchAllRule&) = default;
};
// 4: the beneficiaries' shares of a deal do not add up to exactly 1.
struct SharesNotOne {
  std::string deal;
  friend auto operator<=>(const SharesNotOne&, const SharesNotOne&) = default;
};
// 5: two or more deals of one account take the same track with the same precedence.
struct OverlappingDeals {
  std::string account;
  std::string track;
  std::vector<std::string> deals;  // in run order
  friend auto operator<=>(const OverlappingDeals&, const OverlappingDeals&) = default;
};
// 6: the deals of one account do not list the same beneficiaries.
struct BeneficiariesDiffer {
  std::string account;
  friend auto operator<=>(const BeneficiariesDiffer&, const BeneficiariesDiffer&) = default;
};
// 7: the profit-split deals of one pot do not have the same scope.
struct PotScopesDiffer {
  std::string pot;
  friend auto operator<=>(const PotScopesDiffer&, const PotScopesDiffer&) = default;
};
// 8: the shares of the profit-split deals of one pot add up to more than 1.
struct PotOverShared {
  std::string pot;
  friend auto operator<=>(const PotOverShared&, const PotOverShared&) = default;
};
// 9: two prior closings of one account or pot; `what` is "account <id>" or "pot <id>".
struct DuplicatePrior {
  std::string what;
  friend auto operator<=>(const DuplicatePrior&, const DuplicatePrior&) = default;
};
// 10: a prior closing does not end in the month before the period; `expected_from` is the
// month after the closing.
struct GapBeforePeriod {
  std::string what;
  base::YearMonthParts expected_from;
  friend auto operator<=>(const GapBeforePeriod&, const GapBeforePeriod&) = default;
};
// 11: the deal a deal is paid from is unknown or cannot serve as its source.
struct BadPaidFrom {
  std::string deal;
  friend auto operator<=>(const BadPaidFrom&, const BadPaidFrom&) = default;
};
// 12: a deal has more than one escalation.
struct TooManyEscalations {
  std::string deal;
  friend auto operator<=>(const TooManyEscalations&, const TooManyEscalations&) = default;
};
// 13: a deal paid from another deal would earn a higher rate on a line than its source.
struct PaidFromExceedsSource {
  std::string deal;
  std::string source;
  friend auto operator<=>(const PaidFromExceedsSource&, const PaidFromExceedsSource&) = default;
};
// 14 (found while loading): a stored record holds money in another currency than the run's;
// `what` is "ledger_entry <id>", "statement <id>" or "deal_version <id>".
struct MoneyInOtherCurrency {
  std::string what;
  friend auto operator<=>(const MoneyInOtherCurrency&, const MoneyInOtherCurrency&) = default;
};
// 15 (loading): the period overlaps the period of an issued statement.
struct IssuedPeriodsOverlap {
  friend auto operator<=>(const IssuedPeriodsOverlap&, const IssuedPeriodsOverlap&) = default;
};
// 16: a stored adjustment targets an account that has no deal in the run.
struct AdjustmentWithoutDeal {
  std::string account;
  friend auto operator<=>(const AdjustmentWithoutDeal&, const AdjustmentWithoutDeal&) = default;
};
// 17: a stored adjustment targets a pot that no profit-split deal of the run names.
struct AdjustmentUnknownPot {
  std::string pot;
  friend auto operator<=>(const AdjustmentUnknownPot&, const AdjustmentUnknownPot&) = default;
};
// 18: a counter of an account adjustment names a deal the account does not have in the run.
struct AdjustmentUnknownDeal {
  std::string deal;
  friend auto operator<=>(const AdjustmentUnknownDeal&, const AdjustmentUnknownDeal&) = default;
};
// 19 (loading): the statement history shows a correction race.
struct CorrectionRace {
  friend auto operator<=>(const CorrectionRace&, const CorrectionRace&) = default;
};
// 20 (loading): two statements replace the same statement.
struct CorrectionConflict {
  friend auto operator<=>(const CorrectionConflict&, const CorrectionConflict&) = default;
};
// 21 (loading): for some sale, rate rules of a deal with equal precedence carry different rates.
struct RatesTie {
  std::string deal;
  friend auto operator<=>(const RatesTie&, const RatesTie&) = default;
};

using RoyaltyProblem =
    std::variant<BackwardsPeriod, UnmatchedLine, MissingRate, NoCatchAllRule, SharesNotOne,
                 OverlappingDeals, BeneficiariesDiffer, PotScopesDiffer, PotOverShared,
                 DuplicatePrior, GapBeforePeriod, BadPaidFrom, TooManyEscalations,
                 PaidFromExceedsSource, MoneyInOtherCurrency, IssuedPeriodsOverlap,
                 AdjustmentWithoutDeal, AdjustmentUnknownPot, AdjustmentUnknownDeal,
                 CorrectionRace, CorrectionConflict, RatesTie>;

static_assert(std::variant_size_v<RoyaltyProblem> == 22);

// The kind's name as declared above ("BackwardsPeriod", "UnmatchedLine", ...).
std::string_view problem_kind_name(const RoyaltyProblem& problem);

// The problem's one-line text, as operation answers list it under "blockers": the kind's name
// alone for a kind without fields, otherwise the name, " { ", each field as `name: value`
// separated by ", ", and " }":
//
//   BackwardsPeriod
//   UnmatchedLine { report: ReportId("r"), row_no: 17 }
//   OverlappingDeals { account: AccountId("a"), track: TrackId("t"), deals: [DealId("d")] }
//   GapBeforePeriod { what: "x", expected_from: YearMonth { year: 2025, month: 3 } }
//
// Identifiers are written as their type's name around the quoted text, lists of deals in
// brackets ("[]" when empty), numbers as plain digits with a minus sign when negative. Quoted
// texts escape backslash, double quote, tab, carriage return, line feed and NUL as \\, \", \t, \r,
// \n and \0; every other character that does not print (controls, format characters,
// surrogates, private use, unassigned code points, line, paragraph and space separators other
// than the plain space) and every combining mark that extends a grapheme is written as
// \u{hex}, lower case without leading zeros. Letters of any script print as they are. Bytes that
// are not UTF-8 are written as U+FFFD.
std::string problem_text(const RoyaltyProblem& problem);

// The texts of the problems, in the list's order.
std::vector<std::string> problem_texts(const std::vector<RoyaltyProblem>& problems);

// The check code the page words the problem by: "unmatched" (UnmatchedLine), "missing_rate",
// "no_catch_all", "shares_not_one", "overlapping", "beneficiaries_differ", "pot_scopes_differ",
// "pot_over_shared", "duplicate_prior", "gap", "bad_paid_from", "too_many_escalations",
// "points_exceed" (PaidFromExceedsSource), "other_currency" (MoneyInOtherCurrency),
// "issued_periods_overlap", "correction_race", "correction_conflict", "rates_tie", and "other"
// for BackwardsPeriod and the three adjustment kinds.
std::string_view problem_code(const RoyaltyProblem& problem);

// One English sentence that says what is wrong and, where the label can mend it, how, naming
// the problem's identifiers and values (identifiers and texts quoted as in `problem_text`, a
// month as 2025-03):
//
//   Line 2 of report "rep-2" is matched to no track: match it to a track or leave it out
//   The "USD" exchange rate for this period is missing
std::string problem_message(const RoyaltyProblem& problem);

// Sorts the problems by the problem order with a stable sort and reduces runs of equal
// neighbours to one: the form in which problem lists are handed on.
void sort_problems(std::vector<RoyaltyProblem>& problems);

}  // namespace tallyhand::royalty
