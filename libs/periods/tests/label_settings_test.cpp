// The label's identity and country settings and the program level a workspace requires, on a
// real workspace database.
#include "periods/label_settings.hpp"

#include <gtest/gtest.h>

#include "periods/settings.hpp"
#include "periods_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

// The fixture commits setting rows to a real workspace database, and the tests read them back
// through the functions that derive the required level, the label's identity and its country. Rows
// pile up within a test, so each expectation depends on the commits before it, and a second set()
// on a key replaces its value. The level parser and the trimming and upper-casing function are
// tested on plain strings, without a database.
class LabelSettingsTest : public testing::PeriodsDbTest {
 protected:
  void set(std::string_view key, json value) {
    commit({store::RowChange::put("setting", std::string(key), setting_groups(std::move(value)))});
  }
};

TEST_F(LabelSettingsTest, AWorkspaceWithoutRequirementsHasTheBaseLevel) {
  EXPECT_EQ(workspace_needs(db()).value(), kBaseLevel);
  set("workspace.needs.2", "period_length");
  set("workspace.needs.4", "deal_terms");
  // The highest level decides, not the number of rows: 2 and 4 give 4 although nothing asks for 3.
  EXPECT_EQ(workspace_needs(db()).value(), 4u);
  set("workspace.needs.5", "compact_lines");
  // Ties kSupportedLevel to 5, so raising the constant means changing this test too.
  EXPECT_EQ(workspace_needs(db()).value(), kSupportedLevel);
  set("workspace.needs.6", "from a newer program");
  // A level above the supported one is returned as it is, not capped, so a caller can tell that
  // the workspace needs a newer program.
  EXPECT_EQ(workspace_needs(db()).value(), 6u);
  EXPECT_GT(workspace_needs(db()).value(), kSupportedLevel);
}

TEST_F(LabelSettingsTest, MalformedRequirementIdsAreIgnoredAndDeletedRowsStillCount) {
  // The whole suffix must be a number that fits 32 bits: 4294967296 is one too large, and "3a" and
  // "9 " have a character left over.
  for (const char* id : {"workspace.needs.", "workspace.needs.x", "workspace.needs.-3", "workspace.needs.4294967296",
                         "workspace.needs.3a", "workspace.needs.+", "workspace.needs.9 ", "workspace.need.9"}) {
    set(id, "ignored");
  }
  EXPECT_EQ(workspace_needs(db()).value(), 1u);
  set("workspace.needs.+3", "plus");
  EXPECT_EQ(workspace_needs(db()).value(), 3u);
  set("workspace.needs.4", "deal_terms");
  // Unlike read_setting, which sees a deleted row as absent, the level still counts it and stays
  // at 4 instead of falling back to 3.
  commit({store::RowChange::remove("setting", "workspace.needs.4")});
  EXPECT_EQ(workspace_needs(db()).value(), 4u);
}

TEST(WorkspaceNeedsLevel, ReadsOnlyAPlainDecimalLevel) {
  EXPECT_EQ(workspace_needs_level("workspace.needs.03"), 3u);
  EXPECT_EQ(workspace_needs_level("workspace.needs.+3"), 3u);
  EXPECT_EQ(workspace_needs_level("workspace.needs.4294967295"), 4294967295u);
  EXPECT_EQ(workspace_needs_level("workspace.needs.4294967296"), std::nullopt);
  EXPECT_EQ(workspace_needs_level("workspace.needs.+-3"), std::nullopt);
  EXPECT_EQ(workspace_needs_level("label.name"), std::nullopt);
}

TEST_F(LabelSettingsTest, ARequirementIsAChangeOnlyWhenTheLevelIsLower) {
  set("workspace.needs.4", "deal_terms");
  // An empty optional inside a successful result means nothing to commit: level 4 covers 3 even
  // without a row for 3.
  EXPECT_EQ(require_workspace_feature(db(), 3, "corrections").value(), std::nullopt);
  EXPECT_EQ(require_workspace_feature(db(), 4, "deal_terms").value(), std::nullopt);
}

TEST_F(LabelSettingsTest, RaisingTheLevelAddsARowAndKeepsTheLowerOne) {
  set("workspace.needs.2", "period_length");
  auto change = require_workspace_feature(db(), 3, "corrections");
  ASSERT_TRUE(change.has_value() && change->has_value());
  const store::RowChange& put = **change;
  EXPECT_EQ(put.table, "setting");
  EXPECT_EQ(put.row_id, "workspace.needs.3");
  EXPECT_EQ(put.groups, (store::Groups{{"value", json{{"v", "corrections"}}}}));
  // The function only proposes the change; the level rises once the caller commits it.
  commit({put});
  EXPECT_EQ(workspace_needs(db()).value(), 3u);
  EXPECT_EQ(read_setting(db(), "workspace.needs.2").value(), json("period_length"));
}

TEST_F(LabelSettingsTest, TheLabelIdentityReadsStringsOnly) {
  EXPECT_EQ(label_identity(db()).value(), (LabelIdentity{"", {}}));
  set("label.name", " Disques Pemdry ");
  set("label.address", json::array({"12 rue des Lilas", 7, "", "75011 Paris", nullptr}));
  // The number and the null are dropped, while the empty line and the spaces around the name are
  // kept.
  EXPECT_EQ(label_identity(db()).value(), (LabelIdentity{" Disques Pemdry ", {"12 rue des Lilas", "", "75011 Paris"}}));
  set("label.name", 42);
  set("label.address", "12 rue des Lilas, 75011 Paris");
  EXPECT_EQ(label_identity(db()).value(), (LabelIdentity{"", {}}));
}

TEST_F(LabelSettingsTest, TheCountryIsTwoBytesTrimmedAndUpperCasedOrFR) {
  EXPECT_EQ(label_country(db()).value(), "FR");
  // Length is counted in bytes, so "é", two bytes in UTF-8, passes, while "fra" falls back to the
  // default.
  const std::pair<json, const char*> cases[] = {
      {" be ", "BE"}, {"us", "US"}, {"fra", "FR"}, {"", "FR"}, {"\u00A0ch\t", "CH"}, {250, "FR"}, {nullptr, "FR"},
      {"é", "\u00C9"},
  };
  for (const auto& [value, expected] : cases) {
    set("label.country", value);
    EXPECT_EQ(label_country(db()).value(), expected) << value.dump();
  }
}

TEST(TrimmedUpperCase, TrimsUnicodeWhiteSpaceAndUsesFullCaseMappings) {
  EXPECT_EQ(trimmed_upper_case(" fr "), "FR");
  EXPECT_EQ(trimmed_upper_case("\u2003straße\u00A0"), "STRASSE");
  EXPECT_EQ(trimmed_upper_case("   "), "");
  EXPECT_EQ(trimmed_upper_case("a b"), "A B");
  // The byte 0xFF never occurs in valid UTF-8 and becomes the replacement character.
  EXPECT_EQ(trimmed_upper_case("\xFFx"), "\uFFFDX");
}

TEST_F(LabelSettingsTest, StoreFailuresAreReturned) {
  // With the table renamed every read fails, and the failure must not pass for a missing setting
  // with its default.
  ASSERT_TRUE(db().execute("ALTER TABLE ws_row RENAME TO ws_row_gone").has_value());
  EXPECT_FALSE(workspace_needs(db()).has_value());
  EXPECT_FALSE(label_identity(db()).has_value());
  EXPECT_FALSE(label_country(db()).has_value());
  EXPECT_FALSE(require_workspace_feature(db(), 3, "corrections").has_value());
}

}  // namespace
}  // namespace tallyhand::periods
