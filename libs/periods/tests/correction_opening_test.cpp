// Opening a correction on a real workspace: the refusals in their order, the stored row, the
// idempotent second opening, the ids, and the race rule.
#include "periods/correction_opening.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "periods_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

// Opens corrections on a workspace database and checks what is refused, what is stored and which
// id comes back. The fixture holds one issued run, R; a test adds further rows, calls open, and
// reads the id or turns the error into a code with code_of. The run is checked first and then the
// reason, and only after both is an already open correction looked up, whose id is answered in
// place of writing a new row. Statements that clash over a replacement block an opening as well,
// except for the run whose correction settles the clash.
const json kPeriod = {{"from", {{"year", 2024}, {"month", 1}}}, {"to", {{"year", 2024}, {"month", 6}}}};
const json kLaterPeriod = {{"from", {{"year", 2024}, {"month", 7}}}, {"to", {{"year", 2024}, {"month", 12}}}};
constexpr terms::StoredDate kDay{2024, 8, 3};

// A 'n'-character text of the two-byte letter "é".
std::string accented(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\xC3\xA9";
  return out;
}

class CorrectionOpeningTest : public testing::PeriodsDbTest {
 protected:
  void SetUp() override {
    PeriodsDbTest::SetUp();
    // The row has to be frozen, since that is what makes the run count as issued; the openings on
    // R depend on it.
    put_frozen("statement_run", "R", "run", {{"period", kPeriod}, {"issued_on", {2024, 7, 1}}});
  }

  CorrectionResult<std::string> open(std::string_view run, std::string_view reason,
                                     terms::StoredDate day = kDay) {
    // The clock moves on with each call, so two openings in one test do not share a time.
    return open_correction(db(), identity_, run, reason, day, "tester", ++clock_);
  }

  // A refusal becomes its short code and any other failure its full message, so an unexpected
  // store error shows its text in the failed comparison.
  static std::string code_of(const CorrectionResult<std::string>& result) {
    if (result) return "ok";
    const auto* refused = result.error().refused();
    return refused ? std::string(correction_refusal_code(refused->refusal)) : result.error().message();
  }

  std::vector<std::string> correction_rows() {
    auto ids = store::list_row_ids(db(), "correction");
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one; the next line therefore has to cope with a failed listing.
    EXPECT_TRUE(ids.has_value());
    return ids ? *ids : std::vector<std::string>{};
  }

  // A frozen statement of account `account` in run `run` with a closing through `through`.
  void statement(std::string_view id, std::string_view account, std::string_view run, const json& period,
                 json extra = json::object()) {
    json group = {{"run", run},
                  {"account", account},
                  {"number", "2024-006-001"},
                  {"period", period},
                  {"closing", {{"account", account}, {"through", period.at("to")}}}};
    // The extra members are merged last, so they add to the defaults above and win over one of the
    // same name.
    group.update(extra);
    put_frozen("statement", id, "statement", group);
  }

  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(1), 3);
  std::uint64_t clock_ = 1'800'000'000'000;
};

TEST_F(CorrectionOpeningTest, RefusesInTheOrderOfItsChecks) {
  // The two rows have the same content and differ only in being frozen. The frozen one is refused
  // as imported, the draft as not issued.
  put_frozen("statement", "S-imported", "statement", {{"imported", true}, {"account", "a"}});
  put("statement", "S-draft", "statement", {{"imported", true}, {"account", "a"}});
  // Trimming leaves nothing of this text, so it gets the same refusal as an empty reason.
  const std::string spaces = " \n\t\xE2\x80\x83 ";  // an em space among the others
  // The id "imported-anything" has no row at all: its prefix is enough to have it treated as
  // imported.
  struct Case {
    std::string run;
    std::string reason;
    std::string code;
  } cases[] = {
      {"nope", "", "not_issued"},  // the run is checked before the reason
      {"imported-anything", "why", "imported_not_correctable"},
      {"S-imported", "why", "imported_not_correctable"},
      {"S-draft", "why", "not_issued"},  // an unfrozen row is not issued
      {"R", "", "reason_needed"},
      {"R", spaces, "reason_needed"},
      {"R", accented(301), "reason_needed"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(open(c.run, c.reason)), c.code) << c.run;
  EXPECT_TRUE(correction_rows().empty());
}

TEST_F(CorrectionOpeningTest, StoresTheOpenRowOnceAndAnswersItAgain) {
  const terms::StoredDate early{-12, 0, 40};  // written as given: no calendar check
  // The padding is trimmed before the length is checked, so a reason of exactly 300 characters
  // passes despite the spaces and newline around it.
  auto first = open("R", "  \xE2\x80\x83" + accented(300) + "\n", early);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, "corr-R-1");

  const store::RowView stored = row("correction", "corr-R-1");
  // An open correction is a row that is not frozen; a frozen one counts as issued and would push
  // the next id up.
  EXPECT_FALSE(stored.frozen);
  EXPECT_EQ(stored.groups.at("correction"),
            (json{{"run", "R"}, {"period", kPeriod}, {"reason", accented(300)}, {"pins", json::object()},
                  {"opened_on", {-12, 0, 40}}}));

  // The reason is checked before the open correction is found; a good one answers the same id.
  EXPECT_EQ(code_of(open("R", " ")), "reason_needed");
  // The new reason and day are dropped: the stored content stays as the first opening wrote it.
  auto again = open("R", "another reason", {2025, 1, 1});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, "corr-R-1");
  EXPECT_EQ(row("correction", "corr-R-1").content, stored.content);
  EXPECT_EQ(correction_rows(), std::vector<std::string>{"corr-R-1"});

  auto prepared = prepare_correction(db(), "R", "why", kDay);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->id, "corr-R-1");
  // With a correction already open there is nothing to write, so the prepared change list is empty
  // and only the id matters.
  EXPECT_TRUE(prepared->changes.empty());
}

TEST_F(CorrectionOpeningTest, NumbersAfterTheIssuedCorrectionsOfTheRun) {
  json issued = {{"run", "R"}, {"period", kPeriod}, {"reason", "x"}, {"route", "reissue"}, {"number", 1}};
  put_frozen("correction", "corr-R-1", "correction", issued);
  issued["run"] = "R2";  // another run's correction does not count
  put_frozen("correction", "corr-R2-1", "correction", issued);
  auto opened = open("R", "second look");
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  // Two issued corrections exist but just one belongs to R, so the next number is 1 + 1 = 2;
  // counting both would have given 3.
  EXPECT_EQ(*opened, "corr-R-2");

  std::vector<IssuedCorrection> corrections(2);
  corrections[0].run = "RX";
  corrections[1].run = "R";
  // RX begins with R but is another run, so only the second entry counts.
  EXPECT_EQ(new_correction_id(corrections, "R").id, "corr-R-2");
  EXPECT_EQ(new_correction_id(corrections, "").id, "corr--1");  // a prefix is not a match
}

TEST_F(CorrectionOpeningTest, AStoreRefusalIsAFailureAndLeavesNoRow) {
  // A reason that is not UTF-8 passes the count but not the store.
  auto opened = open("R", "why\xFF");
  ASSERT_FALSE(opened.has_value());
  // The error has two forms: a refusal, when a rule of corrections says no, and a failure, which
  // carries the PeriodsError of the step that broke. Callers have to look at both.
  ASSERT_NE(opened.error().failure(), nullptr);
  EXPECT_EQ(opened.error().failure()->kind(), PeriodsError::Kind::write);
  EXPECT_TRUE(correction_rows().empty());
}

TEST_F(CorrectionOpeningTest, ARaceRefusesEveryRunButTheOneThatMendsIt) {
  // S1 (run R) was replaced by S1b; S2 of the later run R2 was issued from the old S1.
  put_frozen("statement_run", "R2", "run", {{"period", kLaterPeriod}});
  put_frozen("statement_run", "R3", "run", {{"period", kLaterPeriod}});
  statement("S1", "a", "R", kPeriod);
  statement("S1b", "a", "R", kPeriod, {{"version", 2}, {"replaces", "S1"}, {"correction", "corr-R-1"}});
  statement("S2", "a", "R2", kLaterPeriod, {{"chained_from", "S1"}});

  // R is the run whose statement was replaced, and R3 has no statements at all. Both are refused,
  // so the race holds up runs that have no part in it.
  for (const std::string run : {"R", "R3"}) {
    auto refused = open(run, "why");
    ASSERT_FALSE(refused.has_value());
    ASSERT_NE(refused.error().refused(), nullptr);
    EXPECT_EQ(refused.error().refused()->refusal, CorrectionRefusal::correction_race);
    using Pair = std::pair<std::string, std::string>;
    // Each pair names the statement issued from the outdated one and the run it belongs to, which
    // is the run to correct.
    EXPECT_EQ(refused.error().refused()->racing, (std::vector<Pair>{{"S2", "R2"}}));
    EXPECT_NE(refused.error().message().find("S2 of run R2"), std::string::npos) << refused.error().message();
  }
  // Correcting R2 is the way to put S2 right, so the race must not block it; otherwise no run
  // could be opened again.
  auto mending = open("R2", "issued from a replaced version");
  ASSERT_TRUE(mending.has_value()) << mending.error().message();
  EXPECT_EQ(*mending, "corr-R2-1");
}

TEST_F(CorrectionOpeningTest, AStatementReplacedTwiceRefusesEveryRun) {
  statement("S1", "a", "R", kPeriod);
  statement("S1b", "a", "R", kPeriod, {{"version", 2}, {"replaces", "S1"}});
  statement("S1c", "a", "R", kPeriod, {{"version", 2}, {"replaces", "S1"}});
  auto refused = open("R", "why");
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().refused(), nullptr);
  // The conflict names the statement that was replaced, not the two that replace it, and the race
  // pairs are not involved. Here even the run that owns the statements is refused.
  EXPECT_EQ(refused.error().refused()->conflicts, std::vector<std::string>{"S1"});
  EXPECT_EQ(refused.error().message(), "correction_race: replaced by two statements or more: S1");
  EXPECT_TRUE(correction_rows().empty());
}

TEST(CorrectionReasons, AreTrimmedAndCountedInCharacters) {
  EXPECT_EQ(checked_reason("  late report \n"), "late report");
  // The limit is 300 characters, not bytes: this text is 600 bytes long and passes, while one more
  // letter is refused.
  EXPECT_EQ(checked_reason(accented(300)), accented(300));
  EXPECT_FALSE(checked_reason(accented(301)).has_value());
  EXPECT_FALSE(checked_reason("\xE2\x80\x83\n").has_value());
  // Only the ends are trimmed; the space inside stays.
  EXPECT_EQ(checked_reason(" a b "), "a b");
}

TEST(CorrectionRefusals, HaveTheirCodesByNumber) {
  EXPECT_EQ(correction_refusal_code(CorrectionRefusal::not_issued), "not_issued");
  EXPECT_EQ(correction_refusal_code(CorrectionRefusal::correction_race), "correction_race");
  EXPECT_EQ(correction_refusal_code(CorrectionRefusal::bad_pin), "bad_pin");
  EXPECT_EQ(correction_refusal_from_number(4), CorrectionRefusal::correction_changed);
  // A number outside the list, above or below, gives no value and is not cast to a refusal that
  // does not exist.
  EXPECT_FALSE(correction_refusal_from_number(9).has_value());
  EXPECT_FALSE(correction_refusal_from_number(-1).has_value());
}

TEST(CorrectionGroups, AreWrittenWithTheirMembers) {
  const base::Period period{{2024, 1}, {2024, 6}};
  // The layout is the one the stored row has: the date as an array of year, month and day, the
  // pins as an object, and the period as nested year and month objects.
  EXPECT_EQ(correction_to_json("R", period, "why", {{"d1", 2}}, {2024, 8, 3}),
            (json{{"run", "R"}, {"period", kPeriod}, {"reason", "why"}, {"pins", {{"d1", 2}}},
                  {"opened_on", {2024, 8, 3}}}));
}

}  // namespace
}  // namespace tallyhand::periods
