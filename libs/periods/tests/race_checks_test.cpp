// The conflict and race checks over issued statements.
#include "periods/race_checks.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "periods_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

// A statement of account "a" with a run, its period and a closing through the period's end.
IssuedStatement statement(std::string id, terms::YearMonth from, terms::YearMonth to) {
  // Fields not set here keep their defaults: version 1, no correction, not imported, chained from
  // nothing and replacing nothing.
  IssuedStatement s;
  s.id = std::move(id);
  s.account = "a";
  s.run = "R";
  s.period = base::Period{from, to};
  s.closing = terms::Closing{"a", to, {}, {}, {}};
  return s;
}

// Builds the issued statements in memory, so the checks can run without a database. It keeps two
// views in step: the statements by id, and for each replaced id the ids of the statements that
// replace it.
class Statements {
 public:
  Statements& add(IssuedStatement s) {
    // Has to come before the next line, which moves the statement away. The replaced id need not
    // belong to a statement in the set.
    if (s.replaces) issued_.replaced_by[*s.replaces].push_back(s.id);
    // An id already present keeps its first statement, so ids must differ within a test.
    issued_.statements.emplace(s.id, std::move(s));
    return *this;
  }
  const IssuedStatements& get() const { return issued_; }

 private:
  IssuedStatements issued_;
};

// This helper and the two after it take a copy and return it changed, so they can be nested and
// leave the argument as it was.
IssuedStatement versioned(IssuedStatement s, std::uint32_t version) {
  s.version = version;
  return s;
}
IssuedStatement replacing(IssuedStatement s, std::string replaced) {
  s.replaces = std::move(replaced);
  return s;
}
IssuedStatement chained(IssuedStatement s, std::string from) {
  s.chained_from = std::move(from);
  return s;
}

// Two adjoining half years: a closing through June lies before a statement that starts in July.
const terms::YearMonth jan{2024, 1}, jun{2024, 6}, jul{2024, 7}, dec_{2024, 12};

TEST(CorrectionConflicts, AreTheStatementsReplacedTwice) {
  EXPECT_TRUE(find_correction_conflicts(IssuedStatements{}).empty());
  Statements once;
  // A single replacement is an ordinary correction and no conflict.
  once.add(statement("S1", jan, jun)).add(replacing(versioned(statement("S1b", jan, jun), 2), "S1"));
  EXPECT_TRUE(find_correction_conflicts(once.get()).empty());

  Statements twice;
  twice.add(replacing(statement("S2", jan, jun), "X"))
      .add(replacing(statement("S3", jan, jun), "X"))
      .add(replacing(statement("S4", jan, jun), "W"))
      .add(replacing(statement("S5", jan, jun), "A"))
      .add(replacing(statement("S6", jan, jun), "A"));
  // A and X are each replaced by two statements, W by one. The result is in id order, not in the
  // order added, and a replaced id counts even when no such statement is in the set.
  EXPECT_EQ(find_correction_conflicts(twice.get()), (std::vector<std::string>{"A", "X"}));
}

TEST(CorrectionRaces, ChainedStatementsRaceOnlyOnAReplacedIssuedStatement) {
  Statements s;
  s.add(statement("S1", jan, jun))
      .add(replacing(versioned(statement("S1b", jan, jun), 2), "S1"))
      .add(chained(statement("S2", jul, dec_), "S1"))     // built on the replaced S1
      .add(chained(statement("S3", jul, dec_), "S1b"))    // built on the current S1b
      .add(chained(statement("S4", jul, dec_), "ghost"));  // chained from no issued statement
  // For a chained statement the link decides. S3 is built on S1b and does not race, although S1b
  // is version 2, which would make an unchained successor race.
  EXPECT_EQ(find_correction_races(s.get()), (std::vector<std::string>{"S2"}));
}

TEST(CorrectionRaces, ReplacedTwiceAndChainedFromTheReplacedIsARaceToo) {
  Statements s;
  s.add(statement("X", jan, jun))
      .add(replacing(statement("Y1", jan, jun), "X"))
      .add(replacing(statement("Y2", jan, jun), "X"))
      .add(chained(statement("Z", jul, dec_), "X"));
  EXPECT_EQ(find_correction_conflicts(s.get()), (std::vector<std::string>{"X"}));
  // The two checks report different ends of the problem: the conflict names the replaced X, the
  // race names Z, which was built on it. Y1 and Y2 are in neither list.
  EXPECT_EQ(find_correction_races(s.get()), (std::vector<std::string>{"Z"}));
}

TEST(CorrectionRaces, AnUnchainedStatementRacesAfterACorrectedPredecessor) {
  Statements plain;
  plain.add(statement("S1", jan, jun)).add(statement("S2", jul, dec_));
  EXPECT_TRUE(find_correction_races(plain.get()).empty());

  Statements second_version;
  second_version.add(versioned(statement("S1", jan, jun), 2)).add(statement("S2", jul, dec_));
  // S2 names no predecessor, so the closing before its first month is looked up: S1 closes in
  // 2024-06, and its version 2 marks it as corrected.
  EXPECT_EQ(find_correction_races(second_version.get()), (std::vector<std::string>{"S2"}));

  IssuedStatement by_correction = statement("S1", jan, jun);
  // A correction id is enough by itself; the version stays 1 here.
  by_correction.correction = "C1";
  Statements corrected;
  corrected.add(by_correction).add(statement("S2", jul, dec_));
  EXPECT_EQ(find_correction_races(corrected.get()), (std::vector<std::string>{"S2"}));

  // Another account's corrected statement is no predecessor; nor is a closing not before the
  // statement's first month.
  IssuedStatement elsewhere = versioned(statement("S0", jan, jun), 2);
  elsewhere.account = "b";
  Statements other;
  // S0 belongs to account "b". S1 shares the account but closes in 2024-12, after S2 starts in
  // 2024-07, so its version 3 does not matter.
  other.add(elsewhere).add(versioned(statement("S1", jul, dec_), 3)).add(statement("S2", jul, dec_));
  EXPECT_TRUE(find_correction_races(other.get()).empty());
}

TEST(CorrectionRaces, TheLatestEarlierClosingDecidesAndTheGreaterIdBreaksATie) {
  Statements latest;
  // A race does not carry forward: S1 races after S0, but S1 itself is version 1, so S2 is not
  // affected.
  latest.add(versioned(statement("S0", {2023, 7}, {2023, 12}), 2))
      .add(statement("S1", jan, jun))
      .add(statement("S2", jul, dec_));
  // S1 follows the corrected S0; S2 follows S1, not S0.
  EXPECT_EQ(find_correction_races(latest.get()), (std::vector<std::string>{"S1"}));

  Statements tie_to_corrected;
  // S1a and S1b both close in 2024-06. S1b has the greater id and is version 2, so S2 races.
  tie_to_corrected.add(statement("S1a", jan, jun)).add(versioned(statement("S1b", jan, jun), 2)).add(statement("S2", jul, dec_));
  EXPECT_EQ(find_correction_races(tie_to_corrected.get()), (std::vector<std::string>{"S2"}));

  Statements tie_to_plain;
  // The same tie with the versions swapped: S1b still wins, now as version 1, so the id breaks the
  // tie and not the higher version.
  tie_to_plain.add(versioned(statement("S1a", jan, jun), 2)).add(statement("S1b", jan, jun)).add(statement("S2", jul, dec_));
  EXPECT_TRUE(find_correction_races(tie_to_plain.get()).empty());

  // A year compared as a signed number: a closing of year -1 is before year 2024.
  Statements signed_year;
  // Compared as unsigned, -1 would become a huge year after 2024, S0 would not precede S2, and the
  // race would be missed.
  signed_year.add(versioned(statement("S0", {-1, 1}, {-1, 12}), 2)).add(statement("S2", jul, dec_));
  EXPECT_EQ(find_correction_races(signed_year.get()), (std::vector<std::string>{"S2"}));
}

TEST(CorrectionRaces, ImportedRunlessAndPeriodlessStatementsAreOnlyPredecessors) {
  IssuedStatement imported = statement("S2", jul, dec_);
  imported.imported = true;
  IssuedStatement runless = statement("S3", jul, dec_);
  runless.run.reset();
  IssuedStatement periodless = statement("S4", jul, dec_);
  periodless.period.reset();
  Statements s;
  // S1 is version 2 and closes before all three, so each would race if it were not imported or
  // lacking its run or period.
  s.add(versioned(statement("S1", jan, jun), 2)).add(imported).add(runless).add(periodless);
  EXPECT_TRUE(find_correction_races(s.get()).empty());

  IssuedStatement imported_corrected = versioned(statement("S1", jan, jun), 2);
  // Being imported keeps a statement from racing, not from counting as the corrected predecessor
  // of another.
  imported_corrected.imported = true;
  Statements predecessor;
  predecessor.add(imported_corrected).add(statement("S2", jul, dec_));
  EXPECT_EQ(find_correction_races(predecessor.get()), (std::vector<std::string>{"S2"}));
}

TEST(CorrectionRaces, ReplacedStatementsNeitherRaceNorPrecede) {
  Statements s;
  // S1 is out because S1c replaces it, which leaves S1c as the predecessor of S2. The helper does
  // not raise the version, so S1c does not count as corrected.
  s.add(versioned(statement("S1", jan, jun), 2))
      .add(replacing(statement("S1c", jan, jun), "S1"))
      .add(statement("S2", jul, dec_));
  EXPECT_TRUE(find_correction_races(s.get()).empty()) << "the current S1c is version 1 without a correction";
}

class RaceChecksOnAWorkspace : public testing::PeriodsDbTest {};

TEST_F(RaceChecksOnAWorkspace, FindTheRaceOfAStatementBuiltOnAReplacedOne) {
  const json first = {{"from", {{"year", 2024}, {"month", 1}}}, {"to", {{"year", 2024}, {"month", 6}}}};
  const json second = {{"from", {{"year", 2024}, {"month", 7}}}, {"to", {{"year", 2024}, {"month", 12}}}};
  const json closing = {{"account", "a1"}, {"through", {{"year", 2024}, {"month", 6}}}, {"unrecouped", "0"},
                        {"carried", "0"}, {"counters", json::array()}};
  put_frozen("statement", "S1", "statement", json{{"run", "R1"}, {"account", "a1"}, {"period", first}, {"closing", closing}});
  // Repeats the period and closing of S1 as version 2 and replaces it, so S1b becomes the current
  // statement for the first half year.
  put_frozen("statement", "S1b", "statement",
             json{{"run", "R1"}, {"account", "a1"}, {"period", first}, {"closing", closing}, {"version", 2}, {"replaces", "S1"}});
  // S2 has neither a chain link nor a closing. It races through the lookup: S1b closes in 2024-06,
  // before 2024-07, and is version 2.
  put_frozen("statement", "S2", "statement", json{{"run", "R2"}, {"account", "a1"}, {"period", second}});
  const auto issued = load_issued_statements(db());
  ASSERT_TRUE(issued.has_value());
  // S1 has one replacement only, so there is a race without a conflict.
  EXPECT_TRUE(find_correction_conflicts(*issued).empty());
  EXPECT_EQ(find_correction_races(*issued), (std::vector<std::string>{"S2"}));
}

}  // namespace
}  // namespace tallyhand::periods
