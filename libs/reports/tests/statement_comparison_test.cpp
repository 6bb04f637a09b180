/*
 * Pins how sum_figures_by_account sets the accounts rebuilt here against the rows of a received
 * statement and explains what differs. Names in the ComparisonContext lead a stated row to an
 * account; a figure then holds the rebuilt value, the stated one and their difference, as far as
 * they are known, and the summary counts the outcomes. account_a1, matching_row and context_a1
 * agree with each other, so a test changes a figure or two and reads the result. causes_text turns
 * the causes into one string, which makes their order part of what is checked.
 */
#include "reports/statement_comparison.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tallyhand::reports {
namespace {

using base::Decimal;

Decimal d(std::string_view text) { return *Decimal::parse(text); }

// The enum value is the index into the `figures` of a row or an account.
constexpr std::size_t at(StatementFigure figure) { return static_cast<std::size_t>(figure); }

// One account a1 with deal d1 at 15 %: gross 1000.00 over `rows` breakdown rows, royalty 150,
// nothing recouped, 150 due.
RebuiltAccount account_a1(int rows = 1) {
  RebuiltAccount account{"a1", {"d1"}, {}, d("150"), d("0"), d("0"), d("150")};
  // The gross is split evenly because the number of rows decides how large a gap still passes as
  // rounding. 1, 2 and 5 divide 1000 exactly; with 3 the shares would no longer add up to 1000.
  Decimal share = *d("1000").div(Decimal::from_int(rows));
  for (int i = 0; i < rows; ++i) account.bases.push_back(share);
  return account;
}

// The stated row that matches account_a1 exactly.
StatedRow matching_row() {
  // costs_charged stays unset, so that figure has no stated value. The rate is a fraction: 0.15 is
  // 15 %.
  StatedRow row{"Alice", {}};
  row.figures[at(StatementFigure::gross)] = d("1000.00");
  row.figures[at(StatementFigure::rate)] = d("0.15");
  row.figures[at(StatementFigure::royalty)] = d("150.00");
  row.figures[at(StatementFigure::advance_recouped)] = d("0");
  row.figures[at(StatementFigure::balance_carried)] = d("0");
  row.figures[at(StatementFigure::amount_paid)] = d("150");
  return row;
}

// Alice leads to a1, whose deal d1 pays 0.15. The exchange rate lets a gross gap be put down to
// another conversion: 1050 stated against 1000 is a ratio of 1.05, and 1.05 times 0.9000 gives the
// 0.9450 that the cause reports.
ComparisonContext context_a1() {
  ComparisonContext context;
  context.names = {{"Alice", "a1"}};
  context.deal_rates = {{"d1", d("0.15")}};
  context.fx_rates = {{d("0.9000"), "USD"}};
  return context;
}

// For inputs that stay within the decimal range, since the result is dereferenced after a
// non-fatal EXPECT. The test for refused figures calls sum_figures_by_account itself.
ComparisonSummary compare_one(const RebuiltAccount& ours, const StatedRow& theirs,
                              const ComparisonContext& context = context_a1()) {
  auto summary = sum_figures_by_account({ours}, {theirs}, context, "EUR", {{2024, 1}, {2024, 6}});
  EXPECT_TRUE(summary.has_value());
  return *summary;
}

// Writes each cause as its code and, in brackets, its values, parted by single spaces; no causes
// give an empty string. Amounts are compared as text, so "100.00" and "100" are different
// expectations.
std::string causes_text(const std::vector<ReconcileCause>& causes) {
  std::string out;
  for (const ReconcileCause& cause : causes) {
    if (!out.empty()) out += " ";
    out += cause_code(cause);
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, MissingReport>) {
            out += "(" + c.report + "," + c.name + "," + c.amount.to_string() + ")";
          } else if constexpr (std::is_same_v<C, RateDiffers>) {
            out += "(" + c.theirs.to_string() + "," + c.contract.to_string() + "," + c.deal + ")";
          } else if constexpr (std::is_same_v<C, CurrencyRate>) {
            out += "(" + c.currency + "," + c.rate.to_string() + ")";
          } else if constexpr (std::is_same_v<C, Unexplained>) {
            out += "(" + std::string(figure_code(c.figure)) + "," + c.amount.to_string() + ")";
          } else {
            // Causes that carry just an amount end here, such as rounding, report_not_imported and
            // cost_not_charged. A new cause without an `amount` member fails to compile until it
            // gets a branch of its own.
            out += "(" + c.amount.to_string() + ")";
          }
        },
        cause);
  }
  return out;
}

TEST(SumFiguresByAccount, MatchesAtTheCent) {
  RebuiltAccount ours = account_a1();
  // 120.0049 and 120.004 both come to 120.00 at the cent, so neither royalty nor payment counts as
  // a gap. The gross of 1000.00 at 15 % would give 150, not 120, and the account still matches: a
  // figure is compared with its counterpart, not recomputed from the others.
  ours.earned = d("120.0049");
  ours.due = d("120.0049");
  StatedRow theirs = matching_row();
  theirs.figures[at(StatementFigure::royalty)] = d("120.004");
  theirs.figures[at(StatementFigure::amount_paid)] = d("120.004");
  const ComparisonSummary summary = compare_one(ours, theirs);
  ASSERT_EQ(summary.accounts.size(), 1u);
  EXPECT_TRUE(summary.accounts[0].matches);
  EXPECT_TRUE(summary.accounts[0].causes.empty());
  EXPECT_EQ(summary.matching, 1u);
  EXPECT_EQ(summary.total_gap, d("0"));
  EXPECT_EQ(summary.currency, "EUR");
  const FigureComparison& costs = summary.accounts[0].figures[at(StatementFigure::costs_charged)];
  EXPECT_FALSE(costs.rebuilt);
  EXPECT_FALSE(costs.difference);
}

// Each case changes the matching row (or the account) and names the causes and the counter.
TEST(SumFiguresByAccount, FindsTheCausesInTheirOrder) {
  struct Case {
    std::string what;
    int rows;
    std::vector<std::pair<StatementFigure, std::optional<std::string>>> stated;
    // Amounts are mostly ours minus theirs: 150 due against 138 stated gives 12, and 0 recouped
    // against 40 gives -40. report_not_imported turns it round and gives the surplus they state,
    // 100.00 for 1100.00.
    std::string causes;
    bool explained;
    // Size of the difference on amount_paid alone: 120 stated against 150 due gives 30, while a
    // royalty 10 off leaves it at 0.
    std::string gap;
  };
  using F = StatementFigure;
  // The allowance for rounding grows with the breakdown rows: 0.03 passes with five and not with
  // two. A gross ratio of 1.05 is read as another exchange rate, one of 1.10 already as a report
  // not imported. One cause covers the recouped and carried figures when both are off by the same
  // 40. A rate 0.0004 off yields no cause but still stops the match, so the account counts as
  // unexplained with an empty list.
  const Case cases[] = {
      {"gross 0.03 within five rows", 5, {{F::gross, "999.97"}}, "rounding(0.03)", true, "0"},
      {"gross 0.03 beyond two rows", 2, {{F::gross, "999.97"}}, "unexplained(gross,0.03)", false, "0"},
      {"more receipts stated, ratio at 1.10", 1, {{F::gross, "1100.00"}}, "report_not_imported(100.00)", true, "0"},
      {"converted at another rate", 1, {{F::gross, "1050.00"}}, "currency_rate(USD,0.9450)", true, "0"},
      {"a rate that is not the contract's", 1, {{F::rate, "0.12"}, {F::royalty, "120"}, {F::amount_paid, "120"}},
       "rate_differs(0.12,0.15,d1)", true, "30"},
      {"a rate within 0.0005 is no cause", 1, {{F::rate, "0.1504"}}, "", false, "0"},
      {"recouped and carried both off", 1, {{F::advance_recouped, "40"}, {F::balance_carried, "-40"}},
       "cost_not_charged(-40)", true, "0"},
      {"one cent still to recoup", 1, {{F::balance_carried, "-0.01"}}, "rounding(0.01)", true, "0"},
      {"one cent on amount paid", 1, {{F::amount_paid, "149.99"}}, "rounding(0.01)", true, "0.01"},
      {"one cent on two figures is one rounding, said once", 1, {{F::royalty, "149.99"}, {F::balance_carried, "-0.01"}},
       "rounding(0.01)", true, "0"},
      {"twelve on amount paid", 1, {{F::amount_paid, "138"}}, "unexplained(amount_paid,12)", false, "12"},
      {"royalty off beyond the rows", 1, {{F::royalty, "140"}}, "unexplained(royalty,10)", false, "0"},
      {"royalty off and paid off: paid is not examined", 1, {{F::royalty, "140"}, {F::amount_paid, "140"}},
       "unexplained(royalty,10)", false, "10"},
  };
  for (const Case& c : cases) {
    StatedRow theirs = matching_row();
    for (const auto& [figure, value] : c.stated) {
      theirs.figures[at(figure)] = value ? std::optional<Decimal>(d(*value)) : std::nullopt;
    }
    const ComparisonSummary summary = compare_one(account_a1(c.rows), theirs);
    ASSERT_EQ(summary.accounts.size(), 1u) << c.what;
    EXPECT_EQ(causes_text(summary.accounts[0].causes), c.causes) << c.what;
    // Holds for the rounding cases as well: a gap of one cent is explained, not treated as a
    // match.
    EXPECT_FALSE(summary.accounts[0].matches) << c.what;
    EXPECT_EQ(summary.explained, c.explained ? 1u : 0u) << c.what;
    EXPECT_EQ(summary.unexplained, c.explained ? 0u : 1u) << c.what;
    EXPECT_EQ(summary.total_gap, d(c.gap)) << c.what;
  }
}

TEST(SumFiguresByAccount, NamesTheReportTheStatementLeftOut) {
  ComparisonContext context = context_a1();
  // Amounts are keyed by account and report. With 800 stated the gap is 200: a0's report of
  // exactly 200 belongs to another account and is passed over, while r2 fits once 200.004 is
  // rounded to 200.00. r2 has no entry in `report_names`, so its id stands in for the name.
  context.report_amounts = {{{"a0", "r0"}, d("200")}, {{"a1", "r1"}, d("99.5")}, {{"a1", "r2"}, d("200.004")}};
  context.report_names = {{"r1", "Spring"}};
  StatedRow theirs = matching_row();
  theirs.figures[at(StatementFigure::gross)] = d("800");
  EXPECT_EQ(causes_text(compare_one(account_a1(), theirs, context).accounts[0].causes),
            "missing_report(r2,r2,200.00)");
  theirs.figures[at(StatementFigure::gross)] = d("900.5");
  EXPECT_EQ(causes_text(compare_one(account_a1(), theirs, context).accounts[0].causes),
            "missing_report(r1,Spring,99.5)");
}

TEST(SumFiguresByAccount, RebuildsNoRateFromDealsThatDisagree) {
  RebuiltAccount ours = account_a1();
  ours.deals = {"d1", "d2"};
  ComparisonContext context = context_a1();
  // 15 % and 20 % leave no single contract rate. The stated 0.15 then has nothing to be compared
  // with, which does not count against the match.
  context.deal_rates["d2"] = d("0.20");
  const ComparisonSummary summary = compare_one(ours, matching_row(), context);
  EXPECT_FALSE(summary.accounts[0].figures[at(StatementFigure::rate)].rebuilt);
  EXPECT_TRUE(summary.accounts[0].matches);
}

// A statement reaching an account that the engine computed nothing for: the rate is still the
// contract's, from the catch-all rate of its deals; deals that disagree still give none.
TEST(SumFiguresByAccount, TheContractRateOfAnAccountNothingWasComputedFor) {
  ComparisonContext context = context_a1();
  context.names["Bob"] = "a2";
  context.names["Carla"] = "a3";
  context.names["Dan"] = "a4";
  context.deal_rates["d2"] = d("0.20");
  context.deal_rates["d3"] = d("0.10");
  context.deal_rates["d4"] = d("0.12");
  // d9 has no rate and is passed over, so a2 gets 0.20 from d2 alone; a4 has no entry at all.
  context.account_deals = {{"a2", {"d2", "d9"}}, {"a3", {"d3", "d4"}}};
  StatedRow bob{"Bob", {}};
  bob.figures[at(StatementFigure::rate)] = d("0.2");
  bob.figures[at(StatementFigure::royalty)] = d("40");
  StatedRow carla{"Carla", {}};
  carla.figures[at(StatementFigure::rate)] = d("0.1");
  StatedRow dan{"Dan", {}};
  dan.figures[at(StatementFigure::rate)] = d("0.15");
  auto summary = sum_figures_by_account({}, {bob, carla, dan}, context, "EUR", {{2024, 1}, {2024, 6}});
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->accounts.size(), 3u);
  const FigureComparison& b = summary->accounts[0].figures[at(StatementFigure::rate)];
  EXPECT_EQ(b.rebuilt, d("0.20"));
  EXPECT_EQ(b.difference, d("0"));
  EXPECT_EQ(causes_text(summary->accounts[0].causes), "report_not_imported(40)");
  EXPECT_FALSE(summary->accounts[0].figures[at(StatementFigure::royalty)].rebuilt);
  EXPECT_FALSE(summary->accounts[1].figures[at(StatementFigure::rate)].rebuilt);  // 10 % and 12 %
  EXPECT_FALSE(summary->accounts[2].figures[at(StatementFigure::rate)].rebuilt);  // no deal known
  // Carla and Dan state no more than a rate, with no contract rate to meet it, and they are still
  // counted as explained.
  EXPECT_EQ(summary->explained, 3u);

  // A rebuilt statement that names no deal (nothing earned) takes the rate of the account's deals;
  // one that names its deals keeps their rate.
  RebuiltAccount quiet{"a2", {}, {}, d("0"), d("0"), d("0"), d("0")};
  // No row names a1, so it follows the stated rows and sits at index 1, with the rate of its own
  // deal d1.
  auto rebuilt = sum_figures_by_account({quiet, account_a1()}, {bob}, context, "EUR", {{2024, 1}, {2024, 6}});
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->accounts[0].figures[at(StatementFigure::rate)].rebuilt, d("0.20"));
  EXPECT_EQ(rebuilt->accounts[1].figures[at(StatementFigure::rate)].rebuilt, d("0.15"));
}

TEST(SumFiguresByAccount, ListsUnknownNamesMissingAccountsAndStatementsNothingWasComputedFor) {
  ComparisonContext context = context_a1();
  context.names["Bob"] = "a2";
  context.names["Carla"] = "a3";
  // Two names lead to a3, and "C." sorts before "Carla" because the full stop precedes letters.
  context.names["C."] = "a3";
  StatedRow stranger{"Zed", {}};
  stranger.figures[at(StatementFigure::amount_paid)] = d("10");
  StatedRow bob{"Bob", {}};
  bob.figures[at(StatementFigure::royalty)] = d("33.333");
  RebuiltAccount carla{"a3", {}, {}, d("5"), d("0"), d("0"), d("5")};
  // Stated rows come first, in the order given, and rebuilt accounts without a row follow: Zed,
  // Bob, Alice, then a3.
  auto summary = sum_figures_by_account({account_a1(), carla}, {stranger, bob, matching_row()}, context, "EUR",
                                        {{2024, 1}, {2024, 6}});
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->accounts.size(), 4u);
  const AccountComparison& zed = summary->accounts[0];
  EXPECT_FALSE(zed.account);
  EXPECT_FALSE(zed.matches);
  EXPECT_EQ(zed.figures[at(StatementFigure::amount_paid)].stated, d("10"));
  EXPECT_FALSE(zed.figures[at(StatementFigure::amount_paid)].difference);
  const AccountComparison& b = summary->accounts[1];
  EXPECT_EQ(b.account, "a2");
  EXPECT_EQ(causes_text(b.causes), "report_not_imported(33.333)");  // as read, not rounded
  const AccountComparison& missing = summary->accounts[3];
  EXPECT_EQ(missing.name, "C.");  // the first name in key order that leads to it
  EXPECT_EQ(missing.figures[at(StatementFigure::royalty)].rebuilt, d("5"));
  EXPECT_FALSE(missing.figures[at(StatementFigure::royalty)].stated);
  EXPECT_EQ(summary->unknown, 1u);
  EXPECT_EQ(summary->explained, 1u);
  EXPECT_EQ(summary->matching, 1u);
  EXPECT_EQ(summary->missing_theirs, 1u);
}

TEST(SumFiguresByAccount, WithoutStatementsEveryAccountIsMissing) {
  RebuiltAccount other{"zz", {}, {}, d("1"), d("0"), d("0"), d("1")};
  auto summary = sum_figures_by_account({account_a1(), other}, {}, context_a1(), "EUR", {{2024, 1}, {2024, 6}});
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->missing_theirs, 2u);
  EXPECT_EQ(summary->accounts[0].name, "Alice");
  // The context has no name that leads to zz, so its id is shown instead.
  EXPECT_EQ(summary->accounts[1].name, "zz");
  EXPECT_EQ(summary->matching + summary->explained + summary->unexplained + summary->unknown, 0u);
}

// The gaps that follow from an explained one get no second cause: receipts one side counts
// give royalties at the contract's rate, and, while the artist recoups, as much recouped. Each
// case is an artist at 18 % with 1,000.00 of receipts here; `advance` is what was left to recoup
// when the period opened (1,000.00 while recouping, nothing once recouped).
TEST(SumFiguresByAccount, GapsThatFollowFromAnExplainedOneGetNoCauseOfTheirOwn) {
  struct Case {
    std::string what;
    bool recouping;
    // Here an empty string, not an absent optional, clears a figure.
    std::vector<std::pair<StatementFigure, std::string>> stated;  // over the figures of our side
    std::string causes;
    bool explained;
    std::string gap;
  };
  using F = StatementFigure;
  // The extra receipts of 224.83 earn 40.47 at 18 %, so royalties of 220.47 against 180 follow
  // from the report; while recouping, 1,000.00 less 220.47 leaves the 779.53 carried. A figure
  // gets a cause of its own once it departs from that: royalties of 250.00 are reported with their
  // whole difference from ours, 180 less 250.00 or -70.00, not the 29.53 beyond the expected
  // 220.47.
  const Case cases[] = {
      {"a report we lack, while recouping", true,
       {{F::gross, "1224.83"}, {F::royalty, "220.47"}, {F::advance_recouped, "220.47"}, {F::balance_carried, "779.53"}},
       "report_not_imported(224.83)", true, "0"},
      {"a report we lack, once recouped", false,
       {{F::gross, "1224.83"}, {F::royalty, "220.47"}, {F::amount_paid, "220.47"}}, "report_not_imported(224.83)", true,
       "40.47"},
      {"a report we lack, royalties not stated", true,
       {{F::gross, "1224.83"}, {F::royalty, ""}, {F::advance_recouped, "220.47"}, {F::balance_carried, "779.53"}},
       "report_not_imported(224.83)", true, "0"},
      {"a report we lack, paying off the advance on the way", true,
       {{F::gross, "6000.00"}, {F::royalty, "1080.00"}, {F::advance_recouped, "1000.00"}, {F::balance_carried, "0"},
        {F::amount_paid, "80.00"}},
       "report_not_imported(5000.00)", true, "80"},
      {"a report they lack, while recouping", true,
       {{F::gross, "775.17"}, {F::royalty, "139.53"}, {F::advance_recouped, "139.53"}, {F::balance_carried, "860.47"}},
       "missing_report(r1,Spring,224.83)", true, "0"},
      {"a rate gap, while recouping", true,
       {{F::rate, "0.15"}, {F::royalty, "150.00"}, {F::advance_recouped, "150.00"}, {F::balance_carried, "850.00"}},
       "rate_differs(0.15,0.18,d1)", true, "0"},
      {"a rate gap, once recouped", false, {{F::rate, "0.15"}, {F::royalty, "150.00"}, {F::amount_paid, "150.00"}},
       "rate_differs(0.15,0.18,d1)", true, "30"},
      {"a report we lack and royalties of another size", true,
       {{F::gross, "1224.83"}, {F::royalty, "250.00"}, {F::advance_recouped, "220.47"}, {F::balance_carried, "779.53"}},
       "report_not_imported(224.83) unexplained(royalty,-70.00)", false, "0"},
      {"a report we lack and more recouped than it earned", true,
       {{F::gross, "1224.83"}, {F::royalty, "220.47"}, {F::advance_recouped, "320.47"}, {F::balance_carried, "679.53"}},
       "report_not_imported(224.83) cost_not_charged(-140.47)", true, "0"},
      {"a rate gap and a cost recouped one side only", true,
       {{F::rate, "0.15"}, {F::royalty, "150.00"}, {F::advance_recouped, "250.00"}, {F::balance_carried, "850.00"}},
       "rate_differs(0.15,0.18,d1) cost_not_charged(-70.00)", true, "0"},
  };
  for (const Case& c : cases) {
    RebuiltAccount ours{"a1", {"d1"}, {d("1000")}, d("180"), d("0"), d("0"), d("180")};
    // The account starts as once recouped, with all 180 due. While recouping, the 180 goes against
    // the 1,000.00 left to recoup, which leaves 820 and nothing to pay.
    if (c.recouping) {
      ours.recouped = d("180");
      ours.unrecouped_close = d("820");
      ours.due = d("0");
    }
    ComparisonContext context = context_a1();
    context.deal_rates = {{"d1", d("0.18")}};
    // r1 has the size of the 224.83 gap in both directions, but it is named as missing just where
    // the statement has less than we do.
    context.report_amounts = {{{"a1", "r1"}, d("224.83")}};
    context.report_names = {{"r1", "Spring"}};
    StatedRow theirs{"Alice", {}};
    theirs.figures[at(F::gross)] = d("1000.00");
    theirs.figures[at(F::rate)] = d("0.18");
    theirs.figures[at(F::royalty)] = d("180.00");
    theirs.figures[at(F::advance_recouped)] = ours.recouped;
    theirs.figures[at(F::balance_carried)] = ours.unrecouped_close;
    theirs.figures[at(F::amount_paid)] = ours.due;
    for (const auto& [figure, value] : c.stated) {
      theirs.figures[at(figure)] = value.empty() ? std::nullopt : std::optional<Decimal>(d(value));
    }
    // Keyed on the wording of the case: renaming it drops the split. The two parts still add up to
    // 1000.00, with r1's 224.83 as a row of its own.
    if (c.what.starts_with("a report they lack")) ours.bases = {d("775.17"), d("224.83")};
    const ComparisonSummary summary = compare_one(ours, theirs, context);
    ASSERT_EQ(summary.accounts.size(), 1u) << c.what;
    EXPECT_EQ(causes_text(summary.accounts[0].causes), c.causes) << c.what;
    EXPECT_EQ(summary.explained, c.explained ? 1u : 0u) << c.what;
    EXPECT_EQ(summary.unexplained, c.explained ? 0u : 1u) << c.what;
    EXPECT_EQ(summary.total_gap, d(c.gap)) << c.what;
  }
}

// An artist of the sheet without a contract has nothing of ours to compare with: the total gap
// on amounts paid leaves it out (and the page and the report say so).
TEST(SumFiguresByAccount, TheTotalGapLeavesUnknownArtistsOut) {
  StatedRow stranger{"Zed", {}};
  stranger.figures[at(StatementFigure::amount_paid)] = d("100");
  auto summary = sum_figures_by_account({account_a1()}, {matching_row(), stranger}, context_a1(), "EUR",
                                        {{2024, 1}, {2024, 6}});
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->matching, 1u);
  EXPECT_EQ(summary->unknown, 1u);
  EXPECT_EQ(summary->explained + summary->unexplained, 0u);
  EXPECT_EQ(summary->total_gap, d("0"));
  EXPECT_TRUE(summary->accounts[1].causes.empty());
}

TEST(SumFiguresByAccount, RefusesFiguresBeyondTheDecimalRange) {
  RebuiltAccount ours = account_a1();
  // The first amount still parses by itself; adding 1 passes the range, and the call must return
  // no value rather than a wrong sum.
  ours.bases = {d("79228162514264337593543950335"), d("1")};
  EXPECT_FALSE(sum_figures_by_account({ours}, {matching_row()}, context_a1(), "EUR", {{2024, 1}, {2024, 6}}));
}

}  // namespace
}  // namespace tallyhand::reports
