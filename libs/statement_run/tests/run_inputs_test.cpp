// The run inputs of a period: which deal versions, rates, closings and lines a computation takes,
// and the problems that only the stored rows show.
#include "statement_run/run_inputs.hpp"

#include <gtest/gtest.h>

#include "royalty/tests/fixture.hpp"
#include "statement_run_test_support.hpp"
#include "terms/closings.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using royalty::RoyaltyProblem;
using royalty::testing::catch_all;
using royalty::testing::DealBuilder;
using royalty::testing::dec;
using royalty::testing::rule;
using testing::month_json;
using testing::period_json;

// Both ends count as part of the period: the tests below take a rate ending in 2025-06 as covering
// it, while a ledger entry of 2025-07 falls after it.
const base::Period kFirstHalf{{2025, 1}, {2025, 6}};

// The default is a single catch-all rule, so a deal built without rules of its own has nothing
// that could tie; the tests on ties pass their rules explicitly.
terms::Deal version_of(const char* id, std::uint32_t version, std::vector<terms::RateRule> rules = {catch_all("0.1")}) {
  return DealBuilder(id, "acc-a").version(version).rules(std::move(rules));
}

class RunInputsTest : public testing::StatementRunDbTest {
 protected:
  // A failed load is recorded with EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value. The test then goes on with empty inputs, so later expectations
  // may fail as a consequence. Tests that expect a refusal call load_run_inputs directly instead.
  RunInputs loaded(const std::optional<CorrectionScope>& scope = std::nullopt, std::vector<LoadedReport> reports = {}) {
    auto inputs = load_run_inputs(db(), kFirstHalf, std::move(reports), scope);
    EXPECT_TRUE(inputs.has_value()) << (inputs ? "" : inputs.error().message());
    return inputs ? std::move(*inputs) : RunInputs{};
  }
  void put_rate(std::string_view id, json rate) { put("fx_rate", id, "rate", rate); }
  // The currency is set on the JSON group after the entry is converted, so one LedgerEntry can be
  // stored under several ids in different currencies.
  void put_ledger(std::string_view id, const terms::LedgerEntry& entry, std::string_view currency) {
    json group = terms::ledger_entry_to_json(entry);
    group["currency"] = currency;
    put("ledger_entry", id, "entry", group);
  }
  // The empty pot_closings array is needed: a run row without that field makes the whole load
  // fail, as the end of the pot closings test shows.
  void issue_run(std::string_view id, json period) {
    put_frozen("statement_run", id, "run", json{{"period", period}, {"pot_closings", json::array()}});
  }
};

// Without a pin the highest frozen version is taken: 3 here, because version 5 is stored unfrozen.
TEST_F(RunInputsTest, TheChosenDealVersionsFollowTheNumbersAndThePins) {
  put_deal_version("v1", version_of("royalty", 2));
  put_deal_version("v2", version_of("royalty", 3, {catch_all("0.3")}));
  put_deal_version("v3", version_of("royalty", 5, {catch_all("0.5")}), /*frozen=*/false);
  put_deal_version("v4", version_of("other", 1));
  // Returns nothing when the deal is absent from the inputs, which lets the cases below tell a
  // deal left out from a deal taken at another version.
  const auto version_in = [](const RunInputs& inputs, std::string_view deal) -> std::optional<std::uint32_t> {
    for (const terms::Deal& d : inputs.engine.deals) {
      if (d.id == deal) return d.version;
    }
    return std::nullopt;
  };
  EXPECT_EQ(version_in(loaded(), "royalty"), 3u);
  // The row of this deal was put last, as v4, so coming first shows that the order follows the
  // deal id and not the row id.
  EXPECT_EQ(loaded().engine.deals.front().id, "other") << "deal id order";
  struct Case {
    std::uint32_t pin;
    std::optional<std::uint32_t> version;
  };
  // A pin is an upper bound, not an exact match: with frozen versions 2 and 3, pin 2 gives 2 and
  // pin 4 gives 3. Pin 0 lies below both, so the deal is left out without the load failing.
  for (const Case c : {Case{2, 2u}, Case{0, std::nullopt}, Case{4, 3u}}) {
    EXPECT_EQ(version_in(loaded(CorrectionScope{"run-x", {{"royalty", c.pin}}, false}), "royalty"), c.version)
        << "pin " << c.pin;
  }
}

TEST_F(RunInputsTest, RowsShowMoneyInOtherCurrenciesAndTiedRates) {
  using terms::Channel;
  const auto streaming = [](const char* rate) { return rule(std::vector<Channel>{Channel::streaming}, std::nullopt, std::nullopt, rate); };
  put_frozen("deal_version", "v-usd", "terms", terms::deal_terms_to_json(version_of("dollars", 1), "USD").at("terms"));
  // Two streaming rules of equal reach with different rates tie. The next deal has the same pair,
  // but 0.10 and 0.1 are equal as decimals, so no tie is reported; in v-precise the streaming rule
  // is narrower than the catch-all, which is no tie either.
  put_deal_version("v-tie", version_of("tie", 1, {catch_all("0.1"), streaming("0.10"), streaming("0.12")}));
  put_deal_version("v-same", version_of("same", 1, {catch_all("0.1"), streaming("0.10"), streaming("0.1")}));
  put_deal_version("v-precise", version_of("precise", 1, {catch_all("0.10"), streaming("0.12")}));
  put_deal_version("v-split", DealBuilder("split", "acc-b").profit_split("pot-1", "0.5"));

  // In dollars like l-inside, but dated July: an entry after the period raises no currency
  // problem, though it is still loaded.
  const terms::LedgerEntry after = royalty::testing::ledger(terms::LedgerTarget::account("acc-a"), "5", "1", {2025, 7});
  const terms::LedgerEntry inside = royalty::testing::ledger(terms::LedgerTarget::account("acc-a"), "5", "1", {2025, 3});
  put_ledger("l-after", after, "USD");
  put_ledger("l-inside", inside, "USD");
  put_ledger("l-home", inside, "EUR");

  const RunInputs inputs = loaded();
  // The vectors are compared in order, so this also fixes the sequence of the problems: deal terms
  // in another currency, then ledger entries, then ties.
  EXPECT_EQ(inputs.engine.problems,
            (std::vector<RoyaltyProblem>{royalty::MoneyInOtherCurrency{"deal_version v-usd"},
                                         royalty::MoneyInOtherCurrency{"ledger_entry l-inside"},
                                         royalty::RatesTie{"tie"}}));
  EXPECT_EQ(inputs.engine.ledger_entries.size(), 3u) << "every entry is in the ledger";
}

// Each ledger entry comes with its row id and the text the label last described it with, so that
// a statement can list its advances and costs by name; an entry never described has none.
TEST_F(RunInputsTest, LedgerEntriesComeWithTheirIdsAndTexts) {
  const terms::LedgerEntry entry = royalty::testing::ledger(terms::LedgerTarget::account("acc-a"), "5", "1", {2025, 3});
  put_ledger("l-clip", entry, "EUR");
  put_ledger("l-plain", entry, "EUR");
  // Two events describe the same entry, and the second must replace the first; l-plain gets no
  // event at all.
  for (const char* what : {"Clip", "Clip vidéo"}) {
    commit({store::RowChange::event("lifecycle_event", "ledger_entry:l-clip", "described",
                                    json{{"what", what}, {"dated", "2025-03"}})});
  }
  const RunInputs inputs = loaded();
  // Notes and entries are parallel lists, so an entry without a description still needs a note,
  // with an empty text, to keep the positions matched.
  ASSERT_EQ(inputs.engine.ledger_notes.size(), inputs.engine.ledger_entries.size());
  std::vector<std::pair<std::string, std::string>> notes;
  for (const royalty::LedgerNote& note : inputs.engine.ledger_notes) notes.emplace_back(note.id, note.what);
  EXPECT_EQ(notes, (std::vector<std::pair<std::string, std::string>>{{"l-clip", "Clip vidéo"}, {"l-plain", ""}}));
}

// Rows that do not apply are passed over without an error: GBP stops in March, CHF has a zero
// rate, JPY has no start and CAD converts to USD. Of the two USD rows, the 1.20 of fx-4 is the one
// that must come out.
TEST_F(RunInputsTest, ExchangeRatesCoverThePeriodExactly) {
  put_rate("fx-1", json{{"currency", "USD"}, {"rate", "1.10"}, {"period_from", "2025-01"}});  // six months
  put_rate("fx-2", json{{"currency", "GBP"}, {"rate", "0.85"}, {"period_from", "2025-01"}, {"period_to", "2025-03"}});
  put_rate("fx-3", json{{"currency", "CHF"}, {"rate", "0"}, {"period_from", "2025-01"}, {"period_to", "2025-06"}});
  put_rate("fx-4", json{{"currency", "USD"}, {"rate", "1.20"}, {"period_from", "2025-01"}, {"period_to", "2025-06"}});
  put_rate("fx-5", json{{"currency", "JPY"}, {"rate", "160"}, {"period_to", "2025-06"}});
  put_rate("fx-6", json{{"currency", "CAD"}, {"rate", "1.4"}, {"period_from", "2025-01"}, {"to", "USD"}});
  EXPECT_EQ(loaded().engine.fx_rates, (std::map<std::string, base::Decimal, std::less<>>{{"USD", dec("1.20")}}));

  // The run keeps its own rate, 1.05, which differs from the 1.20 of the rate rows, so the result
  // shows which source was used when the scope names this run.
  put_frozen("statement_run", "run-2025-01-2025-06", "run",
             json{{"period", period_json(2025, 1, 2025, 6)}, {"fx", {{"USD", "1.05"}}}, {"pot_closings", json::array()}});
  const RunInputs recomputed = loaded(CorrectionScope{"run-2025-01-2025-06", {}, false});
  EXPECT_EQ(recomputed.engine.fx_rates.at("USD"), dec("1.05")) << "the recomputed run's own rate wins";

  // The lower-case currency code makes the row unreadable, and one such row fails the whole load
  // instead of being skipped. It is put last because it would also break the loads above.
  put_rate("fx-7", json{{"currency", "usd"}, {"rate", "1"}, {"period_from", "2025-01"}, {"period_to", "2025-06"}});
  const auto broken = load_run_inputs(db(), kFirstHalf, {}, std::nullopt);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "row fx-7 of fx_rate cannot be read");
}

// Among closings through 2024-06, 2024-12 and 2025-06, the one of 2024-12 is taken: the last one
// ends with the period itself and so is not before it. Its statement is in USD, which is reported
// as a problem, yet the closing and the chain to s-new are still given.
TEST_F(RunInputsTest, ClosingsComeFromTheLatestCurrentStatementBeforeThePeriod) {
  const auto closing = [](int year, int month) {
    return json{{"account", "acc-a"}, {"through", month_json(year, month)}, {"unrecouped", "3"}, {"carried", "0"},
                {"counters", json::array()}};
  };
  put_statement("s-old", json{{"account", "acc-a"}, {"currency", "EUR"}, {"closing", closing(2024, 6)}});
  put_statement("s-new", json{{"account", "acc-a"}, {"currency", "USD"}, {"closing", closing(2024, 12)}});
  put_statement("s-later", json{{"account", "acc-a"}, {"currency", "EUR"}, {"closing", closing(2025, 6)}});
  const RunInputs inputs = loaded();
  ASSERT_EQ(inputs.engine.closings.size(), 1u);
  EXPECT_EQ(inputs.engine.closings[0].through, (base::YearMonthParts{2024, 12}));
  EXPECT_EQ(inputs.chained_from, (std::map<std::string, std::string>{{"acc-a", "s-new"}}));
  EXPECT_EQ(inputs.engine.problems, (std::vector<RoyaltyProblem>{royalty::MoneyInOtherCurrency{"statement s-new"}}));

  // The closing is a text where an object is expected. The row belongs to another account, but the
  // load is refused for all accounts.
  put_statement("s-broken", json{{"account", "acc-b"}, {"closing", "none"}});
  const auto broken = load_run_inputs(db(), kFirstHalf, {}, std::nullopt);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "row s-broken of statement cannot be read");
}

// The deficit is that of the latest earlier run, 4, and not the sum of both runs, 14.
TEST_F(RunInputsTest, PotClosingsComeFromTheLatestRunBeforeThePeriod) {
  const auto closing = [](int year, int month, const char* deficit) {
    return json{{"pot", "pot-1"}, {"through", month_json(year, month)}, {"deficit", deficit}};
  };
  put_frozen("statement_run", "run-2024-01-2024-06", "run",
             json{{"period", period_json(2024, 1, 2024, 6)}, {"pot_closings", {closing(2024, 6, "10")}}});
  put_frozen("statement_run", "run-2024-07-2024-12", "run",
             json{{"period", period_json(2024, 7, 2024, 12)}, {"pot_closings", {closing(2024, 12, "4")}}});
  const RunInputs inputs = loaded();
  ASSERT_EQ(inputs.engine.pot_closings.size(), 1u);
  EXPECT_EQ(inputs.engine.pot_closings[0].deficit, dec("4"));

  // This run is older than the one whose closings are used, and still its missing pot_closings
  // stops the load: earlier runs are checked even when their figures are not needed.
  put_frozen("statement_run", "run-2023-01-2023-06", "run", json{{"period", period_json(2023, 1, 2023, 6)}});
  const auto broken = load_run_inputs(db(), kFirstHalf, {}, std::nullopt);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "row run-2023-01-2023-06 of statement_run cannot be read");
}

// Sharing a single month is enough to overlap, as run-a and run-b do in June 2024. With run-c,
// which overlaps both, there are three overlapping pairs, but the problem names no run and is
// given once.
TEST_F(RunInputsTest, OverlappingIssuedRunsAreOneProblem) {
  issue_run("run-a", period_json(2024, 1, 2024, 6));
  issue_run("run-b", period_json(2024, 6, 2024, 12));
  issue_run("run-c", period_json(2024, 3, 2024, 8));
  EXPECT_EQ(loaded().engine.problems, (std::vector<RoyaltyProblem>{royalty::IssuedPeriodsOverlap{}}));
}

// Both reports hold the same line, so the count of one can only come from the supplementary flag.
// The name of the supplementary report is kept all the same.
TEST_F(RunInputsTest, ReportsGiveTheirNamesAndLines) {
  reports::Line line;
  line.row_no = 2;
  line.sale_month = {2025, 2};
  line.net = dec("4.00");
  line.quantity = dec("1");
  std::vector<LoadedReport> reports(2);
  reports[0].id = "r-1";
  reports[0].name = "Mars";
  reports[0].lines = lines::LineList(std::span<const reports::Line>(&line, 1));
  reports[1].id = "r-2";
  reports[1].name = "Avril";
  reports[1].supplementary = true;
  reports[1].lines = lines::LineList(std::span<const reports::Line>(&line, 1));
  const RunInputs inputs = loaded(std::nullopt, std::move(reports));
  EXPECT_EQ(inputs.report_names, (std::map<std::string, std::string>{{"r-1", "Mars"}, {"r-2", "Avril"}}));
  ASSERT_EQ(inputs.engine.lines.size(), 1u) << "a supplementary report gives no line";
  EXPECT_EQ(inputs.engine.lines[0].report, "r-1");
}

}  // namespace
}  // namespace tallyhand::statement_run
