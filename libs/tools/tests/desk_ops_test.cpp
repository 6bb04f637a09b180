// The settings, rates, key-date, agenda, mailboxes and account statement operations through
// the dispatcher, as the page and `tallyhand-dev tool` run them.
#include <gtest/gtest.h>

#include "tool_test_support.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

class DeskOpsTest : public testing::ToolTest {
 protected:
  json ok(std::string_view name, std::string_view input, std::optional<std::string> user = std::nullopt) {
    auto answer = call(name, input, std::move(user));
    EXPECT_TRUE(answer.has_value()) << name << " " << input << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
  // The message of a failed call's BadInput, or its code.
  std::string refusal(std::string_view name, std::string_view input, std::optional<std::string> user = "ana") {
    auto answer = call(name, input, std::move(user));
    if (answer) return "ok";
    if (answer.error().kind() == ToolError::Kind::bad_input) return "bad_input: " + answer.error().text();
    return std::string(tool_error_code(answer.error()));
  }
  // An issued run and one of its statements, as issuing leaves them (frozen).
  void issue(std::string_view run, json period) {
    const store::RowChange put_run = store::RowChange::put("statement_run", std::string(run), {{"run", {{"period", period}}}});
    commit_direct(std::span(&put_run, 1));
    freeze("statement_run", run);
    const store::RowChange put_statement = store::RowChange::put(
        "statement", std::string(run) + "-a1", {{"statement", {{"run", run}, {"account", "a1"}, {"period", period}}}});
    commit_direct(std::span(&put_statement, 1));
    freeze("statement", std::string(run) + "-a1");
  }
  void freeze(std::string_view table, std::string_view id) {
    auto row = store::read_row(db(), table, id);
    ASSERT_TRUE(row.has_value() && row->has_value());
    const store::RowChange change = store::RowChange::freeze(std::string(table), std::string(id), (*row)->content);
    commit_direct(std::span(&change, 1));
  }
  // A key-date suggestion as the document pipeline writes it.
  void suggest_key_date(std::string_view id, std::string_view date) {
    const json proposal{{"kind", "key_date"},
                        {"document", "doc-1"},
                        {"pipeline_version", 1},
                        {"payload", {{"key_date", {{"kind", "option_deadline"},
                                                   {"date", {{"value", date}}},
                                                   {"what", {{"value", "Option on the second album"}}}}}}}};
    const store::RowChange change = store::RowChange::put("suggestion", std::string(id), {{"proposal", proposal}});
    commit_direct(std::span(&change, 1), "pipeline.suggest", store::Stream::derived);
  }
};

TEST_F(DeskOpsTest, ALabelsSettingsRatesAndKeyDatesFromStartToEnd) {
  EXPECT_EQ(ok("label.currency", R"({"currency":"USD"})", "ana"), json::parse(R"({"currency":"USD"})"));
  EXPECT_EQ(ok("statements.period_length", R"({"months":3})", "ana"),
            json::parse(R"({"current":null,"transitional":false})"));
  EXPECT_EQ(ok("rates.set", R"({"currency":"GBP","rate":"1.2500","from":"2026-01","to":"2026-06"})", "ana"),
            json::parse(R"({"row":"fx-2026-01-GBP"})"));
  EXPECT_EQ(refusal("label.currency", R"({"currency":"EUR"})"), "currency_locked") << "the rate holds the currency";

  issue("run-2025-07-2025-12", json::parse(R"({"from":{"year":2025,"month":7},"to":{"year":2025,"month":12}})"));
  EXPECT_EQ(refusal("rates.set", R"({"currency":"GBP","rate":"1.1","from":"2025-07","to":"2025-12"})"),
            "period_issued");
  EXPECT_EQ(refusal("statements.period_length", R"({"months":12})"), "ok") << "the length may change after issuing";
  EXPECT_EQ(refusal("statements.period_length", R"({"months":2})"), "bad_period_length");

  suggest_key_date("s-1", "2026-03-09");
  EXPECT_EQ(ok("key_dates.accept", R"({"id":"s-1"})", "ana"), json::parse(R"({"row":"kd-s-1"})"));
  EXPECT_EQ(refusal("key_dates.accept", R"({"id":"s-1"})"), "already_decided");
  EXPECT_EQ(ok("agenda.due", R"({"today":"2026-03-02"})"), json::parse(R"([{"date":"2026-03-09","days_left":7,
      "kind":"option_deadline","label":"Option on the second album","row":"kd-s-1","stage":7}])"));
  EXPECT_EQ(ok("key_dates.done", R"({"row":"kd-s-1"})", "ana"), json::parse(R"({"row":"kd-s-1"})"));
  EXPECT_EQ(ok("agenda.due", R"({"today":"2026-03-02"})"), json::array());

  const json settings = ok("settings.label", "null");
  EXPECT_EQ(settings["currency"], "USD");
  EXPECT_EQ(settings["currencyLocked"], true);
  EXPECT_EQ(settings["holds"], json::parse(R"({"contracts":0,"income":0,"ledger":0,"rates":1,"reconciliations":0,
                                               "statements":1})"));
  EXPECT_EQ(settings["periodMonths"], 12);
  EXPECT_EQ(settings["closedThrough"], "2025-12");
  EXPECT_EQ(settings["current"], json::parse(R"({"endsOn":"2025-12-31","from":"2025-07","issued":true,
                                                 "to":"2025-12"})"));
  EXPECT_EQ(ok("mailboxes.view", R"({"month":"2026-03"})"),
            json::parse(R"({"ai_done":0,"ai_errors":[],"ai_spent_micro_dollars":0,"ai_waiting":0,"mailboxes":[]})"));
}

TEST_F(DeskOpsTest, InputsAreReadBeforeAnythingRuns) {
  const std::vector<std::tuple<std::string_view, std::string_view, std::string>> cases{
      {"rates.set", R"({"currency":"usd","rate":"1","from":"2026-13","to":"2026-01"})",
       "bad_input: a currency is three capitals"},
      {"rates.set", R"({"currency":"USD","rate":"1","from":"2026-13","to":"2026-01"})",
       "bad_input: a month is written 2026-01"},
      {"rates.set", R"({"currency":"USD","rate":"1","from":"2026-01","to":"2026/06"})",
       "bad_input: a month is written 2026-01"},
      {"rates.set", R"({"currency":"USD","rate":"1,5","from":"2026-01","to":"2026-06"})", "bad_rate"},
      {"rates.set", R"({"currency":"EUR","rate":"1","from":"2026-01","to":"2026-06"})", "same_currency"},
      {"rates.set", R"(["USD","1.25","2026-01","2026-6"])", "ok"},
      {"statements.period_length", R"({"months":7})", "bad_period_length"},
      {"label.currency", R"({"currency":"eur"})", "bad_currency"},
      {"label.currency", R"({"currency":"EUR","extra":1})", "bad_input"},
      {"key_dates.accept", R"({"id":"s-none"})", "not_a_key_date"},
      {"key_dates.done", R"({"row":"kd-none"})", "not_found"},
      {"key_dates.done", R"({})", "bad_input"},
      {"statements.account", R"({})", "bad_input: an account or a statement"},
      {"statements.account", R"({"currency":null,"account":null,"statement":null})",
       "bad_input: an account or a statement"},
      {"statements.account", R"({"statement":"s-none","currency":"eur"})", "bad_input: a currency is three capitals"},
      {"statements.account", R"({"statement":"s-none","currency":"USD"})", "currency_changed"},
      {"statements.account", R"({"account":7})", "bad_input"},
      {"statements.account", R"({"account":"a1","other":1})", "bad_input"},
      {"statements.account", R"(["EUR","a1",null])", "ok"},
  };
  for (const auto& [name, input, expected] : cases) {
    const std::string got = refusal(name, input);
    if (expected == "bad_input") {
      EXPECT_TRUE(got.starts_with("bad_input")) << name << " " << input << ": " << got;
    } else {
      EXPECT_EQ(got, expected) << name << " " << input;
    }
  }
  for (const char* months : {R"({"months":3.0})", R"({"months":-1})", R"({"months":"3"})", R"({"months":4294967296})"}) {
    EXPECT_TRUE(refusal("statements.period_length", months).starts_with("bad_input")) << months;
  }
  EXPECT_EQ(code("agenda.due", R"({"today":5})"), "bad_input");
  EXPECT_EQ(code("mailboxes.view", "{}"), "bad_input");
  EXPECT_EQ(code("label.currency", R"({"currency":"USD"})"), "needs_approval");
}

TEST_F(DeskOpsTest, TheSettingsViewReadsNoInputAndADateOutsideTheCalendarIsRefused) {
  const json answer = ok("settings.label", "null");
  EXPECT_EQ(ok("settings.label", "5"), answer);
  EXPECT_EQ(ok("settings.label", "{}"), answer);
  EXPECT_EQ(ok("settings.label", R"({"any":"thing"})"), answer);

  suggest_key_date("s-feb", "2026-02-31");
  EXPECT_EQ(refusal("key_dates.accept", R"({"id":"s-feb"})"), "bad_date");
  EXPECT_EQ(ok("agenda.due", R"({"today":"2026-03-02"})"), json::array());
}

TEST_F(DeskOpsTest, ASettingDeletedThroughRowsDeleteIsNoLongerInForce) {
  put_setting("label.name", "Disques Rivière");
  put_setting("label.country", "BE");
  EXPECT_EQ(ok("settings.label", "null")["name"], "Disques Rivière");
  EXPECT_EQ(refusal("rows.delete", R"({"table":"setting","row":"label.name"})"), "ok");
  EXPECT_EQ(refusal("rows.delete", R"({"table":"setting","row":"label.country"})"), "ok");
  const json answer = ok("settings.label", "null");
  EXPECT_EQ(answer["name"], "");
  EXPECT_EQ(answer["country"], nullptr);
}

}  // namespace
}  // namespace tallyhand::tools
