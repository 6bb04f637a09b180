// Escalation counters of a correction and the later statement in which a step is crossed
// differently: the counter operations as tables, and `escalation_progress` over a real
// workspace whose later statements keep their counters in snapshot blobs.
#include "statement_run/escalation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "royalty/tests/fixture.hpp"
#include "statement_run_test_support.hpp"
#include "terms/stored_adjustment.hpp"

namespace tallyhand::statement_run {
namespace {

using base::Decimal;
using nlohmann::json;
using royalty::testing::dec;
using royalty::testing::ym;
using testing::period_json;
using testing::period_of;

json entry(const char* deal, const char* value, const char* threshold = "200.00000000") {
  return {{"deal", deal}, {"counter", "units"}, {"threshold", threshold}, {"value", value}, {"reached", false}};
}

json with_escalations(std::initializer_list<json> entries) { return json{{"escalations", std::vector<json>(entries)}}; }

terms::StoredAdjustment counter_adjustment(const char* id, std::vector<terms::DealCounter> counters) {
  terms::StoredAdjustment a;
  a.id = id;
  a.target = terms::LedgerTarget::account("a1");
  a.of_period = {ym(2024, 1), ym(2024, 6)};
  a.counters = std::move(counters);
  return a;
}

periods::IssuedCorrection correction_of(std::vector<terms::StoredAdjustment> adjustments) {
  periods::IssuedCorrection c;
  c.adjustments = std::move(adjustments);
  return c;
}

TEST(EscalationCounters, EntriesClosingsAndAdjustments) {
  const json escalations = json::array({json(3), json{{"deal", 7}, {"value", "1"}}, entry("d", "5"), entry("d", "6"),
                                        entry("D", "8")});
  ASSERT_NE(find_escalation_entry(escalations, "d"), nullptr);
  EXPECT_EQ(escalation_entry_value(*find_escalation_entry(escalations, "d")), dec("5"));
  EXPECT_EQ(find_escalation_entry(escalations, "e"), nullptr);
  EXPECT_EQ(find_escalation_entry(json::object(), "d"), nullptr);
  EXPECT_TRUE(escalation_entry_value(json{{"value", 5}}).is_zero());

  const std::vector<terms::Closing> closings = {
      {"a2", ym(2024, 6), {}, {}, {{"d", dec("1")}}},
      {"a1", ym(2024, 6), {}, {}, {{"e", dec("2")}}},
      {"a1", ym(2024, 6), {}, {}, {{"e", dec("3")}, {"d", dec("4")}, {"d", dec("5")}}},
  };
  EXPECT_EQ(closing_counter(closings, "a1", "d"), dec("4"));
  EXPECT_EQ(closing_counter(closings, "a1", "e"), dec("2"));
  EXPECT_TRUE(closing_counter(closings, "a3", "d").is_zero());

  const std::vector<periods::IssuedCorrection> corrections = {
      correction_of({counter_adjustment("x", {{"d", dec("10")}, {"e", dec("1")}}),
                     counter_adjustment("y", {{"d", dec("-2.5")}})}),
      correction_of({counter_adjustment("z", {{"d", dec("0.50")}})}),
  };
  EXPECT_EQ(adjustment_counters_sum(correction_refs(corrections), "d"), dec("8"));
  EXPECT_TRUE(adjustment_counters_sum(correction_refs(corrections), "f").is_zero());

  BaseCounters base;
  record_base_counter(base, "d", dec("1"));
  record_base_counter(base, "d", dec("2"));
  EXPECT_EQ(base, (BaseCounters{{"d", dec("2")}}));

  std::vector<CountChange> changes;
  push_count_change(changes, {"d", dec("100"), dec("130.5"), terms::StepCounter::units});
  push_count_change(changes, {"e", dec("50"), dec("20"), terms::StepCounter::net_revenue});
  const std::vector<terms::DealCounter> deltas = counter_deltas(changes);
  EXPECT_EQ(deltas, (std::vector<terms::DealCounter>{{"d", dec("30.5")}, {"e", dec("-30")}}));
}

TEST(EscalationCounters, TheChangesOfARecomputedAccount) {
  auto record = [](const char* deal, const char* value) {
    royalty::EscalationProgress p;
    p.deal = deal;
    p.counter = terms::StepCounter::net_revenue;
    p.threshold = dec("1000");
    p.value = dec(value);
    return p;
  };
  const std::vector<royalty::EscalationProgress> records = {record("d", "20.00"), record("e", "15"), record("f", "7")};
  const std::vector<terms::Closing> closings = {{"a1", ym(2023, 12), {}, {}, {{"e", dec("9")}, {"f", dec("4")}}}};
  const std::vector<periods::IssuedCorrection> corrections = {correction_of({counter_adjustment("x", {{"e", dec("1")}})})};
  const auto refs = correction_refs(corrections);

  // The issued statement states d; e and f come from the prior closing.
  const json issued = with_escalations({entry("d", "20")});
  BaseCounters base;
  const auto changes = count_changes(&issued, records, closings, "a1", refs, base);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].deal, "e");
  EXPECT_EQ(changes[0].before, dec("10"));
  EXPECT_EQ(changes[0].after, dec("15"));
  EXPECT_EQ(changes[0].counter, terms::StepCounter::net_revenue);
  EXPECT_EQ(changes[1].deal, "f");
  EXPECT_EQ(base, (BaseCounters{{"d", dec("20")}, {"e", dec("9")}, {"f", dec("4")}}));

  // Without an issued statement every base is the closing's, or zero.
  BaseCounters fresh;
  const auto from_closings = count_changes(nullptr, records, closings, "a1", refs, fresh);
  ASSERT_EQ(from_closings.size(), 3u);
  EXPECT_EQ(from_closings[0].before, dec("0"));
  EXPECT_EQ(fresh.at("d"), dec("0"));
}

TEST(LaterStatements, OnlyLiveStatementsOfTheAccountAfterThePeriodInPeriodOrder) {
  periods::IssuedStatements issued;
  auto add = [&](const char* id, const char* account, std::optional<base::Period> period, bool imported = false) {
    periods::IssuedStatement s;
    s.id = id;
    s.account = account;
    s.period = period;
    s.imported = imported;
    issued.statements.emplace(id, s);
  };
  add("S5", "a1", period_of(2025, 1, 2025, 6));
  add("S2", "a1", period_of(2024, 7, 2024, 12));
  add("S3", "a1", period_of(2024, 7, 2024, 9));  // the same first month: id order
  add("S1", "a1", period_of(2024, 6, 2024, 12));  // begins in the corrected period's last month
  add("S0", "a1", period_of(2023, 1, 2023, 6));
  add("S4", "a2", period_of(2024, 7, 2024, 12));
  add("S6", "a1", std::nullopt);
  add("S7", "a1", period_of(2024, 8, 2024, 12), /*imported=*/true);
  add("S8", "a1", period_of(2024, 8, 2024, 12));
  add("S9", "a1", period_of(2024, 8, 2024, 12));
  issued.replaced_by["S8"] = {"S9"};

  std::vector<std::string> ids;
  for (const auto* s : later_statements(issued, "a1", period_of(2024, 1, 2024, 6))) ids.push_back(s->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"S2", "S3", "S9", "S5"}));
}

class EscalationProgressTest : public testing::StatementRunDbTest {
 protected:
  void put_later(const std::string& id, const char* account, const json& period, const std::optional<json>& figures,
                 json extra = json::object()) {
    extra["run"] = "R-" + id;
    extra["account"] = account;
    extra["period"] = period;
    put_statement(id, std::move(extra), figures);
  }

  std::expected<std::optional<base::Period>, periods::PeriodsError> progress(const char* account,
                                                                             const BaseCounters& base,
                                                                             std::vector<terms::DealCounter> deltas) {
    return escalation_progress(blobs(), history(), issued(), account, period_of(2024, 1, 2024, 6), base, deltas);
  }
};

TEST_F(EscalationProgressTest, TheFirstLaterStatementThatCrossesDifferently) {
  // A correction of the first half of 2024 that booked 20 units of "d" into the statement S-b.
  const json adjustments = json::array({terms::stored_adjustment_to_json(counter_adjustment("adj-9", {{"e", dec("1")}})),
                                        terms::stored_adjustment_to_json(counter_adjustment("adj-1", {{"d", dec("20")}}))});
  put_frozen("correction", "C1", "correction",
             json{{"run", "R-first"}, {"period", period_json(2024, 1, 2024, 6)}, {"reason", "late report"},
                  {"route", "next_statement"}, {"number", 1}, {"adjustments", adjustments}});

  // Three later statements, walked by period whatever their ids: the second half of 2024 moves
  // the counter from 100 to 150 (150 + 30 is below 200); the first half of 2025 opens at
  // 150 + 20 and closes at 180, which the delta of 30 takes past 200. The third would fail if
  // it were read: its snapshot blob is not in the store.
  put_later("S-c", "a1", period_json(2024, 7, 2024, 12), with_escalations({entry("d", "150.00000000")}));
  put_later("S-a", "a1", period_json(2025, 1, 2025, 6), with_escalations({entry("d", "180.00000000")}),
            json{{"adjustments", {"adj-1", "adj-unknown"}}});
  put_later("S-b", "a1", period_json(2025, 7, 2025, 12), std::nullopt, json{{"snapshot_blob", std::string(64, 'b')}});
  // Statements that would cross in the second half of 2024 but are never walked: a replaced
  // one, an imported one and one of another account.
  put_later("S-old", "a1", period_json(2024, 7, 2024, 12), with_escalations({entry("d", "300")}));
  put_later("S-new", "a1", period_json(2024, 7, 2024, 12), with_escalations({entry("d", "150")}),
            json{{"replaces", "S-old"}});
  put_later("S-imp", "a1", period_json(2024, 7, 2024, 12), with_escalations({entry("d", "300")}),
            json{{"imported", true}});
  put_later("S-other", "a2", period_json(2024, 7, 2024, 12), with_escalations({entry("d", "300")}));

  const BaseCounters base = {{"d", dec("100")}};
  auto crossed = progress("a1", base, {{"d", dec("30")}});
  ASSERT_TRUE(crossed.has_value()) << crossed.error().message();
  ASSERT_TRUE(crossed->has_value());
  EXPECT_EQ(**crossed, period_of(2025, 1, 2025, 6));
  EXPECT_EQ(base.at("d"), dec("100"));

  // With a delta of 10 nothing crosses before the statement whose snapshot cannot be read.
  auto failed = progress("a1", base, {{"d", dec("10")}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().store_error()->kind(), store::StoreError::Kind::blob_missing);

  // A delta of another deal moves nothing.
  EXPECT_EQ(progress("a2", base, {{"e", dec("500")}}).value(), std::nullopt);
}

TEST_F(EscalationProgressTest, TheCrossingRule) {
  struct Case {
    const char* opening;  // C
    const char* closing;  // V
    const char* delta;    // D
    bool crosses;
  };
  const Case cases[] = {
      {"100", "180", "30", true},    {"100", "180", "10", false}, {"100", "180", "20", false},
      {"150", "250", "-60", true},   {"250", "300", "-51", true},  {"250", "300", "-50", false},
      {"150", "190", "-60", false},
      {"200", "300", "10", false},   {"100", "100", "500", false}, {"180", "100", "500", false},
      {"100", "180", "0", false},    {"199.99", "200.00", "0.02", true},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string account = "c" + std::to_string(index++);
    put_later("S-" + account, account.c_str(), period_json(2024, 7, 2024, 12),
              with_escalations({json(nullptr), json{{"deal", 4}, {"value", "900"}}, entry("d", c.closing, "200")}));
    auto crossed = progress(account.c_str(), {{"d", dec(c.opening)}}, {{"d", dec(c.delta)}, {"e", dec("1000")}});
    ASSERT_TRUE(crossed.has_value()) << crossed.error().message();
    EXPECT_EQ(crossed->has_value(), c.crosses) << "C " << c.opening << ", V " << c.closing << ", D " << c.delta;
  }

  // Two deltas of one deal add up; a statement without a snapshot crosses nothing.
  put_later("S-sum", "sum", period_json(2024, 7, 2024, 12), with_escalations({entry("d", "180", "200")}));
  EXPECT_TRUE(progress("sum", {{"d", dec("100")}}, {{"d", dec("10")}, {"d", dec("15")}})->has_value());
  put_later("S-bare", "bare", period_json(2024, 7, 2024, 12), std::nullopt);
  EXPECT_FALSE(progress("bare", {{"d", dec("100")}}, {{"d", dec("50")}})->has_value());
}

}  // namespace
}  // namespace tallyhand::statement_run
