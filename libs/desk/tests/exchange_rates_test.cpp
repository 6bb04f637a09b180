// Exchange rates: the rate text, the window, and rates for months that statements closed.
#include "desk/exchange_rates.hpp"

#include <gtest/gtest.h>

#include "desk_test_support.hpp"
#include "periods/error.hpp"

namespace tallyhand::desk {
namespace {

using nlohmann::json;

// Checks how a typed rate is read, when a stored rate blocks a new one, and which windows of
// months accept a rate once statements have closed them. The first two tests call the text reader
// and the blocking rule directly. The fixture tests put runs, corrections and older rates into a
// workspace first and then call set(), which folds the row id, a refusal code or a failure message
// into one string to compare. Runs and corrections must be in place before set(), because the
// answer depends on them. The request helper dereferences the currency lookup unchecked, so pass
// it known codes.
RateRequest request(std::string_view currency, std::string rate, base::YearMonthParts from, base::YearMonthParts to) {
  return RateRequest{*terms::currency_code_from_str(currency), std::move(rate), from, to};
}

TEST(RateText, IsReadStrictlyAndStoredWithoutTrailingZeros) {
  // Pairs of typed and stored text. Blanks around the number, leading zeros and trailing zeros of
  // the fraction are dropped, so 007.10 becomes 7.1, and 2.0 loses its point as well.
  const std::vector<std::pair<std::string, std::string>> accepted{
      {"1.2500", "1.25"},       {" 0.85 ", "0.85"},  {"2.0", "2"},      {"3", "3"},
      {"0.000001", "0.000001"}, {"1.500000", "1.5"}, {"007.10", "7.1"}, {"\t12\n", "12"},
  };
  for (const auto& [text, stored] : accepted) {
    const auto rate = read_rate_text(text);
    ASSERT_TRUE(rate.has_value()) << text;
    EXPECT_EQ(plain_rate_text(*rate), stored) << text;
  }
  // The limit of six decimals counts digits as typed, not their value: 1.500000 is accepted above,
  // while 1.5000000 has seven and is refused. A point needs digits on both sides, and a rate of
  // zero is refused however it is written.
  for (const char* text : {"1,25", "-1", "0", "0.000", "1e3", "2.", ".5", "1.2.3", "0.0000001", "1.5000000", "", "  ",
                           "+1", "1 000", "99999999999999999999999999999999"}) {
    EXPECT_FALSE(read_rate_text(text).has_value()) << text;
  }
}

TEST(StoredRateBlocks, CoversTheWindowByItsLastMonthOrBySixMonths) {
  const RateRequest half = request("USD", "1", {2025, 1}, {2025, 6});
  const RateRequest quarter = request("USD", "1", {2025, 1}, {2025, 3});
  const RateRequest autumn = request("USD", "1", {2025, 8}, {2026, 1});
  EXPECT_TRUE(stored_rate_blocks(half, json::object()));
  EXPECT_TRUE(stored_rate_blocks(autumn, json::object())) << "August plus five is January";
  EXPECT_FALSE(stored_rate_blocks(quarter, json::object())) << "not six months long";
  EXPECT_TRUE(stored_rate_blocks(quarter, json{{"period_to", "2025-03"}}));
  // A stored last month takes precedence over the six-month assumption. The window asked for is
  // six months long, but the stored one ends in May, so the two do not match.
  EXPECT_FALSE(stored_rate_blocks(half, json{{"period_to", "2025-05"}}));
  EXPECT_FALSE(stored_rate_blocks(half, json{{"correction", "corr-1"}})) << "written under a correction";
  // The correction mark counts only as text. The number 1 is ignored, so this rate is judged by
  // its window like an unmarked one, and January to June is six months.
  EXPECT_TRUE(stored_rate_blocks(half, json{{"correction", 1}}));
}

class ExchangeRatesTest : public testing::DeskDbTest {
 protected:
  // The row id written, or the refusal's code, or the failure's message.
  std::string set(const RateRequest& rate) {
    // The settings refusal is looked for first, so tests can compare short codes. Other failures,
    // such as the store refusing a frozen row, fall through to their message.
    auto row = set_fx_rate(db(), authoring(), rate);
    if (row) return *row;
    if (const auto refusal = row.error().settings_refusal())
      return std::string(periods::settings_refusal_code(*refusal));
    return row.error().message();
  }
  // For rows known to exist: the read result is dereferenced unchecked, and at() throws if the row
  // has no rate group.
  json rate_group(std::string_view id) { return read("fx_rate", id)->groups.at("rate"); }

  void issue_first_half(json extra = json::object()) { issue_run("run-2025-01-2025-06", 2025, 1, 2025, 6, extra); }
  // A correction names its run and repeats the run's window. The default id is the one expected
  // later in the stored rate's correction field.
  void open_correction(std::string_view id = "corr-run-2025-01-2025-06-1") {
    put("correction", id, "correction",
        json{{"run", "run-2025-01-2025-06"},
             {"period", {{"from", {{"year", 2025}, {"month", 1}}}, {"to", {{"year", 2025}, {"month", 6}}}}},
             {"reason", "late report"},
             {"pins", json::object()}});
  }
};

TEST_F(ExchangeRatesTest, TheLabelsOwnCurrencyAndBadRatesAreRefused) {
  EXPECT_EQ(set(request("EUR", "1", {2025, 1}, {2025, 6})), "same_currency");
  EXPECT_EQ(set(request("USD", "abc", {2025, 1}, {2025, 6})), "bad_rate");
  EXPECT_EQ(set(request("USD", "1", {2025, 7}, {2025, 6})), "bad_rate");
  // With no currency stored, EUR was the label's own and was refused above. Once USD is stored,
  // the same check turns against USD.
  put_setting("label.currency", "USD");
  EXPECT_EQ(set(request("USD", "0.5", {2025, 1}, {2025, 6})), "same_currency");
}

TEST_F(ExchangeRatesTest, WithNothingClosedEveryWindowIsStored) {
  EXPECT_EQ(set(request("USD", "1.2500", {2025, 7}, {2025, 12})), "fx-2025-07-USD");
  EXPECT_EQ(rate_group("fx-2025-07-USD"), json::parse(R"({"currency":"USD","rate":"1.25","period_from":"2025-07",
                                                          "period_to":"2025-12","to":"EUR"})"));
  // The id is built from the first month and the currency. The last month has no part in it, so
  // July to September overwrites the row written for July to December.
  EXPECT_EQ(set(request("USD", "1.3", {2025, 7}, {2025, 9})), "fx-2025-07-USD") << "the same row again";
  EXPECT_EQ(rate_group("fx-2025-07-USD")["rate"], "1.3");
}

TEST_F(ExchangeRatesTest, ClosedMonthsNeedAnOpenCorrectionOfExactlyThatRun) {
  issue_first_half();
  // The run closed January to June, so a window starting in July is free and its rate gets no
  // correction mark.
  EXPECT_EQ(set(request("USD", "1.1", {2025, 7}, {2025, 12})), "fx-2025-07-USD");
  EXPECT_FALSE(rate_group("fx-2025-07-USD").contains("correction"));
  // March to August overlaps the closed months from March to June. An overlap is enough to refuse,
  // and a correction could help only if a run had exactly this window.
  EXPECT_EQ(set(request("USD", "1.1", {2025, 3}, {2025, 8})), "period_issued") << "no run has that window";
  EXPECT_EQ(set(request("USD", "1.1", {2025, 1}, {2025, 6})), "period_issued") << "no open correction";
  EXPECT_FALSE(read("fx_rate", "fx-2025-01-USD").has_value());
}

TEST_F(ExchangeRatesTest, UnderACorrectionOnlyCurrenciesTheRunDidNotConvert) {
  // The run records the rates it converted with, here GBP alone. A USD rate added under the
  // correction therefore contradicts nothing in the run, while a new GBP rate would.
  issue_first_half(json{{"fx", {{"GBP", "1.17"}}}});
  open_correction();
  EXPECT_EQ(set(request("USD", "1.08", {2025, 1}, {2025, 6})), "fx-2025-01-USD");
  EXPECT_EQ(rate_group("fx-2025-01-USD")["correction"], "corr-run-2025-01-2025-06-1");
  EXPECT_EQ(set(request("GBP", "1.2", {2025, 1}, {2025, 6})), "period_issued") << "the run converted GBP";
}

TEST_F(ExchangeRatesTest, WithoutARecordOfTheRunsRatesAStoredRateTheStatementsUsedBlocks) {
  // Stored before the run was issued: what its statements were computed with.
  put("fx_rate", "fx-2025-01-USD", "rate", json{{"currency", "USD"}, {"rate", "1.05"}, {"period_from", "2025-01"}});
  // This run is issued without a record of its rates, so the stored row decides. That row has no
  // last month: January plus five is June, the end of the run, so it blocks.
  issue_first_half();
  open_correction();
  EXPECT_EQ(set(request("USD", "1.08", {2025, 1}, {2025, 6})), "period_issued");
  EXPECT_EQ(set(request("CHF", "0.95", {2025, 1}, {2025, 6})), "fx-2025-01-CHF") << "no stored CHF rate";

  // Overwrites the same row with one marked as written under a correction. Such a rate is not
  // taken for one the statements used, so the next call may replace it.
  put("fx_rate", "fx-2025-01-USD", "rate",
      json{{"currency", "USD"}, {"rate", "1.06"}, {"period_from", "2025-01"}, {"correction", "corr-old"}});
  EXPECT_EQ(set(request("USD", "1.08", {2025, 1}, {2025, 6})), "fx-2025-01-USD") << "a rate under a correction";
}

TEST_F(ExchangeRatesTest, AStoredRateWithoutItsLastMonthDoesNotBlockAQuarter) {
  // Without a last month the stored rate is assumed to span six months. The quarter has three, so
  // the row does not count as its rate and is overwritten under the correction.
  put("fx_rate", "fx-2025-01-USD", "rate", json{{"currency", "USD"}, {"rate", "1.05"}});
  issue_run("run-2025-01-2025-03", 2025, 1, 2025, 3);
  put("correction", "corr-q1", "correction",
      json{{"run", "run-2025-01-2025-03"},
           {"period", {{"from", {{"year", 2025}, {"month", 1}}}, {"to", {{"year", 2025}, {"month", 3}}}}}});
  EXPECT_EQ(set(request("USD", "1.08", {2025, 1}, {2025, 3})), "fx-2025-01-USD");
  EXPECT_EQ(rate_group("fx-2025-01-USD")["correction"], "corr-q1");
}

TEST_F(ExchangeRatesTest, AFrozenRateRowIsTheStoresRefusal) {
  // No run is issued here, so the check for closed months has nothing to refuse. The frozen row
  // stops the write in the store itself, which is why a message comes back and not a code.
  put_frozen("fx_rate", "fx-2025-07-USD", "rate", json{{"currency", "USD"}, {"rate", "1"}});
  EXPECT_EQ(set(request("USD", "1.1", {2025, 7}, {2025, 12})),
            "refused by the store: the row is frozen: corrections are new rows");
}

}  // namespace
}  // namespace tallyhand::desk
