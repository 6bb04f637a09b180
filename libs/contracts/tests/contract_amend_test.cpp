// Contract amendment on a real workspace store: new versions next to the old ones, what an
// amendment keeps when a field is left out, payees reused by name, and identity-only changes.
#include "contracts/contract_amend.hpp"

#include <gtest/gtest.h>

#include "contracts/deal_versions.hpp"
#include "contracts/tests/contracts_test_support.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;
using terms::ContractProblem;
using Code = ContractProblem::Code;

// Turns a literal fraction such as "0.17" into a rate. Both results are dereferenced unchecked, so
// pass only text that parses to a valid rate.
terms::Rate rate(std::string_view text) { return *terms::rate_from_decimal(*base::Decimal::parse(text)); }

// Tests add a contract with must_add, change it with a request from amend(), and read the outcome
// through current() and royalty(). Row ids are rebuilt from the hash in the deal id, which stays
// the same through every amendment while the version number at the end of a "dv-" id grows.
class ContractAmendTest : public testing::ContractsTest {
 protected:
  void SetUp() override {
    ContractsTest::SetUp();
    put_tracks({"t1", "t2", "t3"});
  }

  // Sets only the account, tracks and rate. Payees, reference, signing date and deal stay unset,
  // which means "keep" for the stored values. The default of 1500 is the rate the added contracts
  // carry, so calling it with the stored tracks is an amendment that changes nothing.
  static AmendRequest amend(const std::string& account, std::vector<std::string> tracks, std::uint32_t main = 1500) {
    AmendRequest request;
    request.account = account;
    request.tracks = std::move(tracks);
    request.rate = main;
    return request;
  }

  // The current deal of the account (the only one).
  terms::Deal current(const std::string& account) {
    // Gives the first match in load order, so on an account with several deals it says nothing of
    // the others. The deal is returned by value because the loaded list ends with the call.
    const std::vector<terms::Deal> deals = load_deal_versions(db()).value();
    for (const terms::Deal& deal : deals) {
      if (deal.account == account) return deal;
    }
    ADD_FAILURE() << "no deal of " << account;
    return {};
  }

  // The reference points into the deal passed in. A temporary deal is fine within one expression,
  // but the result must not be kept beyond it. Throws for a deal whose model is not royalty terms,
  // such as a profit split.
  const terms::RoyaltyTerms& royalty(const terms::Deal& deal) { return std::get<terms::RoyaltyTerms>(deal.model); }
};

TEST_F(ContractAmendTest, EachAmendmentWritesTheNextVersionAndKeepsTheOldOnes) {
  const AddedContract added = must_add(artist("Ana", {"t1"}));
  const std::string h(deal_hash_part(added.deal));
  // The returned number is the version the amendment leaves current: the add wrote 1, so this one
  // answers 2 and the next 3.
  auto second = amend_contract(writer(), amend(added.account, {"t1", "t2"}, 1600), {});
  ASSERT_TRUE(second.has_value()) << describe(second);
  EXPECT_EQ(*second, 2u);
  auto third = amend_contract(writer(), amend(added.account, {"t1", "t2"}, 1700), {});
  ASSERT_TRUE(third.has_value()) << describe(third);
  EXPECT_EQ(*third, 3u);
  for (const std::string version : {"1", "2", "3"}) {
    const auto stored = row("deal_version", "dv-" + h + "-" + version);
    ASSERT_TRUE(stored.has_value()) << version;
    EXPECT_TRUE(stored->frozen);
  }
  // The loader gives the latest version of a deal, while the older rows stay readable by id.
  const terms::Deal deal = current(added.account);
  EXPECT_EQ(deal.version, 3u);
  // 1700 basis points are stored as 1700 / 10000 = 0.17.
  EXPECT_EQ(royalty(deal).rules.front().rate, rate("0.17"));
  EXPECT_EQ(deal.scope, terms::DealScope(terms::TracksScope{{"t1", "t2"}}));
}

TEST_F(ContractAmendTest, TheDealMustBeNamedWhenTheAccountHasSeveral) {
  const AddedContract ana = must_add(artist("Ana", {"t1"}));
  ContractRequest joining = artist("Ana", {"t2"});
  joining.account = ana.account;
  must_add(joining);
  // Refused although only one of the two deals covers t1: the deal is not guessed from the tracks.
  EXPECT_EQ(code_of(amend_contract(writer(), amend(ana.account, {"t1"}, 1600), {})), "several_contracts");
  AmendRequest named = amend(ana.account, {"t1"}, 1600);
  // An id that is not among the account's deals gets the same answer as an unknown account, and
  // there is no fallback to another deal.
  named.deal = "d-unknown";
  EXPECT_EQ(code_of(amend_contract(writer(), named, {})), "no_contract");
  named.deal = ana.deal;
  EXPECT_EQ(code_of(amend_contract(writer(), named, {})), "ok");
  EXPECT_EQ(code_of(amend_contract(writer(), amend("a-nobody", {"t1"}), {})), "no_contract");
}

TEST_F(ContractAmendTest, RepeatingTheStoredTermsChangesNothing) {
  ContractRequest request = artist("Ana", {"t1", "t2"});
  request.reference = "REF";
  const AddedContract added = must_add(request);
  const std::int64_t ops = op_count();
  EXPECT_EQ(code_of(amend_contract(writer(), amend(added.account, {"t1", "t2"}), {})), "nothing_changed");
  // Tracks are compared as a set, so another order and a repeated t2 count as no change.
  EXPECT_EQ(code_of(amend_contract(writer(), amend(added.account, {"t2", "t1", "t2"}), {})), "nothing_changed");
  AmendRequest same_payee = amend(added.account, {"t1", "t2"});
  // Names are trimmed before they are compared, and a single share of 10000 is what a contract
  // without listed payees already stores.
  same_payee.payees = std::vector<PayeeShare>{{" Ana ", 10000}};
  same_payee.reference = " REF ";
  EXPECT_EQ(code_of(amend_contract(writer(), same_payee, {})), "nothing_changed");
  // An amendment that changes nothing must not leave an operation behind either.
  EXPECT_EQ(op_count(), ops);

  // A new reference with the tracks in another order: no new version, the stored order stays.
  AmendRequest reference = amend(added.account, {"t2", "t1"});
  reference.reference = "REF-2";
  auto answered = amend_contract(writer(), reference, {});
  ASSERT_TRUE(answered.has_value()) << describe(answered);
  // Answers the version that stays current, since the reference belongs to the identity and not to
  // the versioned terms.
  EXPECT_EQ(*answered, 1u);
  EXPECT_EQ(ids("deal_version").size(), 1u);
  EXPECT_EQ(current(added.account).scope, terms::DealScope(terms::TracksScope{{"t1", "t2"}}));
  // The reference is held by both the deal and the account, and the two must move together. The
  // account's other identity fields, such as the name, must survive the rewrite.
  EXPECT_EQ(row("deal", added.deal)->groups.at("identity")["reference"], "REF-2");
  EXPECT_EQ(row("account", added.account)->groups.at("identity")["contract_reference"], "REF-2");
  EXPECT_EQ(row("account", added.account)->groups.at("identity")["name"], "Ana");

  AmendRequest cleared = amend(added.account, {"t1", "t2"});
  // The field is an optional inside an optional: outer unset keeps the date, outer set with an
  // empty inner one clears it. emplace is needed because assigning nullopt would only unset the
  // outer one and so mean "keep".
  cleared.signed_on.emplace(std::nullopt);
  EXPECT_EQ(code_of(amend_contract(writer(), cleared, {})), "nothing_changed");  // it was null already
  cleared.signed_on.emplace("2024-05-01");
  EXPECT_EQ(code_of(amend_contract(writer(), cleared, {})), "ok");
  EXPECT_EQ(row("deal", added.deal)->groups.at("identity")["signed"], "2024-05-01");
}

TEST_F(ContractAmendTest, LeftOutTermsAreKeptAndANullStepRemovesTheStep) {
  terms::TermsRequest terms;
  // Every kind of optional term is stored once, so that each can be seen to survive an amendment
  // that does not mention it. The reduction names t2 alone, which the refusal further down depends
  // on.
  terms.rates = std::vector<terms::RateLine>{{terms::Channel::sync, {}, {}, 4000}};
  terms.step = terms::StepLine{terms::StepCounter::units, base::Decimal::from_int(1000), terms::Channel::streaming, 2000};
  terms.reductions = std::vector<terms::ReductionLine>{{"club", 5000, {}, {}, {}, {}, std::vector<std::string>{"t2"}}};
  const AddedContract added = must_add(artist("Ana", {"t1", "t2"}), terms);

  ASSERT_EQ(code_of(amend_contract(writer(), amend(added.account, {"t1", "t2"}, 1600), {})), "ok");
  terms::Deal deal = current(added.account);
  // The main rate is the first rule and the sync line the second. The amendment changes the first
  // to 1600 / 10000 = 0.16 and leaves the second at 4000 / 10000 = 0.4.
  ASSERT_EQ(royalty(deal).rules.size(), 2u);
  EXPECT_EQ(royalty(deal).rules[0].rate, rate("0.16"));  // the catch-all takes the new rate
  EXPECT_EQ(royalty(deal).rules[1].rate, rate("0.4"));
  EXPECT_EQ(royalty(deal).escalations.size(), 1u);
  EXPECT_EQ(royalty(deal).abattements.size(), 1u);

  AmendRequest no_step = amend(added.account, {"t1", "t2"}, 1600);
  // A step left out of the terms means "keep", so removing it takes a flag of its own.
  no_step.remove_step = true;
  ASSERT_EQ(code_of(amend_contract(writer(), no_step, {})), "ok");
  EXPECT_TRUE(royalty(current(added.account)).escalations.empty());

  // Dropping the track a kept reduction names is refused at the reduction's position.
  const auto dropped = amend_contract(writer(), amend(added.account, {"t1"}, 1600), {});
  // problem_of gives a pointer that must be checked before it is read. Position 0 is the first
  // reduction of the stored list, although the request itself brought none.
  ASSERT_NE(problem_of(dropped), nullptr);
  EXPECT_EQ(*problem_of(dropped), ContractProblem::at(Code::bad_reduction, 0));

  terms::TermsRequest empty_rates;
  // A list that is present but empty removes the extra rates, unlike a list left out. Only the
  // catch-all rule remains. Both tracks are named again because the stored reduction still refers
  // to t2.
  empty_rates.rates = std::vector<terms::RateLine>{};
  ASSERT_EQ(code_of(amend_contract(writer(), amend(added.account, {"t1", "t2"}, 1600), empty_rates)), "ok");
  EXPECT_EQ(royalty(current(added.account)).rules.size(), 1u);
}

TEST_F(ContractAmendTest, PayeesAreReusedByNameAndNewOnesGetVersionedIds) {
  ContractRequest request = artist("Ana", {"t1"});
  request.payees = {{"Ana", 6000}, {"Bo", 4000}};
  const AddedContract added = must_add(request);
  const std::string h(deal_hash_part(added.deal));
  AmendRequest change = amend(added.account, {"t1"});
  // Bo is already a payee and moves from second to first place, while Cy is new and has spaces to
  // trim.
  change.payees = std::vector<PayeeShare>{{"Bo", 5000}, {" Cy ", 5000}};
  ASSERT_EQ(code_of(amend_contract(writer(), change, {})), "ok");
  const terms::Deal deal = current(added.account);
  ASSERT_EQ(deal.beneficiaries.size(), 2u);
  // Bo keeps the id from the add, where the number was his place in that first list. Cy's id is
  // made of the hash, the new version 2 and his place 2 in the new list.
  EXPECT_EQ(deal.beneficiaries[0].payee, "p-" + h + "-2");
  EXPECT_EQ(deal.beneficiaries[1].payee, "p-" + h + "-2-2");
  EXPECT_EQ(row("payee", "p-" + h + "-2-2")->groups.at("identity"), json::parse(R"({"legal_name":"Cy"})"));

  change.payees = std::vector<PayeeShare>{};
  ASSERT_EQ(code_of(amend_contract(writer(), change, {})), "ok");
  const terms::Deal single = current(added.account);
  ASSERT_EQ(single.beneficiaries.size(), 1u);
  EXPECT_EQ(single.beneficiaries[0].payee, "p-" + h + "-2");
  EXPECT_EQ(single.beneficiaries[0].share, rate("1"));
}

TEST_F(ContractAmendTest, NewPayeesMakeANewVersionOfEveryDealOfTheAccount) {
  const AddedContract ana = must_add(artist("Ana", {"t1"}));
  ContractRequest joining = artist("Ana", {"t2"});
  joining.account = ana.account;
  const AddedContract second = must_add(joining);
  AmendRequest change = amend(ana.account, {"t1"});
  change.deal = second.deal;
  // Replaces the t1 given to the helper with the track this deal already covers, so the payees are
  // the only change.
  change.tracks = {"t2"};
  change.payees = std::vector<PayeeShare>{{"Bo", 10000}};
  auto version = amend_contract(writer(), change, {});
  ASSERT_TRUE(version.has_value()) << describe(version);
  EXPECT_EQ(*version, 2u);
  const std::vector<terms::Deal> deals = load_deal_versions(db()).value();
  // Deals that share an account must pay the same payees, so the deal not named in the request
  // gets a new version too. Both point to the one payee row created under the amended deal's hash:
  // version 2, place 1.
  ASSERT_EQ(deals.size(), 2u);
  for (const terms::Deal& deal : deals) {
    EXPECT_EQ(deal.version, 2u) << deal.id;
    ASSERT_EQ(deal.beneficiaries.size(), 1u);
    EXPECT_EQ(deal.beneficiaries[0].payee, "p-" + std::string(deal_hash_part(second.deal)) + "-2-1");
  }
}

TEST_F(ContractAmendTest, APointsDealWhoseSourceNoLongerCoversTheTracksIsRefused) {
  const AddedContract ana = must_add(artist("Ana", {"t1", "t2"}));
  ContractRequest points = artist("Prod", {"t1"}, 300);
  points.kind = ContractKind::points;
  points.paid_from = ana.account;
  const AddedContract producer = must_add(points);
  // Ana's deal covers t1 but not t3, and one uncovered track is enough to refuse the points deal.
  EXPECT_EQ(code_of(amend_contract(writer(), amend(producer.account, {"t1", "t3"}, 300), {})), "bad_source");
  terms::TermsRequest terms;
  // A points deal has a single rate, so a separate sync line is refused on amendment just as it is
  // on creation.
  terms.rates = std::vector<terms::RateLine>{{terms::Channel::sync, {}, {}, 100}};
  EXPECT_EQ(code_of(amend_contract(writer(), amend(producer.account, {"t1"}, 300), terms)), "points_keep_one_rate");
  // Points may name tracks that other deals cover.
  EXPECT_EQ(code_of(amend_contract(writer(), amend(producer.account, {"t2"}, 300), {})), "ok");
  EXPECT_EQ(code_of(amend_contract(writer(), amend(ana.account, {"t1", "t3"}), {})), "ok");
}

TEST_F(ContractAmendTest, AFailedApprovalKeepsTheCurrentVersionAndARetryWritesOne) {
  const AddedContract added = must_add(artist("Ana", {"t1"}));
  const std::int64_t ops = op_count();
  {
    // Fails only the approval, so the amendment's earlier writes must be undone with it. The fault
    // ends with the block, before the retry.
    store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      if (action == "contract.approve") return store::StoreError::database("disk full", 13);
      return std::nullopt;
    });
    // A store failure is rendered as text starting with "failure", which tells it apart from the
    // bare problem codes.
    EXPECT_TRUE(code_of(amend_contract(writer(), amend(added.account, {"t1"}, 1600), {})).starts_with("failure"));
  }
  EXPECT_EQ(op_count(), ops);
  EXPECT_EQ(current(added.account).version, 1u);
  EXPECT_EQ(code_of(amend_contract(writer(), amend(added.account, {"t1"}, 1600), {})), "ok");
  // The retry gets version 2 and not 3: the failed attempt used up no number and left no row.
  EXPECT_EQ(current(added.account).version, 2u);
  EXPECT_EQ(ids("deal_version").size(), 2u);
}

}  // namespace
}  // namespace tallyhand::contracts
