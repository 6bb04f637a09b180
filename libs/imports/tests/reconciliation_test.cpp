/*
 * Checks how an artist's statement is compared with the figures rebuilt from imported reports and
 * contracts. A fixture fills a workspace with accounts, tracks, frozen deals and one frozen report
 * whose lines sit in a blob store. Tests then vary a request, run it through
 * `reconcile_statements`, and inspect either the outcome variant or its JSON form. The JSON gives
 * money in cents and rates in hundredths of a percent, while statement figures go in as plain
 * decimals, so expected values differ in scale from the inputs.
 */
#include "imports/reconciliation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "crypto/key.hpp"
#include "imports/tests/imports_test_support.hpp"
#include "lines/lines_blob.hpp"
#include "lines/report_lines.hpp"
#include "store/blob.hpp"
#include "terms/terms.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using base::Decimal;
using reports::StatementFigure;

// Only for literals known to parse: the result is dereferenced without a check.
Decimal d(std::string_view text) { return *Decimal::parse(text); }

// Both ends are included: a June sale is enough to block the rebuild in a later test. The ids
// `run-2024-01-2024-06` used below spell out these same bounds.
const base::Period kFirstHalf{{2024, 1}, {2024, 6}};

// A sale of the track with this ISRC in the month, as an import stores it.
json sale(int row, int month, std::string_view isrc, std::string_view net) {
  // Quantity and net are strings, so an amount such as "400.00" reaches the line reader as exact
  // decimal text and never as a floating-point number.
  return {{"row_no", row},           {"kind", "sale"},         {"sale_month", {{"year", 2024}, {"month", month}}},
          {"isrc", isrc},            {"territory", "home"},    {"channel", "streaming"},
          {"usage", "subscription"}, {"product_level", "track"}, {"quantity", "100"},
          {"net", net},              {"currency", "EUR"}};
}

// Builds a one-track royalty deal that pays its whole result to the account holding it.
terms::Deal royalty_deal(std::string id, std::string account, std::string track, std::string_view rate) {
  terms::Deal deal;
  deal.id = std::move(id);
  deal.version = 1;
  deal.account = std::move(account);
  deal.scope = terms::TracksScope{{std::move(track)}};
  terms::RoyaltyTerms body;
  // The three empty conditions make this the catch-all rule, so the rate applies to whatever is
  // sold of the track.
  body.rules.push_back({std::nullopt, std::nullopt, std::nullopt, *terms::rate_from_decimal(d(rate))});
  deal.model = std::move(body);
  // Reads `deal.account` because the `account` parameter has already been moved from. The share of
  // 1 leaves the account the full royalty.
  deal.beneficiaries.push_back({deal.account, *terms::rate_from_decimal(d("1"))});
  return deal;
}

// Starting figures for the first half of 2024: Ana has 400 + 600 = 1000 gross at 0.15, so 150 of
// royalty; Bo has 250 gross at 0.20, so 50. The expected values in the tests follow from these,
// and changing a sale or a rate here shifts them.
class ReconciliationTest : public testing::ImportsDbTest {
 protected:
  void SetUp() override {
    ImportsDbTest::SetUp();
    auto opened = store::open_blob_store(dir_ / "blobs", crypto::SymmetricKey::copy_of(store::testing::test_key(8)));
    ASSERT_TRUE(opened) << opened.error().message();
    // Must come before `import_report`, which dereferences the optional to store its lines.
    blobs_.emplace(std::move(*opened));

    add_account("a-ana", "Ana Lys");
    add_account("a-bo", "Bo Karr");
    put_track("t-1", "FRZ032400001");
    put_track("t-2", "FRZ032400002");
    put_deal("dv-ana", royalty_deal("d-ana", "a-ana", "t-1", "0.15"));
    put_deal("dv-bo", royalty_deal("d-bo", "a-bo", "t-2", "0.20"));
    import_report("r-1", "Azur H1", json::array({sale(2, 2, "FRZ032400001", "400.00"), sale(3, 3, "FRZ032400001", "600.00"),
                                                 sale(4, 4, "FRZ032400002", "250.00")}));
  }
  void TearDown() override {
    // The store's folder lies under the base fixture's `dir_`, so the store is closed before the
    // base tears down.
    blobs_.reset();
    ImportsDbTest::TearDown();
  }

  void put_track(std::string_view id, std::string_view isrc) {
    commit({store::RowChange::put("track", std::string(id), {{"identity", {{"title", id}}}, {"codes", {{"isrc", isrc}}}})});
  }
  // `row` names the stored version, while the deal keeps its own id inside the terms. Causes
  // report the latter: `d-bo`, not `dv-bo`.
  void put_deal(std::string_view row, const terms::Deal& deal) {
    put_frozen("deal_version", row, "terms", terms::deal_terms_to_json(deal, "EUR").at("terms"));
  }
  // Stores the lines as the import does, through the lines blob reader and writer.
  void import_report(std::string_view id, std::string_view name, const json& lines) {
    auto list = lines::read_line(lines.dump());
    // A fatal assertion leaves only this helper, so the calling test goes on without the report
    // but is still marked as failed.
    ASSERT_TRUE(list) << list.error().message();
    auto blob = lines::store_lines(*blobs_, *list);
    ASSERT_TRUE(blob) << blob.error().message();
    put_frozen("report", id, "import", json{{"lines_blob", *blob}, {"distributor", "Azur"}, {"name", name}});
  }

  // Carries no statement at all; tests add typed rows, a file or both.
  ReconcileRequest request() const {
    ReconcileRequest r;
    r.period = kFirstHalf;
    r.currency = "EUR";
    return r;
  }

  ReconcileOutcome reconcile(const ReconcileRequest& r) {
    auto outcome = reconcile_statements(db(), *blobs_, r);
    // Non-fatal because the fatal form cannot be used in a function that returns a value. The
    // `Unreadable` returned after a failure is only a placeholder that lets the test finish.
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message());
    return outcome ? std::move(*outcome) : ReconcileOutcome{Unreadable{}};
  }

  Reconciliation reconciled(const ReconcileRequest& r) {
    ReconcileOutcome outcome = reconcile(r);
    EXPECT_TRUE(std::holds_alternative<Reconciliation>(outcome));
    // Asks again which alternative is held, since the expectation above does not stop the function
    // and `std::get` would throw on another one.
    return std::holds_alternative<Reconciliation>(outcome) ? std::get<Reconciliation>(std::move(outcome))
                                                           : Reconciliation{};
  }

  static std::vector<std::uint8_t> file(std::string_view text) { return {text.begin(), text.end()}; }

  std::optional<store::BlobStore> blobs_;
};

TEST_F(ReconciliationTest, WithoutStatementsEveryRebuiltAccountIsMissingFromThem) {
  const json report = reconciliation_json(reconciled(request()));
  // Accounts without a statement are counted as missing and add nothing to the total gap, although
  // both have rebuilt amounts.
  EXPECT_EQ(report["summary"], json::parse(R"({"matching":0,"explained":0,"unexplained":0,"unknown":0,
                                               "missingTheirs":2,"totalGap":0,"listed":2})"));
  EXPECT_EQ(report["artists"][0]["artist"], "Ana Lys");
  EXPECT_EQ(report["artists"][0]["listed"], false);
  EXPECT_EQ(report["artists"][0]["lines"][0], json::parse(R"({"figure":"gross","ours":100000,"theirs":null,
                                                              "difference":null})"));
  // Ana's contract rate of 0.15, as 15.00 %.
  EXPECT_EQ(report["artists"][0]["lines"][1]["ours"], 1500);
  EXPECT_EQ(report["problems"], json::array());
  EXPECT_EQ(report["mapping"], json::array());
}

TEST_F(ReconciliationTest, ComparesTypedStatementsThenTheFilesRows) {
  ReconcileRequest r = request();
  reports::StatedRow bo{"Bo Karr", {}};
  // Bo's statement applies 0.12 to 250 and pays 30 where the contract gives 50. The gap of 20 is
  // the 2000 in the summary, and the rate accounts for all of it.
  bo.figures[static_cast<std::size_t>(StatementFigure::rate)] = d("0.12");
  bo.figures[static_cast<std::size_t>(StatementFigure::amount_paid)] = d("30");
  r.typed.push_back(bo);
  r.file = file(
      "Artist;Period;Gross;Rate;Royalties;Paid\n"
      "ANA  lys;S1 2024;1 000,00;15 %;150;150,00\n"  // 2 folds to Ana Lys: matches
      ";S1 2024;1;;;\n"                              // 3 no_artist
      "Zed;;10;;abc;1\n"                             // 4 unknown, royalty is no number
      "Ana Lys;S1 2024;1;;;\n"                       // 5 duplicate_artist
      "Cy;S2 2023;1;;;\n"                            // 6 other_period
      "Dee;sometime;1;;;\n");                        // 7 a period that reads as none: kept
  const Reconciliation c = reconciled(r);
  const json report = reconciliation_json(c);
  // Rows are numbered from the header as row 1. A bad number drops only that figure, so Zed is
  // still listed, whereas the rows with the other three problems give no account.
  EXPECT_EQ(report["problems"], json::parse(R"([{"kind":"no_artist","row":3},
                                                {"kind":"bad_number","row":4,"column":"royalty"},
                                                {"kind":"duplicate_artist","row":5},
                                                {"kind":"other_period","row":6}])"));
  // Typed statements come first, then the kept file rows in file order, each under the name as the
  // statement wrote it.
  ASSERT_EQ(c.comparison.accounts.size(), 4u);
  EXPECT_EQ(c.comparison.accounts[0].name, "Bo Karr");
  EXPECT_EQ(c.comparison.accounts[1].name, "ANA  lys");
  EXPECT_TRUE(c.comparison.accounts[1].matches);
  EXPECT_EQ(c.comparison.accounts[2].name, "Zed");
  EXPECT_EQ(c.comparison.accounts[3].name, "Dee");
  EXPECT_EQ(report["summary"], json::parse(R"({"matching":1,"explained":1,"unexplained":0,"unknown":2,
                                               "missingTheirs":0,"totalGap":2000,"listed":4})"));
  const json& cause = report["artists"][0]["causes"][0];
  EXPECT_EQ(cause["kind"], "rate_differs");
  EXPECT_EQ(cause["theirs"], 1200);
  EXPECT_EQ(cause["contract"], 2000);
  EXPECT_EQ(cause["deal"], "d-bo");
  EXPECT_EQ(cause["account"], "a-bo");
  EXPECT_TRUE(cause["text"]["fr"].is_string() && cause["text"]["en"].is_string());
  // One entry for each of the file's six columns.
  EXPECT_EQ(report["mapping"].size(), 6u);
}

// The new report raises Ana's rebuilt gross to 1100 against a stated 1000. The gap of 100 equals
// that report's net, which is how it can be singled out as the cause.
TEST_F(ReconciliationTest, NamesTheReportThatTheStatementDidNotCount) {
  import_report("r-2", "Azur May", json::array({sale(2, 5, "FRZ032400001", "100.00")}));
  ReconcileRequest r = request();
  reports::StatedRow ana{"Ana Lys", {}};
  ana.figures[static_cast<std::size_t>(StatementFigure::gross)] = d("1000");
  r.typed.push_back(ana);
  const json cause = reconciliation_json(reconciled(r))["artists"][0]["causes"][0];
  EXPECT_EQ(cause["kind"], "missing_report");
  EXPECT_EQ(cause["report"], "r-2");
  EXPECT_EQ(cause["name"], "Azur May");
  EXPECT_EQ(cause["amount"], 10000);
}

// A report in another currency counts at the period's rate when it is named as the gap's cause.
TEST_F(ReconciliationTest, AReportInAnotherCurrencyCountsAtThePeriodsRate) {
  json dollars = sale(2, 5, "FRZ032400001", "100.00");
  dollars["currency"] = "USD";
  import_report("r-usd", "Azur US", json::array({dollars}));
  put("fx_rate", "fx-1", "rate",
      json{{"currency", "USD"}, {"to", "EUR"}, {"period_from", "2024-01"}, {"period_to", "2024-06"}, {"rate", "0.9"}});
  // A decoy outside the requested period: at its rate of 5 the 100 dollars would count as 500 and
  // the gross would be 1500.
  put("fx_rate", "fx-2", "rate",
      json{{"currency", "USD"}, {"to", "EUR"}, {"period_from", "2023-07"}, {"period_to", "2023-12"}, {"rate", "5"}});
  ReconcileRequest r = request();
  reports::StatedRow ana{"Ana Lys", {}};
  ana.figures[static_cast<std::size_t>(StatementFigure::gross)] = d("1000");
  r.typed.push_back(ana);
  const Reconciliation c = reconciled(r);
  // 1000 + 100 × 0.9. The cause below carries the converted 90 and not the 100 dollars of the
  // line.
  EXPECT_EQ(c.comparison.accounts[0].figures[0].rebuilt, d("1090"));
  const json cause = reconciliation_json(c)["artists"][0]["causes"][0];
  EXPECT_EQ(cause["kind"], "missing_report");
  EXPECT_EQ(cause["report"], "r-usd");
  EXPECT_EQ(cause["amount"], 9000);
}

TEST_F(ReconciliationTest, AnIssuedPeriodAnUnreadableFileAndABlockedRebuildAreNoReport) {
  ReconcileRequest unreadable = request();
  unreadable.file = file("");
  EXPECT_TRUE(std::holds_alternative<Unreadable>(reconcile(unreadable)));

  // No track has this ISRC, so the line cannot be attributed and the whole rebuild is blocked,
  // even for accounts it does not concern.
  import_report("r-3", "Unknown track", json::array({sale(2, 6, "FRZ099999999", "5.00")}));
  const ReconcileOutcome blocked = reconcile(request());
  ASSERT_TRUE(std::holds_alternative<Blocked>(blocked));
  ASSERT_FALSE(std::get<Blocked>(blocked).blockers.empty());
  EXPECT_TRUE(std::get<Blocked>(blocked).blockers[0].starts_with("UnmatchedLine")) << std::get<Blocked>(blocked).blockers[0];
  // The problems behind the texts travel with them, one for one, for the readable form.
  ASSERT_EQ(std::get<Blocked>(blocked).problems.size(), std::get<Blocked>(blocked).blockers.size());
  EXPECT_EQ(royalty::problem_texts(std::get<Blocked>(blocked).problems), std::get<Blocked>(blocked).blockers);

  // A run row that is not frozen does not stop the reconciliation; a frozen one does.
  put("statement_run", "run-2024-01-2024-06", "run", json::object());
  EXPECT_TRUE(std::holds_alternative<Blocked>(reconcile(request())));
  commit({store::RowChange::freeze("statement_run", "run-2024-01-2024-06", read("statement_run", "run-2024-01-2024-06")->content)});
  // The request still holds the empty file and the unmatched line is still stored, so this also
  // fixes the order: an issued period is reported ahead of both other outcomes.
  EXPECT_TRUE(std::holds_alternative<AlreadyIssued>(reconcile(unreadable)));
}

// A past period with no report in Tallyhand: Bo's statement is rebuilt with nothing earned and
// names no deal, yet the Tallyhand rate is his contract's catch-all rate, beside the one his
// statement applied.
TEST_F(ReconciliationTest, AnAccountNothingWasComputedForStillHasItsContractRate) {
  ReconcileRequest r = request();
  // The only report has sales from February to April 2024, so nothing falls in this half-year.
  r.period = {{2023, 7}, {2023, 12}};
  reports::StatedRow bo{"Bo Karr", {}};
  bo.figures[static_cast<std::size_t>(StatementFigure::rate)] = d("0.2");
  bo.figures[static_cast<std::size_t>(StatementFigure::royalty)] = d("12");
  r.typed.push_back(bo);
  const json report = reconciliation_json(reconciled(r));
  const json& artist = report["artists"][0];
  EXPECT_EQ(artist["account"], "a-bo");
  EXPECT_EQ(artist["lines"][1], (json{{"figure", "rate"}, {"ours", 2000}, {"theirs", 2000}, {"difference", 0}}));
  EXPECT_EQ(artist["lines"][2]["ours"], 0);  // a statement of nothing earned
  // Ana, with no statement of the label's, has her own contract's rate too.
  ASSERT_EQ(report["artists"].size(), 2u);
  EXPECT_EQ(report["artists"][1]["lines"][1]["ours"], 1500);
}

// "Ana Lys", "ana lys" and the typed "Ana-Lys" all fold to one key, and `a-zz` wins over `a-ana`.
// The choice goes by id, not by which account has earnings.
TEST_F(ReconciliationTest, OfTwoAccountsWhoseNamesFoldAlikeTheGreaterIdIsReached) {
  add_account("a-zz", "ana lys");
  ReconcileRequest r = request();
  r.typed.push_back({"Ana-Lys", {}});
  const Reconciliation c = reconciled(r);
  EXPECT_EQ(c.comparison.accounts[0].account, "a-zz");
  EXPECT_EQ(c.comparison.accounts[0].causes.size(), 1u);  // nothing computed for a-zz
}

// The stored summary has its own form: snake_case keys and the total gap as a decimal string,
// unlike the cents of the JSON report.
TEST_F(ReconciliationTest, RecordingPutsTheSummaryOnThePeriodsRow) {
  const Reconciliation c = reconciled(request());
  const ReconciliationWriter writer{db(), identity_, author_, next_time()};
  ASSERT_TRUE(record_reconciliation(writer, kFirstHalf, c));
  const auto row = read("reconciliation", "run-2024-01-2024-06");
  ASSERT_TRUE(row);
  // Left unfrozen, unlike the deals and reports the comparison was built from.
  EXPECT_FALSE(row->frozen);
  EXPECT_EQ(row->groups.at("result"), json::parse(R"({
    "period": {"from": {"year": 2024, "month": 1}, "to": {"year": 2024, "month": 6}}, "currency": "EUR",
    "matching": 0, "explained": 0, "unexplained": 0, "unknown": 0, "missing_theirs": 2, "total_gap": "0",
    "artists": 2})"));
}

}  // namespace
}  // namespace tallyhand::imports
