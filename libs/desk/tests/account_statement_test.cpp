// The account statement view over statements whose snapshots are written by hand: how each
// stored member falls back when it is missing or of another type, the statement's place among
// the statements that replace one another, and the recoupment position.
#include "desk/account_statement.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "desk_test_support.hpp"
#include "royalty/outcome.hpp"
#include "statement_run/overview.hpp"
#include "store/tests/blob_fixture.hpp"

namespace tallyhand::desk {
namespace {

using nlohmann::json;

const json kPeriod{{"from", {{"year", 2024}, {"month", 1}}}, {"to", {{"year", 2024}, {"month", 6}}}};

class AccountStatementTest : public store::testing::WithBlobStore<testing::DeskDbTest> {
 protected:
  // The blob id of a snapshot whose "statement" member is `figures`.
  std::string snapshot_blob(const json& figures) {
    return put_bytes(json{{"engine_version", "0.7.0"}, {"statement", figures}}.dump());
  }

  // A frozen statement of account "acc-1" in run "run-1"; `extra` members replace the defaults.
  void statement(const std::string& id, const json& figures, json extra = json::object()) {
    json group{{"account", "acc-1"}, {"number", "2024-06-001"}, {"version", 1},  {"currency", "EUR"},
               {"period", kPeriod},  {"run", "run-1"},          {"snapshot_hash", "h-" + id},
               {"issued_on", {2024, 7, 2}}};
    if (!figures.is_null()) group["snapshot_blob"] = snapshot_blob(figures);
    for (const auto& [key, value] : extra.items()) group[key] = value;
    put_frozen("statement", id, "statement", group);
  }

  std::optional<json> view(const std::string& id) {
    auto answer = issued_statement_view(db(), blobs(), id);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? std::optional<json>(*answer) : std::nullopt;
  }
};

// A snapshot written with every member missing or of the wrong type still answers, each
// member falling back as it is read: names to ids, amounts to 0 or null, "part" to "track".
TEST_F(AccountStatementTest, MembersMissingFromTheSnapshotFallBack) {
  put("track", "t-1", "identity", json{{"title", "Aube"}});
  put("track", "t-2", "identity", json{{"title", 7}});
  put("payee", "p-1", "identity", json{{"legal_name", "Zoé Martin"}});
  put_frozen("report", "r-1", "import", json{{"name", "Azur mars"}});
  const json figures{
      {"earned", "not a figure"},
      {"due", "12.345"},
      {"carried", "1.005"},
      {"unrecouped_close", "0.135"},
      {"adjusted", 12},
      {"payouts", json::array({json{{"payee", "p-1"}, {"share", "0.5"}, {"due", "6.17"}}, json{{"share", 1}}})},
      {"provenance", json::array({json{{"report", "r-1"}}, json{{"report", "r-gone"}}, json{{"report", 3}}})},
      {"breakdown", json::array({json{{"track", "t-1"}, {"album", json::array({"t-1", 4, "t-2"})}, {"part", "album"},
                                      {"channel", "sync"}, {"territory", "export"}, {"quantity", "1.50"},
                                      {"base", "0.125"}, {"rate", "0.00015"}, {"royalty", "x"}},
                                 json{{"track", "t-3"}, {"part", ""}}, json::object()})},
      {"adjustments", json::array({json{{"earned", 5}}})}};
  statement("s-1", figures);
  const auto answer = view("s-1");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["name"], "acc-1");
  EXPECT_EQ((*answer)["earned"], 0);
  EXPECT_EQ((*answer)["due"], 1234);
  EXPECT_EQ((*answer)["carried"], 100);
  EXPECT_EQ((*answer)["unrecoupedClose"], 14);
  EXPECT_EQ((*answer)["settlement"], nullptr);
  EXPECT_EQ((*answer)["adjusted"], nullptr);
  EXPECT_EQ((*answer)["payouts"], json::parse(R"([{"due":617,"payee":"Zoé Martin","share":5000},
                                                  {"due":0,"payee":"","share":0}])"));
  const std::string provenance = "Azur mars, r-gone, ";
  EXPECT_EQ((*answer)["breakdown"][0],
            (json{{"track", "Aube"}, {"part", "album"}, {"album", {"Aube", "t-2"}}, {"channel", "sync"},
                  {"territory", "export"}, {"quantity", "1.5"}, {"base", 12}, {"rate", 2}, {"royalty", 0},
                  {"provenance", provenance}}));
  EXPECT_EQ((*answer)["breakdown"][1]["part"], "");
  EXPECT_EQ((*answer)["breakdown"][1]["track"], "t-3");
  EXPECT_EQ((*answer)["breakdown"][2],
            (json{{"track", ""}, {"part", "track"}, {"album", json::array()}, {"channel", nullptr},
                  {"territory", nullptr}, {"quantity", "0"}, {"base", 0}, {"rate", 0}, {"royalty", 0},
                  {"provenance", provenance}}));
  EXPECT_EQ((*answer)["adjustments"], json::parse(R"([{"correctedOn":null,"earned":null,"id":"","number":null,
                                                      "ofPeriod":null,"reason":null}])"));
  EXPECT_EQ((*answer)["snapshotHash"], "h-s-1");
  EXPECT_EQ((*answer)["period"], (json{{"from", "2024-01"}, {"to", "2024-06"}}));
}

// A reissue answers the statement it replaces, the correction that issued it and its settlement
// against what was stated; the earlier statement is then no longer current.
TEST_F(AccountStatementTest, AReissueKnowsWhatItReplacesAndTheCorrectionThatIssuedIt) {
  put_frozen("correction", "corr-1", "correction",
             json{{"run", "run-1"}, {"period", kPeriod}, {"reason", "new rate"}, {"route", "reissue"},
                  {"issued_on", {2024, 8, 2}}, {"number", 1},
                  {"adjustments", json::array({json{{"id", "adj-1"}, {"target", {{"account", "acc-1"}}},
                                                    {"of_period", kPeriod}, {"of_number", "2024-06-001"},
                                                    {"earned", "-2.50"}, {"deficit", "0"}}})}});
  statement("s-1", json{{"due", "60.00"}});
  const json settlement{{"stated", "60.00"}, {"due_now", "20.00"}, {"over_stated", "n/a"}, {"carried", "0.00"},
                        {"unrecouped_close", "0.00000000"}};
  const json stored_period{{"from", "2024-01"}, {"to", "2024-06"}};
  statement("s-2",
            json{{"due", "80.00"}, {"carried", "9.99"}, {"settlement", settlement},
                 {"adjustments", json::array({json{{"id", "adj-1"}, {"of_period", stored_period}, {"earned", "-2.50"}}})}},
            json{{"version", 2}, {"replaces", "s-1"}, {"correction", "corr-1"}, {"issued_on", {2024, 8, 2}}});

  const auto later = view("s-2");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ((*later)["current"], true);
  EXPECT_EQ((*later)["replaces"], json::parse(R"({"issuedOn":"2024-07-02","number":"2024-06-001",
                                                 "statement":"s-1","version":1})"));
  EXPECT_EQ((*later)["replacedBy"], nullptr);
  EXPECT_EQ((*later)["correction"], json::parse(R"({"id":"corr-1","issuedOn":"2024-08-02","reason":"new rate"})"));
  EXPECT_EQ((*later)["settlement"], json::parse(R"({"carried":0,"dueNow":2000,"overStated":null,"payable":8000,
                                                   "stated":6000,"unrecoupedClose":0})"));
  // The settlement's figures, not the top-level ones, settle the account row.
  EXPECT_EQ((*later)["due"], 2000);
  EXPECT_EQ((*later)["carried"], 0);
  EXPECT_EQ((*later)["adjustments"], json::parse(R"([{"correctedOn":"2024-08-02","earned":-250,"id":"adj-1",
                                                     "number":"2024-06-001","ofPeriod":{"from":"2024-01","to":"2024-06"},
                                                     "reason":"new rate"}])"));

  const auto earlier = view("s-1");
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ((*earlier)["current"], false);
  EXPECT_EQ((*earlier)["correction"], nullptr);
  EXPECT_EQ((*earlier)["replacedBy"], json::parse(R"({"issuedOn":"2024-08-02","statement":"s-2","version":2})"));
}

// Nothing to show is null: an unknown id, an imported past statement, a statement without a
// readable period. A snapshot blob id in upper case is no blob id: nothing is opened and the
// figures read as zero; a well-formed id whose blob is missing fails.
TEST_F(AccountStatementTest, AnswersNullOrFailsAsTheStoredStatementAllows) {
  statement("s-imported", json{{"due", "1.00"}}, json{{"imported", true}});
  statement("s-no-period", json{{"due", "1.00"}}, json{{"period", "2024"}});
  statement("s-upper", nullptr, json{{"snapshot_blob", std::string(64, 'A')}});
  statement("s-missing", nullptr, json{{"snapshot_blob", std::string(64, 'a')}});
  EXPECT_EQ(view("nobody"), json(nullptr));
  EXPECT_EQ(view("s-imported"), json(nullptr));
  EXPECT_EQ(view("s-no-period"), json(nullptr));
  const auto upper = view("s-upper");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ((*upper)["due"], 0);
  EXPECT_EQ((*upper)["breakdown"], json::array());
  EXPECT_FALSE(issued_statement_view(db(), blobs(), "s-missing").has_value());
}

// An issued statement's workings: the detail's exact total beside its rows as printed, and the
// pot behind its profit share from a recomputation of its run, kept only while the recomputation
// gives the very share the statement states (the parts shown then add up to it).
TEST_F(AccountStatementTest, AnIssuedStatementShowsHowItsRoyaltiesAddUp) {
  put("pot", "pot-1", "identity", json{{"name", "Ciel"}});
  const json share{{"pot", "pot-1"}, {"share", "0.5"}, {"amount", "365.00"}};
  statement("s-1", json{{"earned", "367.31"},
                        {"breakdown", json::array({json{{"track", "t-1"}, {"royalty", "1.155"}},
                                                   json{{"track", "t-2"}, {"royalty", "1.155"}}})},
                        {"profit_shares", json::array({share})}});
  const auto decimal = [](const char* text) { return base::Decimal::parse(text).value(); };
  royalty::Money amount = decimal("365.00");
  std::vector<std::string> asked;
  const statement_run::RecomputeOutcome recompute =
      [&](std::string_view run) -> std::expected<std::optional<royalty::RoyaltyOutcome>, periods::PeriodsError> {
    asked.emplace_back(run);
    royalty::RoyaltyOutcome outcome;
    royalty::StatementFigures figures;
    figures.account = "acc-1";
    figures.profit_shares.push_back({"pot-1", decimal("0.5"), amount});
    outcome.statements.push_back(std::move(figures));
    royalty::PotFigures pot;
    pot.pot = "pot-1";
    pot.receipts = decimal("880");
    pot.costs = decimal("150");
    pot.net = decimal("730");
    pot.receipt_lines = {{"t-3", "EUR", decimal("700"), decimal("1"), decimal("700")},
                         {"t-3", "USD", decimal("200"), decimal("0.90"), decimal("180")}};
    pot.cost_entries = {{"led-1", "Clip", terms::LedgerKind::cost, {2024, 3}, decimal("150"), decimal("1"), decimal("150")}};
    outcome.pots.push_back(pot);
    return outcome;
  };
  const auto workings = [&] {
    auto answer = issued_statement_view(db(), blobs(), "s-1", recompute);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? (*answer)["workings"] : json(nullptr);
  };

  const json shown = workings();
  EXPECT_EQ(asked, std::vector<std::string>{"run-1"});
  EXPECT_EQ(shown["detail"], 231);
  EXPECT_EQ(shown["detailAsPrinted"], 232);
  EXPECT_EQ(shown["roundingDiffers"], true);
  EXPECT_EQ(shown["parts"], true);
  EXPECT_EQ(shown["profitShares"], 36500);
  EXPECT_EQ(shown["earned"], 36731);
  put("track", "t-3", "identity", json{{"title", "Ciel"}});
  EXPECT_EQ(workings()["pots"], json::parse(R"([{"amount":36500,"costs":15000,"deficitOpen":0,"net":73000,
      "pot":"Ciel","receipts":88000,"share":5000,
      "receiptLines":[{"track":"Ciel","currency":"EUR","amount":70000,"rate":"1","converted":70000},
                      {"track":"Ciel","currency":"USD","amount":20000,"rate":"0.9","converted":18000}],
      "costItems":[{"what":"Clip","kind":"cost","month":"2024-03","amount":15000,"recoupable":10000,"booked":15000}]}])"));

  // A cost booked since gives the pot another share: its figures are no longer the statement's.
  amount = decimal("340.00");
  EXPECT_EQ(workings()["pots"], json::parse(R"([{"amount":36500,"costs":null,"deficitOpen":null,"net":null,
                                                  "pot":"Ciel","receipts":null,"share":5000}])"));
}

// A statement whose snapshot stores its pot shows the pot as issued, receipts by track and costs
// one by one, without recomputing its run.
TEST_F(AccountStatementTest, AnIssuedProfitSplitShowsThePotItsSnapshotStores) {
  put("pot", "pot-1", "identity", json{{"name", "Ciel"}});
  put("track", "t-3", "identity", json{{"title", "Ciel"}});
  const json figures{{"earned", "365.00"}, {"profit_shares", json::array({json{{"pot", "pot-1"}, {"share", "0.5"}, {"amount", "365.00"}}})}};
  const json pots = json::parse(R"([{"adjusted":"0","costs":"150.00","deficit_close":"0","deficit_open":"0","net":"730.00",
      "pot":"pot-1","receipts":"880.00",
      "receipt_lines":[{"amount":"700","converted":"700","currency":"EUR","rate":"1","track":"t-3"},
                       {"amount":"200","converted":"180","currency":"USD","rate":"0.90","track":"t-3"}],
      "cost_entries":[{"amount":"150","booked":"150","id":"led-1","kind":"cost","month":"2024-03","recoupable":"1","what":"Clip"}]}])");
  statement("s-1", figures,
            json{{"snapshot_blob", put_bytes(json{{"engine_version", "0.7.0"}, {"pots", pots}, {"statement", figures}}.dump())}});
  int recomputed = 0;
  const statement_run::RecomputeOutcome recompute =
      [&](std::string_view) -> std::expected<std::optional<royalty::RoyaltyOutcome>, periods::PeriodsError> {
    ++recomputed;
    return std::optional<royalty::RoyaltyOutcome>();
  };
  auto answer = issued_statement_view(db(), blobs(), "s-1", recompute);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(recomputed, 0);
  EXPECT_EQ((*answer)["workings"]["pots"], json::parse(R"([{"amount":36500,"costs":15000,"deficitOpen":0,"net":73000,
      "pot":"Ciel","receipts":88000,"share":5000,
      "receiptLines":[{"track":"Ciel","currency":"EUR","amount":70000,"rate":"1","converted":70000},
                      {"track":"Ciel","currency":"USD","amount":20000,"rate":"0.9","converted":18000}],
      "costItems":[{"what":"Clip","kind":"cost","month":"2024-03","amount":15000,"recoupable":10000,"booked":15000}]}])"));
}

// The opening in the statement's two parts, and the advances and costs of the period one by one,
// as the snapshot stores them; a snapshot written before they were listed answers none.
TEST_F(AccountStatementTest, AnIssuedStatementShowsItsOpeningInTwoPartsAndItsBookings) {
  statement("s-1", json{{"brought_forward", "34.16666667"}, {"booked", "5.00000000"}, {"unrecouped_open", "39.16666667"},
                        {"bookings", json::array({json{{"id", "led-1"}, {"what", "Clip vidéo"}, {"kind", "cost"},
                                                       {"month", "2024-02"}, {"amount", "10.00000000"},
                                                       {"recoupable", "0.50000000"}, {"booked", "5.00000000"}},
                                                  json{{"kind", "advance"}, {"month", "2024-01"}}})}});
  statement("s-2", json{{"unrecouped_open", "12.00000000"}}, json{{"account", "acc-2"}});
  const auto answer = view("s-1");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["broughtForward"], 3417);
  EXPECT_EQ((*answer)["booked"], 500);
  EXPECT_EQ((*answer)["unrecoupedOpen"], 3917);
  EXPECT_EQ((*answer)["bookings"], json::parse(R"([
      {"what":"Clip vidéo","kind":"cost","month":"2024-02","amount":1000,"recoupable":5000,"booked":500},
      {"what":null,"kind":"advance","month":"2024-01","amount":0,"recoupable":0,"booked":0}])"));
  const auto older = view("s-2");
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ((*older)["broughtForward"], 0);
  EXPECT_EQ((*older)["booked"], 0);
  EXPECT_EQ((*older)["bookings"], json::array());
}

// Without reports and without an issued run there is no current period.
TEST_F(AccountStatementTest, AnEmptyWorkspaceShowsNoStatement) {
  auto answer = account_statement_view(db(), blobs(), "EUR", "acc-1");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(*answer, json(nullptr));
}

// Only a frozen run row issues its period; one that was written and never frozen has not.
TEST_F(AccountStatementTest, APeriodIsIssuedOnceItsRunRowIsFrozen) {
  const base::Period period{{2024, 1}, {2024, 6}};
  const auto issued = [&] {
    auto answer = period_is_issued(db(), period);
    EXPECT_TRUE(answer.has_value());
    return answer && *answer;
  };
  EXPECT_FALSE(issued());
  put("statement_run", "run-2024-01-2024-06", "run", json{{"period", kPeriod}});
  EXPECT_FALSE(issued());
  commit({store::RowChange::freeze("statement_run", "run-2024-01-2024-06",
                                   read("statement_run", "run-2024-01-2024-06")->content)});
  EXPECT_TRUE(issued());
}

TEST(StoredCents, RoundsOnceTiesToEvenAndAnswersNullForAnythingButADecimalText) {
  const std::vector<std::pair<json, json>> cases{
      {"12.345", 1234}, {"12.355", 1236}, {"-0.005", 0},      {"0.125", 12},  {"0.135", 14},
      {"1.5E2", 15000}, {"-3", -300},     {"x", nullptr},     {"", nullptr},  {12, nullptr},
      {nullptr, nullptr}, {"99999999999999999999", 0}};
  for (const auto& [stored, expected] : cases) EXPECT_EQ(stored_cents(stored), expected) << stored.dump();
}

// A statement object without "due" leaves "payable" null while the settlement's figures show.
TEST(RecoupmentPosition, TakesPayableFromTheStatementAndTheRestFromTheSettlement) {
  const json settlement{{"stated", "1"}, {"due_now", "2"}, {"over_stated", "3"}, {"carried", "4"},
                        {"unrecouped_close", "5"}};
  EXPECT_EQ(recoupment_position(json{{"carried", "9"}}, settlement),
            json::parse(R"({"carried":400,"dueNow":200,"overStated":300,"payable":null,"stated":100,
                           "unrecoupedClose":500})"));
  EXPECT_EQ(recoupment_position(json::array(), json::object())["payable"], nullptr);
}

}  // namespace
}  // namespace tallyhand::desk
