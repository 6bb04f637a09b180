// The month's pulse: reports filed and money in since the month began, waiting requests, key
// dates and the next statement date.
#include "pulse/pulse.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/day_text.hpp"
#include "lines/report_lines.hpp"
#include "pulse/tests/pulse_test_support.hpp"
#include "reports/tests/line_texts.hpp"
#include "statement/yearly_report.hpp"
#include "statement_run/yearly_figures.hpp"

namespace tallyhand::pulse {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDay = 86'400'000;
// 2026-03-01T00:00Z.
const std::uint64_t kMarch = static_cast<std::uint64_t>(*base::parse_iso_date("2026-03-01")) * kDay;

json net(json totals) { return json{{"name", "report.csv"}, {"distributor", "Believe"}, {"net_total", totals}}; }

class PulseTest : public testing::PulseDbTest {
 protected:
  json pulse(std::string_view today) {
    auto answer = pulse_view(db(), blobs(), "EUR", today, no_draft());
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
};

TEST_F(PulseTest, AnEmptyWorkspaceHasAQuietMonthAndAnUnreadableDayHasNone) {
  EXPECT_EQ(pulse("2026-03-15"), json::parse(R"({"month":"2026-03","reportsFiled":0,"moneyIn":0,"foreignTotals":0,
      "closeToRecoup":[],"requestsWaiting":0,"oldestRequestDay":null,"keyDatesSoon":0,"keyDatesOverdue":0,
      "nextDue":null,"monthsToNextDue":null,"moneyInTotal":0,"received":[]})"));
  import_at("r1", kMarch, net({{"EUR", "100.00"}}));
  EXPECT_EQ(pulse("March"), json(nullptr));
  EXPECT_EQ(pulse("2026-13-01"), json(nullptr));
}

TEST_F(PulseTest, CountsTheReportsImportedSinceTheMonthBeganInTheLabelCurrency) {
  import_at("r0", kMarch - 60'000, net({{"EUR", "1000.00"}}));  // 2026-02-28T23:59Z
  import_at("r1", kMarch, net({{"EUR", "100.00"}, {"USD", "20"}}));
  import_at("r2", kMarch + 3 * kDay, net({{"EUR", "50.005"}}));
  import_at("r3", kMarch + 40 * kDay, net({{"EUR", 12}}));  // a number, not a decimal text
  import_at("r4", kMarch + 41 * kDay, json{{"name", "no totals"}});
  // Other actions touching report rows do not count.
  put("report", "r5", "import", net({{"EUR", "7.00"}}));

  json month = pulse("2026-03-15");
  EXPECT_EQ(month["reportsFiled"], 4);
  EXPECT_EQ(month["moneyIn"], 15000);  // 150.005 rounds to 150.00, ties to even
  EXPECT_EQ(month["foreignTotals"], 1);
  // A report whose lines cannot be read has its other currencies shown whole, none converted.
  EXPECT_EQ(month["moneyInTotal"], 15000);
  EXPECT_EQ(month["received"], json::parse(R"([{"currency":"USD","amount":2000,"convertedFrom":0,"converted":0,"rates":[],"unconverted":2000}])"));
  // There is no upper bound: asking February counts every import from February on.
  EXPECT_EQ(pulse("2026-02-10")["reportsFiled"], 5);
  EXPECT_EQ(pulse("2026-04-30")["reportsFiled"], 2);
}

// Money in from other currencies: converted at the rate the label entered for the month of each
// line and added once to the total; a month without a rate keeps its amount apart, never added.
TEST_F(PulseTest, OtherCurrenciesAreConvertedAtTheRatesEnteredOrShownApart) {
  const auto line = [](std::uint32_t row, std::uint8_t month, const char* net, const char* currency) {
    reports::Line out;
    out.row_no = row;
    out.sale_month = {2026, month};
    out.quantity = *base::Decimal::parse("1");
    out.net = *base::Decimal::parse(net);
    out.currency = reports::testing::text(currency);
    return out;
  };
  const auto blob = lines::store_lines(blobs(), std::vector<reports::Line>{line(2, 3, "80.00", "GBP"), line(3, 4, "20.50", "GBP"),
                                                                          line(4, 9, "5.00", "GBP"), line(5, 3, "2.00", "EUR")});
  ASSERT_TRUE(blob.has_value());
  json import = net({{"EUR", "2.00"}, {"GBP", "105.50"}});
  import["lines_blob"] = *blob;
  import_at("r1", kMarch + kDay, import);
  put("fx_rate", "fx-2026-01-GBP", "rate",
      {{"currency", "GBP"}, {"rate", "1.17"}, {"period_from", "2026-01"}, {"period_to", "2026-06"}, {"to", "EUR"}});

  const json month = pulse("2026-03-15");
  EXPECT_EQ(month["moneyIn"], 200);
  EXPECT_EQ(month["foreignTotals"], 1);
  // 2.00 + 100.50 x 1.17 = 119.585, rounded once, ties to even.
  EXPECT_EQ(month["moneyInTotal"], 11958);
  EXPECT_EQ(month["received"],
            json::parse(R"([{"currency":"GBP","amount":10550,"convertedFrom":10050,"converted":11758,"rates":["1.17"],"unconverted":500}])"));
}

// Three currencies whose parts, each rounded, make a cent less than their exact sum: the home
// page's money in and the year report's net receipts are the same amount, the exact sum rounded
// once.
TEST_F(PulseTest, TheHomePageAndTheYearReportAgreeOnThreeCurrencies) {
  const auto line = [](std::uint32_t row, const char* net, const char* currency) {
    reports::Line out;
    out.row_no = row;
    out.sale_month = {2026, 3};
    out.quantity = *base::Decimal::parse("1");
    out.net = *base::Decimal::parse(net);
    out.currency = reports::testing::text(currency);
    return out;
  };
  const auto blob = lines::store_lines(
      blobs(), std::vector<reports::Line>{line(2, "0.4449", "EUR"), line(3, "417.9498", "USD"), line(4, "215.1498", "GBP")});
  ASSERT_TRUE(blob.has_value());
  json import = net({{"EUR", "0.4449"}, {"USD", "417.9498"}, {"GBP", "215.1498"}});
  import["lines_blob"] = *blob;
  import_at("r1", kMarch + kDay, import);
  for (const char* currency : {"USD", "GBP"}) {
    put("fx_rate", std::string("fx-2026-01-") + currency, "rate",
        {{"currency", currency}, {"rate", "0.5"}, {"period_from", "2026-01"}, {"period_to", "2026-06"}, {"to", "EUR"}});
  }
  // 0.4449 + 208.9749 + 107.5749 = 316.9947: 316.99, where the rounded parts make 316.98.
  const json month = pulse("2026-03-15");
  EXPECT_EQ(month["moneyInTotal"], 31699);
  auto year = statement_run::yearly_figures(db(), blobs(), 2026, "EUR", "2026-03-15");
  ASSERT_TRUE(year.has_value()) << year.error().message();
  EXPECT_EQ(statement::yearly_figures_json(*year).at("moneyIn"), month["moneyInTotal"]);
}

TEST_F(PulseTest, AReplacedOrRemovedReportNoLongerCounts) {
  import_at("r1", kMarch, net({{"EUR", "100.00"}, {"USD", "20"}}));
  import_at("r2", kMarch + kDay, net({{"EUR", "30.00"}}));
  // The corrected file of r1 comes in again and replaces it; r2 is removed.
  import_at("r1-fixed", kMarch + 2 * kDay, net({{"EUR", "110.00"}}), "r1");
  commit_at("reports.remove", kMarch + 3 * kDay,
            {store::RowChange::event("lifecycle_event", "report:r2", "removed", json::object())});

  const json month = pulse("2026-03-15");
  EXPECT_EQ(month["reportsFiled"], 1);
  EXPECT_EQ(month["moneyIn"], 11000);
  EXPECT_EQ(month["foreignTotals"], 0);
}

TEST_F(PulseTest, CountsKeyDatesRequestsAndTheMonthsToTheNextStatements) {
  const auto key_date = [this](std::string_view id, std::string_view date) {
    put("key_date", id, "what", json{{"date", date}, {"remind_days_before", {100, 60, 7}}});
  };
  key_date("kd-90", "2026-06-13");
  key_date("kd-60", "2026-05-14");
  key_date("kd-0", "2026-03-15");
  key_date("kd-late", "2026-03-12");
  const auto request = [this](std::string_view id, std::int64_t asked_at) {
    const json proposal{{"kind", "request"},
                        {"document", "portal:p1"},
                        {"payload", {{"request", {{"what", {{"value", "Where is my statement?"}}}}},
                                     {"portal", {{"account", "a1"}, {"asked_at", asked_at}}}}}};
    commit({store::RowChange::put("suggestion", std::string(id), {{"proposal", proposal}})}, store::Stream::derived);
  };
  const std::int64_t march_15 = *base::parse_iso_date("2026-03-15") * 86'400;
  request("q1", march_15 - 9 * 86'400);
  request("q2", march_15 - 2 * 86'400);

  const std::vector<std::tuple<json, const char*, json, json>> cases{
      {"2026-06-30", "2026-03-15", "2026-06-30", 3},
      {"2026-06-30", "2026-08-01", "2026-06-30", -2},
      {"soon", "2026-03-15", "soon", nullptr},
      {12, "2026-03-15", nullptr, nullptr},
  };
  for (const auto& [setting, today, next_due, months] : cases) {
    put_setting("statements.next_due", setting);
    const json month = pulse(today);
    EXPECT_EQ(month["nextDue"], next_due) << setting;
    EXPECT_EQ(month["monthsToNextDue"], months) << setting << " " << today;
  }
  const json month = pulse("2026-03-15");
  EXPECT_EQ(month["keyDatesSoon"], 3);
  EXPECT_EQ(month["keyDatesOverdue"], 1);
  EXPECT_EQ(month["requestsWaiting"], 2);
  EXPECT_EQ(month["oldestRequestDay"], 9);
}

}  // namespace
}  // namespace tallyhand::pulse
