#include "desk/statement_files.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk_test_support.hpp"

namespace tallyhand::desk {
namespace {

using nlohmann::json;

class StatementsArchiveTest : public testing::DeskDbTest {
 protected:
  void statement(const std::string& id, const std::string& number, int version, bool with_period = true) {
    json group{{"account", "acc-1"}, {"number", number}, {"version", version}, {"currency", "EUR"}, {"due", "12.345"}};
    if (with_period) {
      group["period"] = json{{"from", {{"year", 2024}, {"month", 1}}}, {"to", {{"year", 2024}, {"month", 6}}}};
    }
    put_frozen("statement", id, "statement", group);
  }

  std::vector<std::string> listed_ids() {
    auto view = statements_archive_view(db());
    EXPECT_TRUE(view.has_value());
    std::vector<std::string> ids;
    if (view) {
      for (const json& entry : *view) ids.push_back(entry["id"]);
    }
    return ids;
  }
};

// Numbers are compared as texts byte by byte, highest first ("9", then "2024-010", then "10"),
// and versions of one number newest first; a statement without a period is left out.
TEST_F(StatementsArchiveTest, OrdersByNumberThenVersionDescending) {
  statement("a", "2024-009", 1);
  statement("b", "2024-010", 1);
  statement("c", "2024-010", 2);
  statement("d", "10", 1);
  statement("e", "9", 1);
  statement("f", "2024-011", 1, false);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"e", "c", "b", "a", "d"}));
}

// An imported past statement is listed with its period, what it paid and what it left to recoup.
TEST_F(StatementsArchiveTest, ListsAnImportedStatementWithItsPeriodAndBalance) {
  put_frozen("statement", "imp-1", "statement",
             json{{"account", "acc-1"}, {"number", "2025-12-imp"}, {"imported", true}, {"currency", "EUR"},
                  {"due", "0"}, {"unrecouped_close", "350.005"},
                  {"period", {{"from", {{"year", 2025}, {"month", 7}}}, {"to", {{"year", 2025}, {"month", 12}}}}}});
  statement("a", "2024-001", 1);
  auto view = statements_archive_view(db());
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->size(), 2u);
  const json& imported = (*view)[0];
  EXPECT_EQ(imported["imported"], true);
  EXPECT_EQ(imported["period"], (json{{"from", "2025-07"}, {"to", "2025-12"}}));
  EXPECT_EQ(imported["due"], 0);
  EXPECT_EQ(imported["unrecouped"], 35000);
  EXPECT_FALSE((*view)[1].contains("unrecouped"));
}

// Without an account row the name is the account id; the due is rounded once, ties to even.
TEST_F(StatementsArchiveTest, FallsBackToTheAccountIdAndRoundsTheDue) {
  statement("a", "2024-001", 1);
  auto view = statements_archive_view(db());
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->size(), 1u);
  EXPECT_EQ((*view)[0]["name"], "acc-1");
  EXPECT_EQ((*view)[0]["due"], 1234);
  EXPECT_EQ((*view)[0]["period"], (json{{"from", "2024-01"}, {"to", "2024-06"}}));
  EXPECT_EQ((*view)[0]["replacedBy"], nullptr);
}

}  // namespace
}  // namespace tallyhand::desk
