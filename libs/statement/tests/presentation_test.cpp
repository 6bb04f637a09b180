// The presentation data of an issue, gathered from real workspace rows.
#include "statement/presentation.hpp"

#include <gtest/gtest.h>

#include "periods/settings.hpp"
#include "periods/tests/periods_test_support.hpp"

namespace tallyhand::statement {
namespace {

using nlohmann::json;

// Checks how the presentation data of a statement is gathered from a workspace's setting, track,
// payee and pot rows. Each test commits rows through the fixture and then reads them back with
// `gather`, so the rules are exercised on stored data. They cover defaults, values of the wrong
// type, removed rows and a failing store.
class PresentationTest : public periods::testing::PeriodsDbTest {
 protected:
  void set(std::string_view key, json value) {
    commit({store::RowChange::put("setting", std::string(key), periods::setting_groups(std::move(value)))});
  }
  // Uses EXPECT because a GoogleTest ASSERT cannot return from a function that yields a value.
  // After a failure the test goes on with a default presentation.
  StatementPresentation gather() {
    auto presentation = statement_presentation(db());
    EXPECT_TRUE(presentation.has_value()) << (presentation ? "" : presentation.error().message());
    return presentation ? std::move(*presentation) : StatementPresentation{};
  }
};

// The payment note is absent here, which differs from the empty note that the next test stores.
TEST_F(PresentationTest, AnEmptyWorkspaceGivesTheDefaults) {
  const StatementPresentation p = gather();
  EXPECT_EQ(p.label_name, "");
  EXPECT_TRUE(p.label_lines.empty());
  EXPECT_EQ(p.country, "FR");
  EXPECT_EQ(p.payment_note, std::nullopt);
  EXPECT_TRUE(p.track_titles.empty() && p.payee_legal_names.empty() && p.pot_names.empty());
}

// Wrong types are skipped, not refused: the number 3 drops out of the address and the other lines
// keep their order. The country is trimmed and upper-cased, " be " giving BE.
TEST_F(PresentationTest, SettingsAreReadWithTheirRules) {
  set("label.name", "Disques Pemdry");
  set("label.address", json::array({"12 rue des Lilas", 3, "75011 Paris"}));
  set("label.country", " be ");
  set("statement.payment_note", "");
  StatementPresentation p = gather();
  EXPECT_EQ(p.label_name, "Disques Pemdry");
  EXPECT_EQ(p.label_lines, (std::vector<std::string>{"12 rue des Lilas", "75011 Paris"}));
  EXPECT_EQ(p.country, "BE");
  EXPECT_EQ(p.payment_note, "");

  set("label.address", "12 rue des Lilas");
  set("label.country", "");
  set("statement.payment_note", nullptr);
  p = gather();
  // The second round overwrites the same keys. An address that is plain text instead of a list
  // gives no lines, an empty country falls back to FR, and a null note counts as absent.
  EXPECT_TRUE(p.label_lines.empty());
  EXPECT_EQ(p.country, "FR");
  EXPECT_EQ(p.payment_note, std::nullopt);
}

// A numeric title (t2) and a removed row (t3) leave no entry at all, not an empty name. For payees
// it is "legal_name" that counts, even when "name" is also there.
TEST_F(PresentationTest, NameMapsHoldLiveRowsWithTextIdentities) {
  put("track", "t1", "identity", json{{"title", "Intro"}});
  put("track", "t2", "identity", json{{"title", 2}});
  put("track", "t3", "identity", json{{"title", "Deleted"}});
  commit({store::RowChange::remove("track", "t3")});
  put("payee", "p1", "identity", json{{"legal_name", "Ana Lune SARL"}, {"name", "Ana"}});
  put("pot", "pot-1", "identity", json{{"name", "Album pot"}});
  const StatementPresentation p = gather();
  EXPECT_EQ(p.track_titles, (NameMap{{"t1", "Intro"}}));
  EXPECT_EQ(p.payee_legal_names, (NameMap{{"p1", "Ana Lune SARL"}}));
  EXPECT_EQ(p.pot_names, (NameMap{{"pot-1", "Album pot"}}));
}

TEST_F(PresentationTest, AStoreFailureGathersNothing) {
  // Renaming the row table makes the next read fail inside the store, which must surface as a
  // store error and not as the defaults of an empty workspace.
  ASSERT_TRUE(db().execute("ALTER TABLE ws_row RENAME TO ws_row_gone").has_value());
  auto presentation = statement_presentation(db());
  ASSERT_FALSE(presentation.has_value());
  EXPECT_EQ(presentation.error().kind(), periods::PeriodsError::Kind::store);
}

}  // namespace
}  // namespace tallyhand::statement
