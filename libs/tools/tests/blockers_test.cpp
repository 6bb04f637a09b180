// The answer of a computation its problems stopped: the one-line texts under "blockers", as
// callers read them, and one readable object per text under "problems".
#include "tools/blockers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tallyhand::tools {
namespace {

using nlohmann::json;

TEST(Blockers, KeepTheTextsAndAddOneReadableProblemPerText) {
  json answer{{"ready", false}};
  add_blockers(answer, royalty::RoyaltyError::from_problems({royalty::UnmatchedLine{"rep-2", 2}, royalty::MissingRate{"USD"}}));
  EXPECT_EQ(answer["ready"], false);
  EXPECT_EQ(answer["blockers"], json::parse(R"(["UnmatchedLine { report: ReportId(\"rep-2\"), row_no: 2 }",
                                                 "MissingRate { currency: Currency(\"USD\") }"])"));
  ASSERT_EQ(answer["problems"].size(), 2u);
  EXPECT_EQ(answer["problems"][0]["code"], "unmatched");
  EXPECT_EQ(answer["problems"][0]["text"], answer["blockers"][0]);
  EXPECT_EQ(answer["problems"][1]["message"], "The USD exchange rate for this period is missing");
}

TEST(Blockers, AFigureTooLargeStandsAsItsMessage) {
  json answer{{"issued", false}};
  add_blockers(answer, royalty::RoyaltyError::overflow());
  const std::string message = royalty::RoyaltyError::overflow().message();
  EXPECT_EQ(answer["blockers"], json::array({message}));
  const json expected{{"code", "too_large"}, {"kind", nullptr}, {"fields", json::object()}, {"text", message},
                      {"message", message}};
  EXPECT_EQ(answer["problems"], json::array({expected}));
}

}  // namespace
}  // namespace tallyhand::tools
