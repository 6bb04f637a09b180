// The readable form of the royalty problems that answers list beside their one-line texts.
#include "royalty/problem_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tallyhand::royalty {
namespace {

using nlohmann::json;

TEST(ProblemJson, GivesTheCodeKindFieldsTextAndMessage) {
  EXPECT_EQ(problem_json(UnmatchedLine{"rep-2", 2}), json::parse(R"({
      "code": "unmatched", "kind": "UnmatchedLine", "fields": {"report": "rep-2", "row_no": 2},
      "text": "UnmatchedLine { report: ReportId(\"rep-2\"), row_no: 2 }",
      "message": "Line 2 of report \"rep-2\" is matched to no track: match it to a track or leave it out"})"));
  const json gap = problem_json(GapBeforePeriod{"account a", {987, 3}});
  EXPECT_EQ(gap["code"], "gap");
  EXPECT_EQ(gap["fields"], json::parse(R"({"what": "account a", "expected_from": "0987-03"})"));
  EXPECT_EQ(problem_json(OverlappingDeals{"a", "t", {"d", "e"}})["fields"],
            json::parse(R"({"account": "a", "track": "t", "deals": ["d", "e"]})"));
  const json race = problem_json(CorrectionRace{});
  EXPECT_EQ(race["fields"], json::object());
  EXPECT_EQ(race["text"], "CorrectionRace");
  EXPECT_EQ(race["code"], "correction_race");
}

TEST(ProblemJson, KeepsTheListOrderAndStandsInForAFigureTooLarge) {
  const json listed = problems_json({MissingRate{"USD"}, BackwardsPeriod{}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["code"], "missing_rate");
  EXPECT_EQ(listed[1]["code"], "other");
  EXPECT_EQ(problems_json({}), json::array());
  EXPECT_EQ(too_large_json("a figure is too large"),
            json::parse(R"({"code": "too_large", "kind": null, "fields": {}, "text": "a figure is too large",
                            "message": "a figure is too large"})"));
}

}  // namespace
}  // namespace tallyhand::royalty
