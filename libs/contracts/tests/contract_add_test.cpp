// Contract creation on a real workspace store: the rows and ids it writes, the problems it
// answers before writing anything, and what a failed approval leaves for a retry.
#include "contracts/contract_add.hpp"

#include <gtest/gtest.h>

#include "base/record_id.hpp"
#include "contracts/deal_versions.hpp"
#include "contracts/tests/contracts_test_support.hpp"
#include "periods/label_settings.hpp"
#include "terms/terms.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;
using terms::ContractProblem;
using Code = ContractProblem::Code;

// Each test starts from three stored tracks and mostly checks an add by reading rows back by id.
// Those ids share one hash: "a-" and "d-" plus the hash name the account and deal, "dv-" plus hash
// plus "-1" the first version, and "p-", "pot-" and "led-" prefix the payees, the pot and the
// advance.
class ContractAddTest : public testing::ContractsTest {
 protected:
  void SetUp() override {
    ContractsTest::SetUp();
    // The tests count on exactly these ids: a contract that names another track, such as "nope",
    // is answered with unknown_track.
    put_tracks({"t1", "t2", "t3"});
  }

  // Reads a version row back through terms::read_deal, so tests compare typed terms and not JSON.
  // A missing row is recorded as a failure and an empty deal returned, because ASSERT macros
  // cannot be used in a function that returns a value. Terms that do not parse throw from value().
  terms::Deal deal_of(std::string_view version_row) {
    const auto stored = row("deal_version", version_row);
    EXPECT_TRUE(stored.has_value());
    return stored ? terms::read_deal(stored->groups.at("terms")).value() : terms::Deal{};
  }
};

TEST_F(ContractAddTest, WritesAccountDealFrozenVersionPayeesAndAdvance) {
  // The outer spaces and the unsorted tracks are deliberate: the name, reference and payee names
  // must be stored trimmed, while the track order must survive as given.
  ContractRequest request = artist("  Ana Lys ", {"t2", "t1"});
  request.reference = " AL-1 ";
  request.signed_on = " 2024-03-01";
  request.payees = {{" Ana ", 7000}, {"Bo", 3000}};
  request.advance_cents = 1;
  request.advance_month = base::YearMonthParts{2024, 3};
  const AddedContract added = must_add(request);

  // Built from the trimmed name, since the raw text would give another hash. It matches only while
  // now() still gives the millisecond the add used.
  const std::string h = contract_hash("Ana Lys", now(), std::nullopt);
  // Spells out the hashed text, so a change to its prefix, separators or field order fails here.
  // Every id of a contract hangs on this text.
  EXPECT_EQ(h, base::short_hash_id("contract/v1\nAna Lys\n" + std::to_string(now())));
  EXPECT_EQ(added, (AddedContract{"a-" + h, "d-" + h}));
  EXPECT_EQ(row("account", "a-" + h)->groups.at("identity"),
            json::parse(R"({"name":"Ana Lys","contract_reference":"AL-1","signed":" 2024-03-01","kind":"artist"})"));
  EXPECT_EQ(row("deal", "d-" + h)->groups.at("identity"),
            (json{{"account", "a-" + h}, {"reference", "AL-1"}, {"signed", " 2024-03-01"}, {"kind", "artist"}}));
  // Several payees are numbered from 1 in the order of the request. The id without a number
  // belongs to a contract with a single payee, so it must be absent here.
  EXPECT_EQ(row("payee", "p-" + h + "-1")->groups.at("identity"), json::parse(R"({"legal_name":"Ana"})"));
  EXPECT_EQ(row("payee", "p-" + h + "-2")->groups.at("identity"), json::parse(R"({"legal_name":"Bo"})"));
  EXPECT_FALSE(row("payee", "p-" + h).has_value());

  const auto version = row("deal_version", "dv-" + h + "-1");
  ASSERT_TRUE(version.has_value());
  EXPECT_TRUE(version->frozen);
  EXPECT_EQ(version->groups.at("terms")["currency"], "EUR");
  const terms::Deal deal = deal_of("dv-" + h + "-1");
  EXPECT_EQ(deal.version, 1u);
  // The scope is compared in request order, t2 before t1, which would fail if the add sorted the
  // tracks.
  EXPECT_EQ(deal.scope, terms::DealScope(terms::TracksScope{{"t2", "t1"}}));
  ASSERT_EQ(deal.beneficiaries.size(), 2u);
  EXPECT_EQ(deal.beneficiaries[0].payee, "p-" + h + "-1");
  // Shares arrive in basis points and are stored as fractions of one: 7000 / 10000 = 0.7.
  EXPECT_EQ(deal.beneficiaries[0].share.value(), *base::Decimal::parse("0.7"));
  // The loader must give the same deal as the row read directly, and nothing besides it.
  EXPECT_EQ(load_deal_versions(db()).value(), std::vector<terms::Deal>{deal});

  // One cent is the smallest advance and shows the conversion to a decimal text, 1 / 100 = "0.01".
  // The entry is targeted at the account and not at the deal.
  EXPECT_EQ(row("ledger_entry", "led-" + h)->groups.at("entry"),
            (json{{"target", {{"account", "a-" + h}}}, {"kind", "advance"}, {"amount", "0.01"},
                  {"booked", {{"year", 2024}, {"month", 3}}}, {"recoupable", "1"}, {"currency", "EUR"}}));
  // A plain deal on its own account needs no newer program.
  EXPECT_EQ(periods::workspace_needs(db()).value(), 1u);
}

TEST_F(ContractAddTest, WithoutPayeesTheArtistIsTheOnlyPayeeAndNoAdvanceIsBookedForZero) {
  ContractRequest request = artist("Cy", {"t1"});
  // Only the month is set and the amount keeps its default, so a month by itself must not book a
  // ledger entry.
  request.advance_month = base::YearMonthParts{2024, 1};
  const AddedContract added = must_add(request);
  // Takes the hash out of the deal id, from which the ids of the contract's other rows are built
  // without repeating the hash inputs.
  const std::string h(deal_hash_part(added.deal));
  // A sole payee carries the artist's name and an id without a number.
  EXPECT_EQ(row("payee", "p-" + h)->groups.at("identity"), json::parse(R"({"legal_name":"Cy"})"));
  const terms::Deal deal = deal_of("dv-" + h + "-1");
  ASSERT_EQ(deal.beneficiaries.size(), 1u);
  EXPECT_EQ(deal.beneficiaries[0].share.value(), base::Decimal::from_int(1));
  EXPECT_TRUE(ids("ledger_entry").empty());
}

// The hash has no random part, so name, millisecond and joined account decide it alone. The extra
// "shared" line keeps a contract that joins an account apart from one of the same artist and
// millisecond that opens its own.
TEST_F(ContractAddTest, SameArtistInTheSameMillisecondGetsTheSameIds) {
  EXPECT_EQ(contract_hash("Ana", 5, std::nullopt), contract_hash("Ana", 5, std::nullopt));
  EXPECT_NE(contract_hash("Ana", 5, std::nullopt), contract_hash("Ana", 5, std::string("a-1")));
  EXPECT_EQ(contract_hash("Ana", 5, std::string("a-1")),
            base::short_hash_id("contract/v1\nAna\n5\nshared a-1"));
}

TEST_F(ContractAddTest, ProfitSplitWritesAPotAndAsksForLevelFour) {
  ContractRequest request = artist("Duo", {"t1"}, 5000);
  request.kind = ContractKind::profit_split;
  const AddedContract added = must_add(request);
  const std::string h(deal_hash_part(added.deal));
  EXPECT_EQ(row("pot", "pot-" + h)->groups.at("identity"), json::parse(R"({"name":"Duo"})"));
  const terms::Deal deal = deal_of("dv-" + h + "-1");
  // The rate of 5000 basis points becomes the split's share, 5000 / 10000 = 0.5, and the model
  // refers to the pot by the id that carries the contract's hash.
  EXPECT_EQ(deal.model, terms::DealMode(terms::ProfitSplit{*terms::rate_from_decimal(*base::Decimal::parse("0.5")),
                                                           "pot-" + h}));
  EXPECT_EQ(row("account", added.account)->groups.at("identity")["kind"], "profit_split");
  // A plain deal leaves the level at 1. A split raises it to 4, and the setting row records the
  // reason next to the level.
  EXPECT_EQ(periods::workspace_needs(db()).value(), 4u);
  EXPECT_EQ(row("setting", "workspace.needs.4")->groups.at("value"), json::parse(R"({"v":"deal_terms"})"));
}

TEST_F(ContractAddTest, PointsMayShareTracksAndArePaidFromTheArtistDeal) {
  const AddedContract ana = must_add(artist("Ana", {"t1", "t2"}));
  // Track t1 is already covered by Ana's deal. A second artist contract on it would be answered
  // with track_taken, but points are paid out of that deal and may overlap it.
  ContractRequest points = artist("Prod", {"t1"}, 300);
  points.kind = ContractKind::points;
  points.paid_from = ana.account;
  const AddedContract producer = must_add(points);
  const terms::Deal deal = deal_of("dv-" + std::string(deal_hash_part(producer.deal)) + "-1");
  // The request names the source by account, while the stored terms name the deal found on that
  // account.
  EXPECT_EQ(deal.paid_from, terms::PaidFrom(terms::PaidFromDeal{ana.deal}));

  points.tracks = {"t3"};  // Ana's deal does not cover it
  EXPECT_EQ(code_of(add_contract(writer(), points, {})), "bad_source");
  // The same track without a source is accepted, which shows that the refusal above came from the
  // source and not from t3.
  points.paid_from.reset();
  EXPECT_EQ(code_of(add_contract(writer(), points, {})), "ok");
}

TEST_F(ContractAddTest, JoiningAnAccountCopiesItsPayeesAndMinimum) {
  ContractRequest first = artist("Ana", {"t1"});
  first.payees = {{"Ana", 5000}, {"Bo", 5000}};
  const AddedContract ana = must_add(first);
  // Baseline for the check below: several payees alone do not raise the level, two deals on one
  // account do.
  EXPECT_EQ(periods::workspace_needs(db()).value(), 1u);
  ContractRequest second = artist("Ana", {"t2"});
  second.account = ana.account;
  const AddedContract joined = must_add(second);
  EXPECT_EQ(joined.account, ana.account);
  // The joined account is part of the hash, so the new deal gets an id of its own although the
  // artist is the same.
  EXPECT_EQ(joined.deal, "d-" + contract_hash("Ana", now(), ana.account));
  const std::vector<terms::Deal> deals = load_deal_versions(db()).value();
  ASSERT_EQ(deals.size(), 2u);
  EXPECT_EQ(deals[0].beneficiaries, deals[1].beneficiaries);
  EXPECT_EQ(deals[0].min_payout, deals[1].min_payout);
  EXPECT_EQ(periods::workspace_needs(db()).value(), 4u);
  EXPECT_EQ(ids("payee").size(), 2u);  // no payee of its own

  // The single share is whole and t3 is free, so the only thing left to refuse is that a joining
  // contract brings payees of its own.
  second.payees = {{"Cy", 10000}};
  second.tracks = {"t3"};
  EXPECT_EQ(code_of(add_contract(writer(), second, {})), "payees_locked");
}

TEST_F(ContractAddTest, AnAccountWhoseDealsPayDifferentPayeesCannotBeJoined) {
  const AddedContract ana = must_add(artist("Ana", {"t1"}));
  // A second deal on the account, written by hand, paying someone else.
  terms::Deal other = load_deal_versions(db()).value().front();
  // Only the id, the track and the payee differ from the first deal. The version is put straight
  // into the store because add_contract copies the account's payees and could not produce this
  // state.
  other.id = "d-other";
  other.scope = terms::TracksScope{{"t2"}};
  other.beneficiaries = {terms::Beneficiary{"p-x", *terms::rate_from_decimal(base::Decimal::from_int(1))}};
  put_frozen("deal_version", "dv-other-1", "terms", terms::deal_terms_to_json(other, "EUR").at("terms"));
  ContractRequest joining = artist("Ana", {"t3"});
  joining.account = ana.account;
  EXPECT_EQ(code_of(add_contract(writer(), joining, {})), "bad_account");
  joining.account = "a-nobody";
  EXPECT_EQ(code_of(add_contract(writer(), joining, {})), "bad_account");
}

TEST_F(ContractAddTest, ProblemsComeInTheirOrderAndWriteNothing) {
  must_add(artist("Ana", {"t1"}));
  // Counted after Ana's contract is stored, which the track_taken case needs, so that any
  // operation written by a refused request shows up as a difference.
  const std::int64_t ops = op_count();
  struct Case {
    std::string name;
    ContractRequest request;
    terms::TermsRequest terms;
    std::string expected;
  };
  // Has three faults at once, a blank name, no tracks and a zero rate, to pin that the name is
  // reported first.
  ContractRequest blank_and_bad = artist("   ", {}, 0);
  // 10001 basis points is just over the whole and refused. Exactly 10000 is accepted at the end of
  // the test, so the upper bound is inclusive.
  ContractRequest rate_high = artist("Bo", {"t2"}, 10001);
  ContractRequest rate_whole = artist("Bo", {"t2"}, 10000);
  ContractRequest advance = artist("Bo", {"t2"});
  advance.advance_cents = 1;
  ContractRequest unknown = artist("Bo", {"t2", "nope"});
  ContractRequest shares = artist("Bo", {"t2"});
  // The shares add up to 6000 + 3000 = 9000 and not to the required 10000.
  shares.payees = {{"Bo", 6000}, {"Cy", 3000}};
  // One taken track is enough for a refusal, even though t2 is free.
  ContractRequest taken = artist("Bo", {"t2", "t1"});
  ContractRequest minimum = artist("Bo", {"t2"});
  ContractRequest points_terms = artist("Bo", {"t2"});
  points_terms.kind = ContractKind::points;
  ContractRequest split_account = artist("Bo", {"t2"});
  split_account.kind = ContractKind::profit_split;
  split_account.account = "a-1";
  // TermsRequest is filled by position here: the first field is the minimum, the second the rate
  // lines. Reordering its fields would change what these cases test.
  const std::vector<Case> cases = {
      {"blank artist wins", blank_and_bad, {}, "no_artist"},
      {"rate above the whole", rate_high, {}, "bad_rate"},
      {"advance without month", advance, {}, "advance_month"},
      {"unknown track", unknown, {}, "unknown_track"},
      {"shares", shares, {}, "bad_shares"},
      {"taken", taken, {}, "track_taken"},
      {"minimum", minimum, terms::TermsRequest{-1, {}, {}, {}}, "bad_minimum"},
      {"points with rates", points_terms, terms::TermsRequest{{}, std::vector<terms::RateLine>{{terms::Channel::sync, {}, {}, 100}}, {}, {}}, "points_keep_one_rate"},
      {"split with account", split_account, {}, "bad_account"},
      {"rate line naming nothing", minimum, terms::TermsRequest{{}, std::vector<terms::RateLine>{{{}, {}, {}, 100}}, {}, {}}, "rate_needs_what"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(add_contract(writer(), c.request, c.terms)), c.expected);
  }
  EXPECT_EQ(op_count(), ops);
  // Works only because the refused requests left t2 uncovered.
  EXPECT_EQ(code_of(add_contract(writer(), rate_whole, {})), "ok");
}

// The label retries an add whose approval failed: one transaction means the failed attempt left
// nothing, so the retry makes exactly one account, one deal and one advance.
TEST_F(ContractAddTest, AFailedApprovalLeavesNothingAndARetryAddsTheContractOnce) {
  ContractRequest request = artist("Ana", {"t1"});
  request.advance_cents = 100000;
  request.advance_month = base::YearMonthParts{2024, 1};
  const std::int64_t ops = op_count();
  {
    // The hook is asked with the name of each action and fails only the approval, the second of
    // the two. The work of "contract.add" is therefore already done when the error strikes. The
    // braces end the fault before the retry.
    store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      if (action == "contract.approve") return store::StoreError::database("disk full", 13);
      return std::nullopt;
    });
    const auto failed = add_contract(writer(), request, {});
    ASSERT_FALSE(failed.has_value());
    // The error holds either a ContractProblem, which the label can correct, or a PeriodsError for
    // a failure below. A full disk must arrive as the latter.
    ASSERT_TRUE(std::holds_alternative<periods::PeriodsError>(failed.error()));
  }
  // The earlier "contract.add" must be gone as well, not just the approval that failed.
  EXPECT_EQ(op_count(), ops);
  EXPECT_TRUE(ids("account").empty());
  EXPECT_TRUE(ids("deal_version").empty());

  const AddedContract added = must_add(request);
  EXPECT_EQ(ids("account"), std::vector<std::string>{added.account});
  EXPECT_EQ(ids("ledger_entry").size(), 1u);
  EXPECT_EQ(load_deal_versions(db()).value().size(), 1u);
  EXPECT_TRUE(row("deal_version", "dv-" + std::string(deal_hash_part(added.deal)) + "-1")->frozen);
  EXPECT_EQ(op_count(), ops + 2);  // "contract.add" and "contract.approve"
}

}  // namespace
}  // namespace tallyhand::contracts
