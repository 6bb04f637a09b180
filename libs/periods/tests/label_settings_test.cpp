// The program level a workspace requires, on a real workspace database.
#include "periods/label_settings.hpp"

#include <gtest/gtest.h>

#include "periods/settings.hpp"
#include "periods_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

class LabelSettingsTest : public testing::PeriodsDbTest {};

TEST(WorkspaceNeedsLevel, ReadsOnlyDecimalLevelsAfterThePrefix) {
  EXPECT_EQ(workspace_needs_level("workspace.needs.4"), 4u);
  EXPECT_EQ(workspace_needs_level("workspace.needs.+3"), 3u);
  EXPECT_EQ(workspace_needs_level("workspace.needs.03"), 3u);
  for (const char* id : {"workspace.needs.", "workspace.needs.x", "workspace.needs.-3", "workspace.needs.4294967296",
                         "workspace.needs.3a", "workspace.needs.+", "label.currency"}) {
    EXPECT_EQ(workspace_needs_level(id), std::nullopt) << id;
  }
}

TEST_F(LabelSettingsTest, TheHighestRecordedLevelCountsAlsoWhenDeleted) {
  EXPECT_EQ(workspace_needs(db()).value(), kBaseLevel);
  commit({store::RowChange::put("setting", "workspace.needs.2", setting_groups("period_length")),
          store::RowChange::put("setting", "workspace.needs.4", setting_groups("deal_terms")),
          store::RowChange::put("setting", "workspace.needs.x9", setting_groups("odd"))});
  commit({store::RowChange::remove("setting", "workspace.needs.4")});
  EXPECT_EQ(workspace_needs(db()).value(), 4u);
}

TEST_F(LabelSettingsTest, ARequirementIsAChangeOnlyBelowTheRecordedLevel) {
  commit({store::RowChange::put("setting", "workspace.needs.2", setting_groups("period_length"))});
  EXPECT_FALSE(require_workspace_feature(db(), 2, "x").value().has_value());
  const auto raise = require_workspace_feature(db(), 3, "corrections").value();
  ASSERT_TRUE(raise.has_value());
  EXPECT_EQ(raise->kind, store::ChangeKind::Put);
  EXPECT_EQ(raise->table, "setting");
  EXPECT_EQ(raise->row_id, "workspace.needs.3");
  EXPECT_EQ(raise->groups.at("value"), json::parse(R"({"v":"corrections"})"));
  EXPECT_EQ(workspace_needs(db()).value(), 2u);  // nothing written
}

TEST_F(LabelSettingsTest, TheLabelCurrencyIsEuroUntilSetAndMustBeThreeCapitals) {
  EXPECT_EQ(label_currency(db()).value(), "EUR");
  put("setting", "label.currency", "value", json{{"v", 12}});
  EXPECT_EQ(label_currency(db()).value(), "EUR");
  put("setting", "label.currency", "value", json{{"v", "USD"}});
  EXPECT_EQ(label_currency(db()).value(), "USD");
  put("setting", "label.currency", "value", json{{"v", "usd"}});
  const auto refused = label_currency(db());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "row label.currency of setting cannot be read");
}

}  // namespace
}  // namespace tallyhand::periods
