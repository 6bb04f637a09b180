// Account names, contract references and identity maps over real workspace rows.
#include "periods/account_names.hpp"

#include <gtest/gtest.h>

#include "periods_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

terms::Deal deal(std::string id, std::string account) {
  terms::Deal d;
  d.id = std::move(id);
  d.account = std::move(account);
  return d;
}

class AccountNamesTest : public testing::PeriodsDbTest {
 protected:
  void identity(std::string_view table, std::string_view id, json value) { put(table, id, "identity", value); }
};

TEST_F(AccountNamesTest, LoadIdentityGivesTheGroupOrNull) {
  EXPECT_EQ(load_identity(db(), "account", "a1").value(), json(nullptr));
  put("track", "t1", "codes", json{{"isrc", "FR1"}});
  EXPECT_EQ(load_identity(db(), "track", "t1").value(), json(nullptr));
  identity("account", "a2", json{{"name", "Ana"}});
  commit({store::RowChange::remove("account", "a2")});
  EXPECT_EQ(load_identity(db(), "account", "a2").value(), json({{"name", "Ana"}}));
}

TEST_F(AccountNamesTest, AnAccountIsNamedByItsNameTextOrItsId) {
  identity("account", "a1", json{{"name", ""}});
  identity("account", "a2", json{{"name", 7}});
  identity("account", "a3", json{{"name", "Ana Lune"}});
  EXPECT_EQ(account_name(db(), "a1").value(), "");
  EXPECT_EQ(account_name(db(), "a2").value(), "a2");
  EXPECT_EQ(account_name(db(), "a3").value(), "Ana Lune");
  EXPECT_EQ(account_name(db(), "nobody").value(), "nobody");
}

TEST_F(AccountNamesTest, ADealWithoutIdentityTakesTheAccountsReference) {
  identity("account", "a1", json{{"contract_reference", "C-1"}, {"signed", "2021-04-02"}});
  identity("deal", "d2", json{{"signed", "2022"}});
  EXPECT_EQ(deal_contract_reference(db(), deal("d1", "a1")).value(), (ContractReference{"C-1", "2021-04-02"}));
  EXPECT_EQ(deal_contract_reference(db(), deal("d2", "a1")).value(), (ContractReference{"", "2022"}));
  EXPECT_EQ(deal_contract_reference(db(), deal("d3", "none")).value(), (ContractReference{"", std::nullopt}));
}

TEST_F(AccountNamesTest, ContractReferencesAreDistinctSignedFirst) {
  identity("account", "a1", json{{"contract_reference", "ACCOUNT-REF"}});
  identity("deal", "d1", json{{"reference", "Z-unsigned"}});
  identity("deal", "d2", json{{"reference", "B"}, {"signed", "2023-01-01"}});
  identity("deal", "d3", json{{"reference", "A"}, {"signed", "2021-06-01"}});
  identity("deal", "d4", json{{"reference", "B"}, {"signed", "2024-01-01"}});
  identity("deal", "d5", json{{"reference", ""}, {"signed", "2020-01-01"}});
  identity("deal", "d6", json{{"reference", "OTHER"}});
  const std::vector<terms::Deal> deals = {deal("d1", "a1"), deal("d2", "a1"), deal("d3", "a1"),
                                   deal("d4", "a1"), deal("d5", "a1"), deal("d6", "a9")};
  EXPECT_EQ(account_contract_references(db(), "a1", deals).value(), "A \u00B7 B \u00B7 Z-unsigned");
}

TEST_F(AccountNamesTest, WithoutDealReferencesTheAccountsOwnReferenceIsShown) {
  identity("account", "a1", json{{"contract_reference", "C-2021-04"}});
  identity("deal", "d1", json{{"reference", ""}});
  EXPECT_EQ(account_contract_references(db(), "a1", std::vector<terms::Deal>{deal("d1", "a1")}).value(), "C-2021-04");
  EXPECT_EQ(account_contract_references(db(), "a1", {}).value(), "C-2021-04");
  EXPECT_EQ(account_contract_references(db(), "a2", {}).value(), "");
}

TEST_F(AccountNamesTest, IdentityFieldMapsHoldLiveRowsWithATextField) {
  EXPECT_TRUE(identity_field_map(db(), "track", "title").value().empty());
  identity("track", "t2", json{{"title", "Night Drive"}});
  identity("track", "t1", json{{"title", "Intro"}});
  identity("track", "t3", json{{"title", 3}});
  identity("track", "t4", json{{"isrc", "FR1"}});
  identity("track", "t5", json{{"title", "Gone"}});
  put("track", "t6", "codes", json{{"title", "No identity"}});
  commit({store::RowChange::remove("track", "t5")});
  const auto titles = identity_field_map(db(), "track", "title").value();
  EXPECT_EQ(titles, (std::map<std::string, std::string>{{"t1", "Intro"}, {"t2", "Night Drive"}}));
}

TEST(TrailingNumber, ReadsTheNumberAfterTheLastHyphen) {
  EXPECT_EQ(trailing_number("2025-06-7"), 7u);
  EXPECT_EQ(trailing_number("2025-06-+7"), 7u);
  EXPECT_EQ(trailing_number("2025-06-007"), 7u);
  EXPECT_EQ(trailing_number("12"), 12u);
  EXPECT_EQ(trailing_number("s-4294967295"), 4294967295u);
  for (const char* none : {"2025-", "a-7b", "a-4294967296", "", "-", "a- 7", "abc"}) {
    EXPECT_EQ(trailing_number(none), std::nullopt) << none;
  }
}

TEST_F(AccountNamesTest, StoreFailuresAreReturned) {
  ASSERT_TRUE(db().execute("ALTER TABLE ws_row RENAME TO ws_row_gone").has_value());
  EXPECT_FALSE(account_name(db(), "a1").has_value());
  EXPECT_FALSE(identity_field_map(db(), "track", "title").has_value());
  EXPECT_FALSE(account_contract_references(db(), "a1", std::vector<terms::Deal>{deal("d1", "a1")}).has_value());
}

}  // namespace
}  // namespace tallyhand::periods
