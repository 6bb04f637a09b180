// The deal version view on a real workspace store.
#include "contracts/deal_view.hpp"

#include <gtest/gtest.h>

#include "contracts/advances.hpp"
#include "contracts/contract_amend.hpp"
#include "contracts/deal_versions.hpp"
#include "contracts/tests/contracts_test_support.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;

class DealViewTest : public testing::ContractsTest {
 protected:
  void SetUp() override {
    ContractsTest::SetUp();
    // The tracks are committed before any test adds a contract that names them.
    put_tracks({"t1", "t2", "t3"});
  }

  json view() {
    auto answer = deal_version_view(db());
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }

  // A ledger entry written by hand, with an optional "described" event.
  void ledger(const std::string& id, const json& target, std::string_view amount, base::YearMonthParts booked,
              std::string_view recoupable, const std::optional<json>& described = std::nullopt) {
    // Going past the services lets a test store amounts they would not write, such as "x" or a
    // third decimal. The target is an object with either an "account" or a "pot" key, and both
    // amount and share are stored as decimal text.
    json entry{{"target", target}, {"kind", "opening_unrecouped"}, {"amount", std::string(amount)},
               {"booked", booked.to_json()}, {"recoupable", std::string(recoupable)}};
    std::vector<store::RowChange> changes{store::RowChange::put("ledger_entry", id, {{"entry", std::move(entry)}})};
    // The description is not part of the entry: it is an event keyed by "ledger_entry:" plus the
    // row id, so a later event can replace it without touching the entry.
    if (described) changes.push_back(store::RowChange::event("lifecycle_event", "ledger_entry:" + id, "described", *described));
    commit(changes);
  }
};

// SetUp has already written three tracks, so this also shows that tracks alone produce no deal,
// and that the answer is an empty array and not null.
TEST_F(DealViewTest, AnEmptyWorkspaceAnswersAnEmptyArray) { EXPECT_EQ(view(), json::array()); }

TEST_F(DealViewTest, AContractShowsItsTermsPayeesLedgerAndVersions) {
  ContractRequest request = artist("Ana", {"t1", "t2"});
  request.reference = "AL-1";
  request.signed_on = "2024-03-01";
  // The shares are hundredths of a percent and add up to the whole: 7000 + 3000 = 10000.
  request.payees = {{"Ana", 7000}, {"Bo", 3000}};
  request.advance_cents = 200000;
  request.advance_month = base::YearMonthParts{2024, 3};
  const AddedContract added = must_add(request);
  AmendRequest amend;
  amend.account = added.account;
  amend.tracks = {"t1", "t2"};
  // Only the rate changes, from 1500 to 1600; the tracks are given again as they were. The
  // amendment becomes version 2, which the view must show as current.
  amend.rate = 1600;
  ASSERT_TRUE(amend_contract(writer(), amend, {}).has_value());
  ASSERT_TRUE(record_advance(writer(), AdvanceRequest{added.account, "Tour", 50000, {2024, 1}}).has_value());
  // A third version written but never approved is neither current nor listed.
  terms::Deal pending = load_deal_versions(db()).value().front();
  // The copy gets a higher number than the approved versions. put() leaves its row unfrozen, and
  // that is what keeps version 3 out of the answer; put_frozen() would let it count.
  pending.version = 3;
  put("deal_version", "dv-pending", "terms", terms::deal_terms_to_json(pending, "EUR").at("terms"));

  const json answer = view();
  ASSERT_EQ(answer.size(), 1u);
  const json& deal = answer[0];
  // The row ids of versions and of the opening advance are built from this part of the deal id, so
  // the expectations below need no fixed hash.
  const std::string h(deal_hash_part(added.deal));
  EXPECT_EQ(deal["deal"], added.deal);
  EXPECT_EQ(deal["version"], 2);
  EXPECT_EQ(deal["name"], "Ana");
  EXPECT_EQ(deal["kind"], "artist");
  EXPECT_EQ(deal["reference"], "AL-1");
  EXPECT_EQ(deal["signed"], "2024-03-01");
  EXPECT_EQ(deal["paid_from"], nullptr);
  EXPECT_EQ(deal["payees"], json::parse(R"([{"payee":"Ana","share":7000},{"payee":"Bo","share":3000}])"));
  EXPECT_EQ(deal["tracks"], json::parse(R"(["t1","t2"])"));
  EXPECT_EQ(deal["rate"], 1600);
  EXPECT_EQ(deal["rates"], json::array());
  EXPECT_EQ(deal["step"], nullptr);
  EXPECT_EQ(deal["share"], nullptr);
  EXPECT_EQ(deal["minimum"], 0);
  EXPECT_EQ(deal["accountMinimum"], 0);
  // Both advances count in full: 200000 + 50000 = 250000 cents.
  EXPECT_EQ(deal["unrecouped"], 250000);
  EXPECT_EQ(deal["sharedWith"], json::array());
  EXPECT_EQ(deal["fits"], true);
  // The newest version comes first.
  EXPECT_EQ(deal["versions"], (json{{{"version", 2}, {"row", "dv-" + h + "-2"}}, {{"version", 1}, {"row", "dv-" + h + "-1"}}}));
  ASSERT_EQ(deal["ledger"].size(), 2u);
  // Booked in January, the later advance sorts first; the opening advance has no description.
  EXPECT_EQ(deal["ledger"][0]["what"], "Tour");
  EXPECT_EQ(deal["ledger"][0]["dated"], "2024-01");
  EXPECT_EQ(deal["ledger"][0]["amount"], 50000);
  // Comparing the whole object also catches a missing or extra field. Without a description the
  // date falls back to the booked month, and countsFrom stays null because the two do not differ.
  // A recoupable of 10000 is 100 %.
  EXPECT_EQ(deal["ledger"][1], (json{{"row", "led-" + h}, {"kind", "advance"}, {"to", "account"}, {"what", nullptr},
                                     {"dated", "2024-03"}, {"countsFrom", nullptr}, {"amount", 200000},
                                     {"recoupable", 10000}}));
}

TEST_F(DealViewTest, DescriptionsRoundingAndCountsFrom) {
  const AddedContract added = must_add(artist("Ana", {"t1"}));
  // Both numbers lie exactly halfway: -1234.5 cents becomes -1234 and 3333.5 becomes 3334, each
  // the even neighbour. The empty "what" must come out as null, and the date in January against a
  // booking in March makes countsFrom appear.
  ledger("led-a", json{{"account", added.account}}, "-12.345", {2024, 3}, "0.33335",
         json::parse(R"({"what":"","dated":"2024-01"})"));
  ledger("led-b", json{{"account", added.account}}, "1.00", {2024, 2}, "1",
         json::parse(R"({"what":"late","dated":"2024-02"})"));
  // The latest description wins.
  commit({store::RowChange::event("lifecycle_event", "ledger_entry:led-b", "described",
                                  json::parse(R"({"what":"later","dated":7})"))});
  // The amount is no number, so the entry is left out of the ledger while the view as a whole
  // still succeeds.
  ledger("led-bad", json{{"account", added.account}}, "x", {2024, 1}, "1");

  const json entries = view()[0]["ledger"];
  ASSERT_EQ(entries.size(), 2u);
  // Entries are ordered by booked month, not by the date shown: led-b is booked in February and
  // precedes led-a, which is dated January but booked in March.
  EXPECT_EQ(entries[0]["row"], "led-b");
  EXPECT_EQ(entries[0]["what"], "later");
  EXPECT_EQ(entries[0]["dated"], "2024-02");  // not a text: the booked month
  EXPECT_EQ(entries[0]["countsFrom"], nullptr);
  EXPECT_EQ(entries[1]["row"], "led-a");
  EXPECT_EQ(entries[1]["kind"], "opening");
  EXPECT_EQ(entries[1]["what"], nullptr);
  EXPECT_EQ(entries[1]["dated"], "2024-01");
  EXPECT_EQ(entries[1]["countsFrom"], "2024-03");
  EXPECT_EQ(entries[1]["amount"], -1234);
  EXPECT_EQ(entries[1]["recoupable"], 3334);
}

TEST_F(DealViewTest, TwoDealsOnOneAccountShareBalanceLedgerAndTheSmallerMinimum) {
  const AddedContract ana = must_add(artist("Ana", {"t1"}), terms::TermsRequest{9000, {}, {}, {}});
  ContractRequest joining = artist("Ana", {"t2"});
  // Naming the existing account makes the second deal join it instead of getting one of its own.
  joining.account = ana.account;
  joining.reference = "SECOND";
  const AddedContract second = must_add(joining, terms::TermsRequest{3000, {}, {}, {}});
  ledger("led-1", json{{"account", ana.account}}, "10.00", {2024, 1}, "1");
  // The closing carries 5.00 through December 2023 and the entry of 10.00 is booked in the month
  // after, so the balance is 500 + 1000 = 1500 cents.
  issue_statement("s-1", ana.account, {2023, 12}, "5.00");

  const json answer = view();
  ASSERT_EQ(answer.size(), 2u);
  // Balance, ledger and minimum belong to the account, so each deal shows them whole; nothing is
  // divided between the two.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(answer[i]["accountMinimum"], 3000) << i;
    EXPECT_EQ(answer[i]["unrecouped"], 1500) << i;
    EXPECT_EQ(answer[i]["ledger"].size(), 1u) << i;
  }
  // The test does not rely on the order of the two deals. It finds Ana's first, and 1 - first is
  // then the other index.
  const std::size_t first = answer[0]["deal"] == ana.deal ? 0 : 1;
  EXPECT_EQ(answer[first]["sharedWith"], (json{{{"deal", second.deal}, {"reference", "SECOND"}}}));
  EXPECT_EQ(answer[1 - first]["sharedWith"], (json{{{"deal", ana.deal}, {"reference", ""}}}));
}

TEST_F(DealViewTest, ProfitSplitsShowTheirPotLedgerAndAlwaysFit) {
  ContractRequest split = artist("Duo", {"t1"}, 5000);
  split.kind = ContractKind::profit_split;
  const AddedContract duo = must_add(split);
  const std::string pot = "pot-" + std::string(deal_hash_part(duo.deal));
  // The ids run against the months, so the pot entry can come first only through its booking in
  // February, not through its id.
  ledger("led-2", json{{"pot", pot}}, "2.00", {2024, 2}, "1");
  ledger("led-1", json{{"account", duo.account}}, "1.00", {2024, 3}, "1");
  const json deal = view()[0];
  EXPECT_EQ(deal["kind"], "profit_split");
  EXPECT_EQ(deal["fits"], true);
  // For a profit split the one requested number, 5000, appears both as share and as rate.
  EXPECT_EQ(deal["share"], 5000);
  EXPECT_EQ(deal["rate"], 5000);
  EXPECT_EQ(deal["pot"], pot);
  ASSERT_EQ(deal["ledger"].size(), 2u);
  EXPECT_EQ(deal["ledger"][0]["to"], "pot");
  EXPECT_EQ(deal["ledger"][1]["to"], "account");
}

TEST_F(DealViewTest, FitsAndPaidFromOfDealsWrittenByHand) {
  const AddedContract ana = must_add(artist("Ana", {"t1"}));
  // The approved deal serves as a valid template. Its model must hold RoyaltyTerms, or the
  // std::get below throws.
  terms::Deal deal = load_deal_versions(db()).value().front();
  auto& royalty = std::get<terms::RoyaltyTerms>(deal.model);
  deal.id = "d-hand";
  deal.scope = terms::CatalogueScope{};
  deal.paid_from = terms::PaidFromDeal{"d-gone"};
  // One rule for two channels at once is what the simple form cannot hold. The catalogue scope and
  // the paid-from deal are not the obstacle, since the `paid` copy below keeps a catalogue scope,
  // names a deal and still fits.
  royalty.rules.push_back({std::vector<terms::Channel>{terms::Channel::sync, terms::Channel::other}, {}, {},
                           royalty.rules.front().rate});
  put_frozen("deal_version", "dv-hand-1", "terms", terms::deal_terms_to_json(deal, "EUR").at("terms"));
  const json answer = view();
  ASSERT_EQ(answer.size(), 2u);
  const json& hand = answer[0]["deal"] == "d-hand" ? answer[0] : answer[1];
  EXPECT_EQ(hand["fits"], false);
  // The deal it names does not exist, so the view answers null instead of failing. The tracks are
  // null too, because a catalogue scope lists none.
  EXPECT_EQ(hand["paid_from"], nullptr);
  EXPECT_EQ(hand["tracks"], nullptr);

  terms::Deal no_catch_all = deal;
  // Erasing the first rule leaves the deal without the general rate it started with.
  std::get<terms::RoyaltyTerms>(no_catch_all.model).rules.erase(std::get<terms::RoyaltyTerms>(no_catch_all.model).rules.begin());
  EXPECT_FALSE(fits_simple_form(no_catch_all));
  terms::Deal paid = deal;
  paid.paid_from = terms::PaidFromDeal{ana.deal};
  // This removes the two-channel rule appended above and leaves the rules of the original
  // contract.
  std::get<terms::RoyaltyTerms>(paid.model).rules.pop_back();
  EXPECT_TRUE(fits_simple_form(paid));
}

}  // namespace
}  // namespace tallyhand::contracts
