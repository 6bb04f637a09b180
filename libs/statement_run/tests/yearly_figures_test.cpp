// The yearly figures gathered from the stored reports, statements and key dates.
#include "statement_run/yearly_figures.hpp"

#include <limits>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "libs/statement_run/tests/statement_run_test_support.hpp"
#include "lines/lines_blob.hpp"
#include "lines/track_alias.hpp"
#include "reports/line_keys.hpp"

namespace tallyhand::statement_run {
namespace {

using testing::json;
using testing::period_json;

json line(std::uint32_t row, int year, int month, std::string net, std::string currency = "EUR") {
  return json{{"row_no", row},          {"kind", "sale"},         {"sale_month", {{"year", year}, {"month", month}}},
              {"territory", "home"},   {"channel", "streaming"}, {"usage", "subscription"},
              {"product_level", "track"}, {"quantity", "1"},     {"net", std::move(net)},
              {"currency", std::move(currency)}};
}

class YearlyFiguresTest : public testing::StatementRunDbTest {
 protected:
  void report(std::string_view id, std::string_view name, const json& lines, bool supplementary = false) {
    json import{{"lines_blob", put_bytes(lines.dump())}, {"name", name}};
    if (supplementary) import["supplementary"] = true;
    put_frozen("report", id, "import", import);
  }

  statement::YearlyFigures figures(std::int32_t year, std::string_view today = "2025-03-01") {
    auto found = yearly_figures(db(), blobs(), year, "EUR", today);
    EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().message());
    return found ? std::move(*found) : statement::YearlyFigures{};
  }

  std::vector<std::int32_t> years() {
    auto found = report_years(db(), blobs());
    EXPECT_TRUE(found.has_value());
    return found ? std::move(*found) : std::vector<std::int32_t>{};
  }
};

TEST_F(YearlyFiguresTest, AnEmptyWorkspaceHasNoYearsAndZeroFigures) {
  EXPECT_TRUE(years().empty());
  const statement::YearlyFigures empty = figures(2025);
  EXPECT_EQ(empty.year, 2025);
  EXPECT_TRUE(empty.money_in.is_zero() && empty.earned.is_zero() && empty.paid.is_zero());
  EXPECT_EQ(empty.statements + empty.artists + empty.foreign_reports + empty.unreadable, 0u);
  EXPECT_TRUE(empty.top.empty() && empty.expiring.empty());
}

TEST_F(YearlyFiguresTest, LinesCountUnlessTheIssuedRunLeftThemOut) {
  json left = line(11, 2025, 9, "1000.00");
  left["isrc"] = "FRZ032600011";
  report("r1", "Azur", json::array({line(7, 2025, 3, "10.00"), line(8, 2025, 3, "1.00"), line(9, 2025, 9, "0.25"),
                                    line(10, 2024, 12, "100.00"), left}));
  // No run covers September: the label's decision to leave row 11 out keeps it out; the
  // unmatched row 9 counts.
  const auto decided = lines::read_line(json::array({left}).dump());
  ASSERT_TRUE(decided.has_value());
  const std::string key = reports::line_identity_key(decided->front());
  const std::vector<std::string> on{"r1"};
  put("track_alias", lines::track_alias_id("", key, on), "target",
      lines::build_track_alias("", key, periods::LineDecision::leave_out(), on, on, json::object()));
  report("r2", "Store A", json::array({line(1, 2025, 2, "5.00", "USD")}));
  report("r3", "Store A", json::array({line(1, 2025, 2, "6.00", "USD")}));
  report("r4", "Store B", json::array({line(1, 2025, 2, "7.00", "USD"), line(2, 2025, 2, "8.00", "GBP")}));
  report("r5", "Extra", json::array({line(1, 2023, 5, "50.00")}), /*supplementary=*/true);
  // The run left out row 7 of r1; a row given as text is no line key, so row 8 still counts.
  put_frozen("statement_run", "run-2025-01-2025-06", "run",
             {{"period", period_json(2025, 1, 2025, 6)},
              {"left_out", {{{"report", "r1"}, {"row", 7}}, {{"report", "r1"}, {"row", "8"}}}}});

  const statement::YearlyFigures year = figures(2025);
  EXPECT_EQ(year.money_in, base::Decimal::parse("1.25").value());
  EXPECT_EQ(year.foreign_reports, 3u);
  EXPECT_EQ(years(), (std::vector<std::int32_t>{2025, 2024, 2023}));
}

// Receipts in another currency are converted at the rate the label entered for their month (an
// issued run's recorded rate first), never summed as they are; a month without a rate leaves
// them in their currency.
TEST_F(YearlyFiguresTest, ReceiptsInOtherCurrenciesAreConvertedAtTheRatesEntered) {
  report("r-eur", "Azur", json::array({line(1, 2025, 2, "710.30")}));
  report("r-usd", "Store US", json::array({line(1, 2025, 2, "200.00", "USD"), line(2, 2025, 3, "5.55", "USD"),
                                           line(3, 2025, 8, "100.00", "USD"), line(4, 2025, 11, "3.00", "USD"),
                                           line(5, 2025, 12, "7.00", "GBP")}));
  // The issued run of the first half recorded 0.90; the label's rate row for it says 0.95 and
  // does not count there. The second half has a rate for August only.
  put_frozen("statement_run", "run-2025-01-2025-06", "run",
             {{"period", period_json(2025, 1, 2025, 6)}, {"fx", {{"USD", "0.90"}}}});
  put("fx_rate", "fx-2025-01-USD", "rate",
      {{"currency", "USD"}, {"rate", "0.95"}, {"period_from", "2025-01"}, {"period_to", "2025-06"}, {"to", "EUR"}});
  put("fx_rate", "fx-2025-08-USD", "rate",
      {{"currency", "USD"}, {"rate", "0.925"}, {"period_from", "2025-08"}, {"period_to", "2025-08"}, {"to", "EUR"}});
  put("fx_rate", "fx-2025-11-USD", "rate",
      {{"currency", "USD"}, {"rate", "1.5"}, {"period_from", "2025-11"}, {"period_to", "2025-11"}, {"to", "CHF"}});

  const statement::YearlyFigures year = figures(2025);
  // 205.55 × 0.90 = 184.995 and 100 × 0.925 = 92.50: 277.495, kept exact and shown 277.50.
  ASSERT_EQ(year.foreign.size(), 2u);
  const statement::ForeignReceipts& gbp = year.foreign[0];
  const statement::ForeignReceipts& usd = year.foreign[1];
  EXPECT_EQ(usd.currency, "USD");
  EXPECT_EQ(usd.converted_from, base::Decimal::parse("305.55").value());
  EXPECT_EQ(usd.converted, base::Decimal::parse("277.495").value());
  EXPECT_EQ(usd.rates, (std::vector<base::Decimal>{base::Decimal::parse("0.9").value(),
                                                   base::Decimal::parse("0.925").value()}));
  EXPECT_EQ(usd.unconverted, base::Decimal::parse("3.00").value());
  EXPECT_EQ(gbp.currency, "GBP");
  EXPECT_EQ(gbp.unconverted, base::Decimal::parse("7.00").value());
  EXPECT_TRUE(gbp.converted.is_zero() && gbp.rates.empty());
  EXPECT_EQ(year.money_in, base::Decimal::parse("987.795").value());
  EXPECT_EQ(year.foreign_reports, 2u);  // "Store US:USD" (November) and "Store US:GBP"
}

// Three currencies whose parts, each rounded, make a cent more than their exact sum: the year's
// net receipts are the exact sum rounded once, as the home page adds them, never the sum of the
// rounded parts.
TEST_F(YearlyFiguresTest, TheNetReceiptsAreTheExactSumRoundedOnce) {
  report("r-eur", "Azur", json::array({line(1, 2025, 2, "0.4449")}));
  report("r-usd", "Store US", json::array({line(1, 2025, 2, "417.9498", "USD")}));
  report("r-gbp", "Store UK", json::array({line(1, 2025, 2, "215.1498", "GBP")}));
  for (const char* currency : {"USD", "GBP"}) {
    put("fx_rate", fmt::format("fx-2025-02-{}", currency), "rate",
        {{"currency", currency}, {"rate", "0.5"}, {"period_from", "2025-02"}, {"period_to", "2025-02"}, {"to", "EUR"}});
  }
  const statement::YearlyFigures year = figures(2025);
  ASSERT_EQ(year.foreign.size(), 2u);
  // 0.4449 + 208.9749 + 107.5749 = 316.9947: 316.99, where 0.44 + 208.97 + 107.57 make 316.98.
  EXPECT_EQ(year.money_in, base::Decimal::parse("316.9947").value());
  const statement::ForeignReceipts& gbp = year.foreign[0];
  const statement::ForeignReceipts& usd = year.foreign[1];
  EXPECT_EQ(gbp.converted, base::Decimal::parse("107.5749").value());
  EXPECT_EQ(usd.converted, base::Decimal::parse("208.9749").value());
  EXPECT_EQ(statement::own_currency_receipts(year), base::Decimal::parse("0.4449").value());
  const json report = statement::yearly_figures_json(year);
  EXPECT_EQ(report.at("moneyIn"), 31699);
  EXPECT_EQ(report.at("moneyInOwn"), 44);
  EXPECT_EQ(report.at("foreign")[0].at("converted"), 10757);
  EXPECT_EQ(report.at("foreign")[1].at("converted"), 20897);
}

TEST_F(YearlyFiguresTest, StatementsCountInTheYearTheirPeriodEndsAndUnreadableSnapshotsAreCounted) {
  put_identity("account", "acc-a", {{"name", "Ana"}});
  put_identity("account", "acc-b", {{"name", "Bo"}});
  // Over the turn of the year: counts in 2025.
  put_statement("s1", {{"account", "acc-a"}, {"period", period_json(2024, 11, 2025, 1)}, {"due", "10.00"}},
                json{{"earned", "100.00000000"}, {"recouped", "20.00000000"}});
  // Replaced by s3: its due and account count, nothing else.
  put_statement("s2", {{"account", "acc-b"}, {"period", period_json(2025, 1, 2025, 6)}, {"due", "5.00"}},
                json{{"earned", "50"}, {"recouped", "0"}});
  put_statement("s3", {{"account", "acc-b"}, {"period", period_json(2025, 1, 2025, 6)}, {"due", "7.00"},
                       {"replaces", "s2"}},
                json{{"earned", "60"}, {"recouped", "1"}});
  // Imported: its figures are its own.
  put_statement("s4", {{"account", "acc-a"}, {"period", period_json(2025, 7, 2025, 12)}, {"imported", true},
                       {"due", "1.00"}, {"figures", {{"royalty", "3.50"}, {"recouped", "0.50"}}}});
  // A snapshot whose blob is gone, one that is not JSON, and none at all.
  put_statement("s5", {{"account", "acc-c"}, {"period", period_json(2025, 7, 2025, 12)}, {"due", "2.00"},
                       {"snapshot_blob", std::string(64, 'c')}});
  put_statement("s6", {{"account", "acc-c"}, {"period", period_json(2025, 7, 2025, 12)},
                       {"snapshot_blob", put_bytes("not json")}});
  put_statement("s7", {{"account", "acc-c"}, {"period", period_json(2025, 7, 2025, 12)}});
  // A figure written as a JSON number is read as every stored figure is: not at all.
  put_statement("s8", {{"account", "acc-d"}, {"period", period_json(2025, 7, 2025, 12)}, {"due", 4.1}},
                json{{"earned", 0.1}, {"recouped", "0"}});
  put_statement("s9", {{"account", "acc-a"}, {"period", period_json(2024, 1, 2024, 6)}, {"due", "99"}},
                json{{"earned", "99"}});

  const statement::YearlyFigures year = figures(2025);
  EXPECT_EQ(year.earned, base::Decimal::parse("163.5").value());
  EXPECT_EQ(year.recouped, base::Decimal::parse("21.5").value());
  EXPECT_EQ(year.paid, base::Decimal::parse("25").value());
  EXPECT_EQ(year.statements, 7u);
  EXPECT_EQ(year.artists, 4u);
  EXPECT_EQ(year.unreadable, 3u);
  ASSERT_EQ(year.top.size(), 4u);
  EXPECT_EQ(year.top[0].name, "Ana");
  EXPECT_EQ(year.top[0].earned, base::Decimal::parse("103.5").value());
  EXPECT_EQ(year.top[0].paid, base::Decimal::parse("11").value());
  EXPECT_EQ(year.top[1].name, "Bo");
  EXPECT_EQ(year.top[1].paid, base::Decimal::parse("12").value());
  // Equal earnings are ordered by name.
  EXPECT_EQ(year.top[2].name, "acc-c");
  EXPECT_EQ(year.top[3].name, "acc-d");
  EXPECT_EQ(years(), (std::vector<std::int32_t>{2025, 2024}));
}

TEST_F(YearlyFiguresTest, ASumBeyondWhatTheReportCanShowNamesTheRowThatBroughtIt) {
  // The largest amount of whole cents in 64 bits, twice: its sum fits the decimal, not the cents.
  const std::string largest = "92233720368547758.07";
  struct Case {
    std::string_view what;
    std::string row;
    std::string_view table;
  };
  const auto refused = [&](std::int32_t year, const Case& expected) {
    SCOPED_TRACE(expected.what);
    auto found = yearly_figures(db(), blobs(), year, "EUR", "2025-03-01");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind(), periods::PeriodsError::Kind::unreadable_row);
    EXPECT_EQ(found.error().message(), fmt::format("row {} of {} cannot be read", expected.row, expected.table));
  };
  put_statement("s1", {{"account", "acc-a"}, {"period", period_json(2025, 1, 2025, 6)}, {"due", largest}},
                json{{"earned", "1"}});
  put_statement("s2", {{"account", "acc-b"}, {"period", period_json(2025, 7, 2025, 12)}, {"due", largest}},
                json{{"earned", "1"}});
  refused(2025, {"paid", "s2", "statement"});
  // Earned, from the snapshots of one account.
  put_statement("s3", {{"account", "acc-c"}, {"period", period_json(2024, 1, 2024, 6)}},
                json{{"earned", largest}});
  put_statement("s4", {{"account", "acc-c"}, {"period", period_json(2024, 7, 2024, 12)}},
                json{{"earned", "1"}});
  refused(2024, {"earned", "s4", "statement"});
  // One statement's amount that does not fit 64-bit cents alone.
  put_statement("s5", {{"account", "acc-d"}, {"period", period_json(2023, 1, 2023, 6)}},
                json{{"recouped", "79228162514264337593543950335"}});
  refused(2023, {"recouped", "s5", "statement"});
  // Lines.
  report("r1", "Azur", json::array({line(1, 2022, 3, largest), line(2, 2022, 4, "0.01")}));
  refused(2022, {"lines", "r1", "report"});
  // Up to the largest amount itself, the figures read.
  EXPECT_EQ(figures(2021).paid, base::Decimal());
  put_statement("s6", {{"account", "acc-e"}, {"period", period_json(2021, 1, 2021, 6)}, {"due", largest}},
                json{{"earned", "-1"}});
  EXPECT_EQ(figures(2021).paid.to_cents(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(YearlyFiguresTest, TopKeepsFiveAccounts) {
  for (int i = 1; i <= 6; ++i) {
    put_statement("s" + std::to_string(i),
                  {{"account", "acc-" + std::to_string(i)}, {"period", period_json(2025, 1, 2025, 6)}},
                  json{{"earned", std::to_string(i)}});
  }
  const statement::YearlyFigures year = figures(2025);
  ASSERT_EQ(year.top.size(), 5u);
  EXPECT_EQ(year.top.front().account, "acc-6");
  EXPECT_EQ(year.top.back().account, "acc-2");
}

TEST_F(YearlyFiguresTest, KeyDatesOfTheNext366DaysThatAreStillOpen) {
  put_identity("account", "acc-a", {{"name", "Ana"}});
  const auto key_date = [&](std::string id, json what, std::optional<std::string> status) {
    put("key_date", id, "what", what);
    if (status) put("key_date", id, "status", {{"status", *status}});
  };
  key_date("k1", {{"date", "2025-03-01"}, {"label", "Option"}, {"account", "acc-a"}}, "open");
  key_date("k2", {{"date", "2026-03-02"}, {"kind", "term_end"}}, std::nullopt);
  key_date("k3", {{"date", "2025-02-28"}, {"label", "Too early"}}, std::nullopt);
  key_date("k4", {{"date", "2026-03-03"}, {"label", "Too late"}}, std::nullopt);
  key_date("k5", {{"date", "2025-06-01"}, {"label", "Done"}}, "done");
  key_date("k6", {{"date", "2025-06-01"}, {"label", "Capital"}}, "Open");
  key_date("k7", {{"date", "2025-04-01"}}, std::nullopt);

  const statement::YearlyFigures year = figures(2025);
  ASSERT_EQ(year.expiring.size(), 3u);
  EXPECT_EQ(year.expiring[0].what, "Option");
  EXPECT_EQ(year.expiring[0].name, "Ana");
  EXPECT_EQ(year.expiring[1].what, "custom");
  EXPECT_FALSE(year.expiring[1].account.has_value());
  EXPECT_EQ(year.expiring[2].what, "term_end");
  EXPECT_EQ(year.expiring[2].date, "2026-03-02");
  // An unreadable day counts from 1 January 1970: nothing of 2025 is that close.
  EXPECT_TRUE(figures(2025, "x").expiring.empty());
}

}  // namespace
}  // namespace tallyhand::statement_run
