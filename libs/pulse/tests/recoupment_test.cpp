// Every account's recoupment position, from the ledger, an issued period or a draft run.
#include "pulse/recoupment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lines/report_lines.hpp"
#include "pulse/tests/pulse_test_support.hpp"
#include "reports/fingerprint.hpp"
#include "reports/tests/line_texts.hpp"
#include "royalty/tests/fixture.hpp"

namespace tallyhand::pulse {
namespace {

using nlohmann::json;

// Unreadable text makes value() throw, so a mistyped literal stops the test instead of slipping in
// as some other amount.
base::Decimal dec(std::string_view text) { return base::Decimal::parse(text).value(); }
// The cast is required: braces refuse to narrow an int to the eight-bit month.
base::YearMonthParts month(int year, int m) { return {year, static_cast<std::uint8_t>(m)}; }

// Asks for every position in EUR over the fixture's workspace. A test that passes no draft gets
// no_draft(), so its figures can come only from issued statements or the ledger.
class RecoupmentTest : public testing::PulseDbTest {
 protected:
  // A failed call is recorded as a test failure and answered with a null json. The error's message
  // is printed, and the comparisons that follow fail too.
  json view(std::string_view today, const DraftOutcome& draft = no_draft()) {
    auto answer = account_recoupment_json(db(), blobs(), "EUR", today, draft);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
};

// Neither a run nor a report is stored, so there is no period to measure. The positions then count
// one month elapsed, with nothing earned and no forecast.
TEST_F(RecoupmentTest, WithoutACurrentPeriodEachAccountShowsItsLedgerBalance) {
  EXPECT_EQ(view("2026-03-15"), json::array());

  name_account("a1", "Lune Rouge");
  book("l1", "a1", "advance", "1000.00", 2025, 1);
  // Half of this cost is recoupable: 500.00 x 0.5 = 250.00, expected below as 25000 cents.
  book("l2", "a2", "cost", "500.00", 2025, 1, "0.5");
  // An identity without a name: the view falls back to the account's id, not to the contract
  // reference.
  put("account", "a2", "identity", json{{"contract_reference", "C-2"}});
  // a3's latest issued statement closed it through June 2025 with 80.00 to recoup: an entry of
  // June is inside that closing, one of July adds to it.
  name_account("a3", "Nuit");
  put_statement("s-a3", json{{"account", "a3"},
                             {"closing", {{"account", "a3"}, {"through", testing::month_json(2025, 6)},
                                          {"unrecouped", "80.00"}, {"carried", "0.00"}, {"counters", json::array()}}}});
  // Only the July entry joins the closing balance: 80.00 + 100.00 = 180.00, or 18000 cents.
  // Counting June again would give 22000.
  book("l3", "a3", "advance", "40.00", 2025, 6);
  book("l4", "a3", "advance", "100.00", 2025, 7);
  // No account row exists for pot-1, so its 999.00 must neither appear as a position of its own
  // nor raise another account's.
  book("l5", "pot-1", "advance", "999.00", 2025, 7);

  const json accounts = view("2026-03-15");
  const json expected = json::parse(R"([
    {"account":"a1","name":"Lune Rouge","unrecoupedOpen":100000,"broughtForward":100000,"bookedInPeriod":0,"earnedSoFar":0,"recoupedSoFar":0,
     "unrecoupedNow":100000,"monthsElapsed":1,"recoupsInMonths":null,"justRecouped":false},
    {"account":"a2","name":"a2","unrecoupedOpen":25000,"broughtForward":25000,"bookedInPeriod":0,"earnedSoFar":0,"recoupedSoFar":0,
     "unrecoupedNow":25000,"monthsElapsed":1,"recoupsInMonths":null,"justRecouped":false},
    {"account":"a3","name":"Nuit","unrecoupedOpen":18000,"broughtForward":18000,"bookedInPeriod":0,"earnedSoFar":0,"recoupedSoFar":0,
     "unrecoupedNow":18000,"monthsElapsed":1,"recoupsInMonths":null,"justRecouped":false}])");
  EXPECT_EQ(accounts, expected);
}

// Statements are tied to the issued run by their "run" field, and their snapshots supply the
// figures. The values of 999 are decoys: they sit where a wrong choice of statement or field would
// pick them up.
TEST_F(RecoupmentTest, AnIssuedPeriodSpeaksThroughItsLiveStatements) {
  issue_run("run-2026-01-2026-03", 2026, 1, 2026, 3);
  name_account("a1", "Lune");
  name_account("a2", "Soleil");
  name_account("a3", "Nuit");
  const json run{{"run", "run-2026-01-2026-03"}};
  json first = run;
  first["account"] = "a1";
  put_statement("s-a1", first, json{{"earned", "999.00"}, {"unrecouped_open", "999.00"}});
  json corrected = first;
  corrected["replaces"] = "s-a1";
  corrected["version"] = 2;
  // This version replaces s-a1, whose figures must no longer show. Its close is given twice, and
  // the one inside "settlement" wins: 250.00, not 999. With no "brought_forward" the whole opening
  // 550.00 counts as booked in the period.
  put_statement("s-a1-v2", corrected,
                json{{"earned", "300.00"}, {"recouped", "300.00"}, {"unrecouped_open", "550.00"},
                     {"unrecouped_close", "999"}, {"settlement", {{"unrecouped_close", "250.00"}}}});
  json second = run;
  second["account"] = "a2";
  // Here the snapshot has no settlement, so the top-level close is used. What the period booked is
  // the opening less what was brought forward: 120.00 - 20.00 = 100.00.
  put_statement("s-a2", second, json{{"earned", "120.00"}, {"recouped", "120.00"}, {"unrecouped_open", "120.00"},
                                     {"brought_forward", "20.00"}, {"unrecouped_close", "0.00"}});
  book("l3", "a3", "advance", "70.00", 2026, 2);
  // An advance of a later month is nothing this period starts with.
  book("l4", "a3", "advance", "500.00", 2026, 9);

  const json accounts = view("2026-02-15");
  // Fatal on purpose: the checks below index the list, and indexing a const json array past its
  // end is undefined.
  ASSERT_EQ(accounts.size(), 3u);
  // 300.00 over two months is 150.00 a month: 250.00 takes two more.
  EXPECT_EQ(accounts[0], json::parse(R"({"account":"a1","name":"Lune","unrecoupedOpen":55000,"broughtForward":0,"bookedInPeriod":55000,"earnedSoFar":30000,
      "recoupedSoFar":30000,"unrecoupedNow":25000,"monthsElapsed":2,"recoupsInMonths":2,"justRecouped":false})"));
  EXPECT_EQ(accounts[1], json::parse(R"({"account":"a2","name":"Soleil","unrecoupedOpen":12000,"broughtForward":2000,"bookedInPeriod":10000,"earnedSoFar":12000,
      "recoupedSoFar":12000,"unrecoupedNow":0,"monthsElapsed":2,"recoupsInMonths":null,"justRecouped":true})"));
  // An account the issue does not cover keeps its ledger balance, in the period's months.
  EXPECT_EQ(accounts[2]["unrecoupedOpen"], 7000);
  EXPECT_EQ(accounts[2]["unrecoupedNow"], 7000);
  EXPECT_EQ(accounts[2]["monthsElapsed"], 2);

  // Only a2 is picked. a1 still needs two months, and a3 has no forecast because it earned
  // nothing.
  EXPECT_EQ(recoupment_highlights(accounts), json::parse(R"([
      {"account":"a2","name":"Soleil","justRecouped":true,"recoupsInMonths":null}])"));
  // An unreadable day counts the whole period.
  EXPECT_EQ(view("soon")[0]["monthsElapsed"], 3);
}

TEST_F(RecoupmentTest, AnUnissuedPeriodSpeaksThroughTheDraftUnlessTheEngineFoundProblems) {
  // A report of February 2026 and no issued run: the current period is January to June.
  import_report("r1", 2026, 2, 2026, 2);
  name_account("a1", "Lune");
  name_account("a2", "Soleil");
  book("l1", "a2", "advance", "40.00", 2026, 1);

  // The lambda holds both variables by reference. `asked` records the period the view requests,
  // and changing `answer` between calls changes what the same draft returns.
  std::optional<base::Period> asked;
  std::optional<DraftAccounts> answer;
  const DraftOutcome draft = [&](const base::Period& period, std::string_view currency)
      -> std::expected<std::optional<DraftAccounts>, periods::PeriodsError> {
    EXPECT_EQ(currency, "EUR");
    asked = period;
    return answer;
  };
  // The figures stand in the order earned, recouped, opening and closing balance. The close is a
  // cent more than 300.00 - 50.00, which shows that the view takes it from the draft and does not
  // work it out again.
  answer = DraftAccounts{{"a1", {dec("300.00"), dec("50.00"), dec("300.00"), dec("250.01")}}};
  json accounts = view("2026-03-10", draft);
  EXPECT_EQ(asked, (base::Period{month(2026, 1), month(2026, 6)}));
  // January to March is three months, so 300.00 earned is 100.00 a month, and 250.01 takes 2.5001
  // months, rounded up to 3.
  EXPECT_EQ(accounts[0], json::parse(R"({"account":"a1","name":"Lune","unrecoupedOpen":30000,"broughtForward":0,"bookedInPeriod":30000,"earnedSoFar":30000,
      "recoupedSoFar":5000,"unrecoupedNow":25001,"monthsElapsed":3,"recoupsInMonths":3,"justRecouped":false})"));
  // The draft has no entry for a2, so its ledger advance of 40.00 stands, but its months are still
  // those of the period.
  EXPECT_EQ(accounts[1]["unrecoupedNow"], 4000);
  EXPECT_EQ(accounts[1]["monthsElapsed"], 3);

  // Problems of the engine: no draft, every account on its ledger, the months of the period
  // still counted to today.
  answer.reset();
  accounts = view("2026-03-10", draft);
  // a1 has no ledger entries, so without the draft nothing is left of its 250.01.
  EXPECT_EQ(accounts[0]["unrecoupedNow"], 0);
  EXPECT_EQ(accounts[0]["monthsElapsed"], 3);
  EXPECT_EQ(accounts[1]["unrecoupedNow"], 4000);

  // A draft whose inputs do not load fails the call.
  const DraftOutcome broken = [](const base::Period&, std::string_view)
      -> std::expected<std::optional<DraftAccounts>, periods::PeriodsError> {
    // An error differs from an empty draft: the empty one falls back to the ledger, while this one
    // must reach the caller.
    return std::unexpected(periods::PeriodsError::unreadable_row("d1", "deal_version"));
  };
  // Called directly because view() would report the expected error as a test failure.
  auto failed = account_recoupment(db(), blobs(), "EUR", "2026-03-10", broken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "row d1 of deal_version cannot be read");
}

// A half-year long past whose figures cannot be computed yet (no draft): its six months are
// counted, and an advance paid in its second month is what the period books, not what it brings
// forward; an entry from before the period is brought forward.
TEST_F(RecoupmentTest, APastPeriodWithoutDraftCountsItsMonthsAndKeepsWhatItBooksApart) {
  import_report("r1", 2024, 2, 2024, 2);
  name_account("a1", "Lune");
  book("l1", "a1", "advance", "100.00", 2024, 2);
  book("l2", "a1", "cost", "30.00", 2023, 11);
  // Today lies after the period's end, so the count stops at its six months. The opening balance
  // holds both entries: 30.00 + 100.00 = 130.00.
  const json accounts = view("2026-12-15");
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["monthsElapsed"], 6);
  EXPECT_EQ(accounts[0]["unrecoupedOpen"], 13000);
  EXPECT_EQ(accounts[0]["broughtForward"], 3000);
  EXPECT_EQ(accounts[0]["bookedInPeriod"], 10000);
}

// The first month counts as one, so February is the second. A day outside the period on either
// side, or an unknown one, gives all three months.
TEST(MonthsElapsed, CountsFromTheFirstMonthToTodayWithinThePeriod) {
  const base::Period first_quarter{month(2026, 1), month(2026, 3)};
  const std::vector<std::pair<std::optional<base::YearMonthParts>, std::int64_t>> cases{
      {month(2026, 2), 2}, {month(2026, 1), 1}, {month(2026, 5), 3}, {month(2025, 12), 3}, {std::nullopt, 3}};
  for (const auto& [today, expected] : cases) {
    EXPECT_EQ(months_elapsed(first_quarter, today), expected) << (today ? today->to_text() : "unknown");
  }
}

TEST(RecoupsIn, RoundsTheMonthsUpAndKnowsWhenNothingIsOwedOrEarned) {
  struct Case {
    const char* earned;
    const char* close;
    std::int64_t months;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases{
      {"300.00", "250.00", 3, 3}, {"300.00", "250.01", 3, 3}, {"300.00", "300.00", 3, 3},
      {"300.00", "300.01", 3, 4}, {"0", "250.00", 3, std::nullopt}, {"-10", "250.00", 3, std::nullopt},
      {"300.00", "0", 3, std::nullopt}, {"300.00", "-5", 3, std::nullopt},
      {"0.0000000000000000000000000001", "79228162514264337593543950335", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const AccountFigures figures{dec(c.earned), {}, {}, dec(c.close)};
    EXPECT_EQ(recoups_in(figures, c.months), c.expected) << c.earned << " " << c.close;
  }
}

// Halves go to the even cent on both sides of zero: 0.5 becomes 0, 1.5 becomes 2, -2.5 becomes -2
// and -3.5 becomes -4. The closing 1e26 is 1e28 cents, more than a 64-bit integer holds, and is
// written as 0.
TEST(AccountRecoupmentJson, WritesCentsRoundedOnceToEven) {
  AccountRecoupment account{"a1", "Lune", {dec("0.005"), dec("0.015"), dec("-0.025"), dec("1e26")}, 1, 7, false,
                             dec("0.025"), dec("-0.035")};
  EXPECT_EQ(account.to_json(), json::parse(R"({"account":"a1","name":"Lune","earnedSoFar":0,"recoupedSoFar":2,
      "unrecoupedOpen":-2,"broughtForward":2,"bookedInPeriod":-4,"unrecoupedNow":0,"monthsElapsed":1,
      "recoupsInMonths":7,"justRecouped":false})"));
}

// The input is loose json, so types matter. In "e" the text "true" is not a boolean and 1.5 is not
// a whole number, so neither qualifies. Entries that are not objects are skipped, a missing name
// becomes null, and other fields such as earnedSoFar are dropped.
TEST(RecoupmentHighlights, PicksTheRecoupedAndThoseWithinAMonth) {
  const json accounts = json::parse(R"([
      {"account":"a","name":"A","justRecouped":true,"recoupsInMonths":null,"earnedSoFar":1},
      {"account":"b","name":"B","justRecouped":false,"recoupsInMonths":1},
      {"account":"c","name":"C","justRecouped":false,"recoupsInMonths":2},
      {"account":"d","justRecouped":false,"recoupsInMonths":-4},
      {"account":"e","name":"E","justRecouped":"true","recoupsInMonths":1.5},
      "not an account", 7])");
  EXPECT_EQ(recoupment_highlights(accounts), json::parse(R"([
      {"account":"a","name":"A","justRecouped":true,"recoupsInMonths":null},
      {"account":"b","name":"B","justRecouped":false,"recoupsInMonths":1},
      {"account":"d","name":null,"justRecouped":false,"recoupsInMonths":-4}])"));
  EXPECT_EQ(recoupment_highlights(json::object()), json::array());
}

// Months are padded to two digits. The issued-period test above stores its run under an id of this
// same form.
TEST(RunId, NamesThePeriodsMonths) {
  EXPECT_EQ(run_id({month(2026, 1), month(2026, 6)}), "run-2026-01-2026-06");
}

// The draft of the statement run's preview: the engine's figures of the current period, and
// none when the engine finds problems.
TEST_F(RecoupmentTest, ThePreviewDraftRunsTheEngineOnThePeriod) {
  reports::Line line;
  line.row_no = 2;
  line.sale_month = month(2026, 2);
  line.isrc = reports::testing::text("FRZ032600001");
  line.quantity = dec("1");
  line.net = dec("80.00");
  line.currency = reports::testing::text("EUR");
  const auto blob = lines::store_lines(blobs(), std::vector<reports::Line>{line});
  ASSERT_TRUE(blob.has_value());
  const reports::StoredFingerprint fingerprint{"Azur", std::string(64, 'f'), month(2026, 2), month(2026, 2), {"EUR"}, false};
  import_at("r1", 5, json{{"lines_blob", *blob}, {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
  const DraftOutcome draft = preview_draft(db(), blobs());
  const base::Period period{month(2026, 1), month(2026, 6)};
  // value() throws on an error, so this checks for a successful answer that holds no draft.
  EXPECT_EQ(draft(period, "EUR").value(), std::nullopt) << "an unmatched line: the engine finds a problem";

  // The track carries the line's ISRC, which gives the sale a match. The same `draft` object is
  // used again below, so it has to read the database at each call, not when it is made.
  put("track", "t1", "codes", json{{"isrc", "FRZ032600001"}, {"upcs", json::array()}});
  const terms::Deal deal = royalty::testing::DealBuilder("d1", "a1").tracks({"t1"}).rules({royalty::testing::catch_all("0.25")});
  put_frozen("deal_version", "dv1", "terms", terms::deal_terms_to_json(deal, "EUR").at("terms"));
  const auto accounts = draft(period, "EUR").value();
  ASSERT_TRUE(accounts.has_value());
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ((*accounts)[0].first, "a1");
  // The catch-all rule gives a1 a quarter of the line's net: 80.00 x 0.25 = 20.00.
  EXPECT_EQ((*accounts)[0].second.earned, dec("20.00"));
}

}  // namespace
}  // namespace tallyhand::pulse
