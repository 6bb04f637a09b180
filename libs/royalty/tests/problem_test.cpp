// The one-line texts of the royalty problems: every kind with its fields in order, and the
// quoting of identifiers and texts that hold quotes, backslashes, control and invisible
// characters.
#include "royalty/problem.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tallyhand::royalty {
namespace {

TEST(ProblemText, WritesEveryKindWithItsFieldsInOrder) {
  const std::vector<std::pair<RoyaltyProblem, std::string>> cases = {
      {BackwardsPeriod{}, "BackwardsPeriod"},
      {UnmatchedLine{"r", 17}, R"(UnmatchedLine { report: ReportId("r"), row_no: 17 })"},
      {MissingRate{"USD"}, R"(MissingRate { currency: Currency("USD") })"},
      {NoCatchAllRule{"d"}, R"(NoCatchAllRule { deal: DealId("d") })"},
      {SharesNotOne{"d"}, R"(SharesNotOne { deal: DealId("d") })"},
      {OverlappingDeals{"a", "t", {"d", "e"}},
       R"(OverlappingDeals { account: AccountId("a"), track: TrackId("t"), deals: [DealId("d"), DealId("e")] })"},
      {BeneficiariesDiffer{"a"}, R"(BeneficiariesDiffer { account: AccountId("a") })"},
      {PotScopesDiffer{"p"}, R"(PotScopesDiffer { pot: PotId("p") })"},
      {PotOverShared{"p"}, R"(PotOverShared { pot: PotId("p") })"},
      {DuplicatePrior{"account a"}, R"(DuplicatePrior { what: "account a" })"},
      {GapBeforePeriod{"x", {2025, 3}},
       R"(GapBeforePeriod { what: "x", expected_from: YearMonth { year: 2025, month: 3 } })"},
      {BadPaidFrom{"d"}, R"(BadPaidFrom { deal: DealId("d") })"},
      {TooManyEscalations{"d"}, R"(TooManyEscalations { deal: DealId("d") })"},
      {PaidFromExceedsSource{"d", "e"}, R"(PaidFromExceedsSource { deal: DealId("d"), source: DealId("e") })"},
      {MoneyInOtherCurrency{"ledger_entry l1"}, R"(MoneyInOtherCurrency { what: "ledger_entry l1" })"},
      {IssuedPeriodsOverlap{}, "IssuedPeriodsOverlap"},
      {AdjustmentWithoutDeal{"a"}, R"(AdjustmentWithoutDeal { account: AccountId("a") })"},
      {AdjustmentUnknownPot{"p"}, R"(AdjustmentUnknownPot { pot: PotId("p") })"},
      {AdjustmentUnknownDeal{"d"}, R"(AdjustmentUnknownDeal { deal: DealId("d") })"},
      {CorrectionRace{}, "CorrectionRace"},
      {CorrectionConflict{}, "CorrectionConflict"},
      {RatesTie{"d"}, R"(RatesTie { deal: DealId("d") })"},
  };
  ASSERT_EQ(cases.size(), std::variant_size_v<RoyaltyProblem>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.index(), i) << "cases follow the kinds' order";
    EXPECT_EQ(problem_text(cases[i].first), cases[i].second);
  }
}

TEST(ProblemText, WritesNumbersMonthsAndListsPlainly) {
  EXPECT_EQ(problem_text(GapBeforePeriod{"pot p", {-1, 12}}),
            R"(GapBeforePeriod { what: "pot p", expected_from: YearMonth { year: -1, month: 12 } })");
  EXPECT_EQ(problem_text(GapBeforePeriod{"", {2024, 1}}),
            R"(GapBeforePeriod { what: "", expected_from: YearMonth { year: 2024, month: 1 } })");
  EXPECT_EQ(problem_text(UnmatchedLine{"r", 4294967295u}), R"(UnmatchedLine { report: ReportId("r"), row_no: 4294967295 })");
  EXPECT_EQ(problem_text(UnmatchedLine{"r", 0}), R"(UnmatchedLine { report: ReportId("r"), row_no: 0 })");
  EXPECT_EQ(problem_text(OverlappingDeals{"a", "t", {}}),
            R"(OverlappingDeals { account: AccountId("a"), track: TrackId("t"), deals: [] })");
  EXPECT_EQ(problem_text(OverlappingDeals{"a", "t", {"only"}}),
            R"(OverlappingDeals { account: AccountId("a"), track: TrackId("t"), deals: [DealId("only")] })");
}

TEST(ProblemText, QuotesAndEscapesIdentifiersAndTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                       // accented letters print as they are
      {"l'album", R"("l'album")"},                               // so does the apostrophe
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\\\"", R"("\\\"")"},
      {"a\nb", R"("a\nb")"},
      {"\t\r", R"("\t\r")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"two words", R"("two words")"},                           // the plain space prints
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},                // controls
      {"\xC2\x85", R"("\u{85}")"},                               // a C1 control
      {"\xC2\xA0", R"("\u{a0}")"},                               // no-break space: a space separator
      {"\xE2\x80\x83", R"("\u{2003}")"},                         // em space
      {"\xE2\x80\x8B\xEF\xBB\xBF", R"("\u{200b}\u{feff}")"},     // invisible format characters
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},     // line and paragraph separators
      {"\xEE\x80\x80", R"("\u{e000}")"},                         // private use
      {"\xF0\x9F\x8E\xB5", "\"\xF0\x9F\x8E\xB5\""},              // a symbol outside the BMP prints
      {"e\xCC\x81", R"("e\u{301}")"},                            // a combining mark extends a grapheme
      {"\xE2\x80\x8D", R"("\u{200d}")"},                         // zero-width joiner
      {"\xCD\xB8", R"("\u{378}")"},                              // unassigned
      {"\xFF" "a", "\"\xEF\xBF\xBD" "a\""},                      // a byte that is not UTF-8
  };
  for (const auto& [id, quoted] : cases) {
    EXPECT_EQ(problem_text(MissingRate{id}), "MissingRate { currency: Currency(" + quoted + ") }") << quoted;
    EXPECT_EQ(problem_text(DuplicatePrior{id}), "DuplicatePrior { what: " + quoted + " }") << quoted;
  }
  EXPECT_EQ(problem_text(OverlappingDeals{"a\"", "t\n", {"d\\", "\xC3\xA9"}}),
            "OverlappingDeals { account: AccountId(\"a\\\"\"), track: TrackId(\"t\\n\"), "
            "deals: [DealId(\"d\\\\\"), DealId(\"\xC3\xA9\")] }");
}

TEST(ProblemTexts, KeepTheListOrder) {
  const std::vector<RoyaltyProblem> problems = {RatesTie{"d"}, BackwardsPeriod{}, MissingRate{"USD"}};
  EXPECT_EQ(problem_texts(problems), (std::vector<std::string>{R"(RatesTie { deal: DealId("d") })", "BackwardsPeriod",
                                                               R"(MissingRate { currency: Currency("USD") })"}));
  EXPECT_TRUE(problem_texts({}).empty());
}

// One problem of each kind, in the kinds' order, with the check code the page words it by.
std::vector<std::pair<RoyaltyProblem, std::string_view>> one_of_each_kind() {
  return {
      {BackwardsPeriod{}, "other"},
      {UnmatchedLine{"rep-2", 2}, "unmatched"},
      {MissingRate{"USD"}, "missing_rate"},
      {NoCatchAllRule{"d"}, "no_catch_all"},
      {SharesNotOne{"d"}, "shares_not_one"},
      {OverlappingDeals{"a", "t", {"d", "e"}}, "overlapping"},
      {BeneficiariesDiffer{"a"}, "beneficiaries_differ"},
      {PotScopesDiffer{"p"}, "pot_scopes_differ"},
      {PotOverShared{"p"}, "pot_over_shared"},
      {DuplicatePrior{"account a"}, "duplicate_prior"},
      {GapBeforePeriod{"account a", {2025, 3}}, "gap"},
      {BadPaidFrom{"d"}, "bad_paid_from"},
      {TooManyEscalations{"d"}, "too_many_escalations"},
      {PaidFromExceedsSource{"d", "e"}, "points_exceed"},
      {MoneyInOtherCurrency{"ledger_entry l1"}, "other_currency"},
      {IssuedPeriodsOverlap{}, "issued_periods_overlap"},
      {AdjustmentWithoutDeal{"a"}, "other"},
      {AdjustmentUnknownPot{"p"}, "other"},
      {AdjustmentUnknownDeal{"d"}, "other"},
      {CorrectionRace{}, "correction_race"},
      {CorrectionConflict{}, "correction_conflict"},
      {RatesTie{"d"}, "rates_tie"},
  };
}

TEST(ProblemMessage, EveryKindHasItsCodeAndASentenceInsteadOfItsDebugForm) {
  const auto cases = one_of_each_kind();
  ASSERT_EQ(cases.size(), std::variant_size_v<RoyaltyProblem>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RoyaltyProblem& problem = cases[i].first;
    EXPECT_EQ(problem.index(), i) << "cases follow the kinds' order";
    EXPECT_EQ(problem_code(problem), cases[i].second) << problem_text(problem);
    const std::string message = problem_message(problem);
    SCOPED_TRACE(message);
    EXPECT_EQ(message.find(problem_kind_name(problem)), std::string::npos);
    EXPECT_EQ(message.find("Id("), std::string::npos);
    EXPECT_EQ(message.find('{'), std::string::npos);
    EXPECT_EQ(message.find('\n'), std::string::npos);
    ASSERT_FALSE(message.empty());
    EXPECT_TRUE(message[0] >= 'A' && message[0] <= 'Z');
  }
}

TEST(ProblemMessage, NamesTheProblemsIdentifiersAndValues) {
  EXPECT_EQ(problem_message(UnmatchedLine{"rep-2", 2}),
            R"(Line 2 of report "rep-2" is matched to no track: match it to a track or leave it out)");
  EXPECT_EQ(problem_message(MissingRate{"USD"}), "The USD exchange rate for this period is missing");
  EXPECT_EQ(problem_message(MissingRate{"usd\n"}), R"(The "usd\n" exchange rate for this period is missing)");
  EXPECT_EQ(problem_message(OverlappingDeals{"a", "t", {"d", "e", "f"}}),
            R"(Two contracts cover the same track: deals "d", "e" and "f" of account "a" both take track "t")");
  EXPECT_EQ(problem_message(GapBeforePeriod{"pot p", {2025, 3}}),
            R"(The previous period is not issued for "pot p": start at 2025-03)");
  EXPECT_EQ(problem_message(PaidFromExceedsSource{"d", "e"}),
            R"(The points of deal "d" take more than deal "e" pays on some sales)");
  // Identifiers are quoted as in the one-line texts, so that no character of them hides.
  EXPECT_EQ(problem_message(NoCatchAllRule{"d\"\n"}),
            R"(The contract of deal "d\"\n" has no main rate: open it and add one)");
}

}  // namespace
}  // namespace tallyhand::royalty
