// Account names and contract references read from the rows' identity groups.
#include "periods/account_names.hpp"

#include <gtest/gtest.h>

#include "periods_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

// Checks that an account's display name and a deal's contract reference are read from the
// `identity` groups of the account and deal rows. Each test puts the rows it needs, or leaves them
// out, and then calls the lookup on the fixture's database. A deal is passed in as a bare value
// with only its id and account id set, so the reference has to come from the rows those two ids
// lead to.
class AccountNamesTest : public testing::PeriodsDbTest {
 protected:
  terms::Deal deal(std::string id, std::string account) {
    terms::Deal out;
    out.id = std::move(id);
    out.account = std::move(account);
    return out;
  }
};

TEST_F(AccountNamesTest, AnAccountIsNamedByItsNameTextElseItsId) {
  put("account", "a1", "identity", json{{"name", ""}});
  put("account", "a2", "identity", json{{"name", 3}});
  EXPECT_EQ(account_name(db(), "a1").value(), "");
  EXPECT_EQ(account_name(db(), "a2").value(), "a2");
  EXPECT_EQ(account_name(db(), "a3").value(), "a3");
  EXPECT_EQ(load_identity(db(), "account", "a3").value(), nullptr);
  // Removing the row does not clear its identity: the group is still loaded afterwards.
  commit({store::RowChange::remove("account", "a1")});
  EXPECT_EQ(load_identity(db(), "account", "a1").value(), json::parse(R"({"name":""})"));
}

TEST_F(AccountNamesTest, TheDealsOwnReferenceWinsAndTheAccountsStandsInWithoutOne) {
  put("account", "a1", "identity", json{{"contract_reference", "ACC"}, {"signed", "2024-01-01"}});
  put("deal", "d1", "identity", json{{"reference", "DEAL"}, {"signed", nullptr}});
  put("deal", "d2", "identity", json{{"signed", "2024-02-02"}});
  EXPECT_EQ(deal_contract_reference(db(), deal("d1", "a1")).value(), (ContractReference{"DEAL", std::nullopt}));
  // d2 has an identity group, so the account is not consulted even though the group lacks a
  // reference: the result is empty text, not "ACC".
  EXPECT_EQ(deal_contract_reference(db(), deal("d2", "a1")).value(), (ContractReference{"", "2024-02-02"}));
  EXPECT_EQ(deal_contract_reference(db(), deal("d3", "a1")).value(), (ContractReference{"ACC", "2024-01-01"}));
  EXPECT_EQ(deal_contract_reference(db(), deal("d3", "a9")).value(), (ContractReference{}));
}

}  // namespace
}  // namespace tallyhand::periods
