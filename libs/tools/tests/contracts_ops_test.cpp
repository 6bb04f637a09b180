// The contract and cost operations through the dispatcher on a real workspace: their input
// records and own checks ("bad_input"), the 24 contract problems in their order, and the
// answers of the accepted operations.
#include "tools/contracts_ops.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "libs/tools/tests/tool_test_support.hpp"
#include "tools/contract_records.hpp"
#include "tools/settings.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;
using testing::ToolTest;

// Calls the contract and cost operations by name with JSON texts and compares what comes back.
// Four tracks are committed before each test, and `add` turns an accepted contract into the
// account id that later inputs are built from. A domain problem such as bad_rate is an ordinary
// answer, so it passes through `ok`; a malformed input is an error and is read with `code` or
// `call`. Two tests take `op_count` once their own contracts are in place and again at the end, so
// a refused call that wrote an op shows up as a difference.
class ContractsOpsTest : public ToolTest {
 protected:
  // The tracks have to exist before a contract names them: contracts.add answers unknown_track for
  // an id without a row, as the problem table shows with t9. The base SetUp runs before the commit
  // because the commit writes to the workspace.
  void SetUp() override {
    ToolTest::SetUp();
    std::vector<store::RowChange> tracks;
    for (const char* id : {"t1", "t2", "t3", "t4"}) {
      tracks.push_back(store::RowChange::put("track", id, {{"identity", {{"title", id}}}}));
    }
    commit_direct(tracks);
  }

  // An error is recorded with the operation, its input and the message, but does not end the test;
  // a null json then stands in for the answer. An answer with "added":false is a success here, so
  // callers must check the fields themselves.
  json ok(std::string_view name, std::string_view input) {
    auto answer = call(name, input, std::string("ana"));
    EXPECT_TRUE(answer.has_value()) << name << " " << input << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }

  // The account of a contract added with `input`.
  std::string add(std::string_view input) {
    const json answer = ok("contracts.add", input);
    EXPECT_EQ(answer["added"], true) << answer.dump();
    // A missing "account" key gives an empty string, so a caller that depends on the id can test
    // it for emptiness.
    return answer.value("account", "");
  }

  // Reads the op table directly, past the operations under test, so the count does not depend on
  // what they report.
  std::int64_t op_count() {
    auto statement = db().prepare("SELECT count(*) FROM ws_op");
    // The row must be stepped to before its column is read. count(*) yields one row even for an
    // empty table, so false here means the query failed; value_or folds a step error into the same
    // check.
    EXPECT_TRUE(statement.has_value() && statement->step().value_or(false));
    return statement->column_int(0);
  }
};

TEST_F(ContractsOpsTest, MalformedInputsAreBadInputAndWriteNothing) {
  const std::string ana = add(R"({"artist":"Ana","rate":1500,"tracks":["t1"]})");
  // Counted after Ana's contract is in, so only the refused calls lie between this count and the
  // one at the end.
  const std::int64_t ops = op_count();
  // The rows cover a missing field, wrong types, unknown keys, explicit nulls, a kind that
  // disagrees with points, and malformed months. A negative rate or recoupable is refused here as
  // unreadable, while 10001 is read and answered as bad_rate in the tests below. The positional
  // form is checked too: prefill takes ["s-1"] further down, but ["s","t"] has one element too
  // many.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"contracts.add", R"({"rate":1500,"tracks":["t2"]})"},
      {"contracts.add", R"({"artist":"Bo","rate":15.5,"tracks":["t2"]})"},
      {"contracts.add", R"({"artist":"Bo","rate":-1,"tracks":["t2"]})"},
      {"contracts.add", R"({"artist":"Bo","rate":"1500","tracks":["t2"]})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"colour":"red"})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":null})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"payees":null})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"reference":null})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"points":true,"kind":"artist"})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"points":true,"kind":"profit_split"})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"kind":"Artist"})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"kind":"profit_split","paid_from":"a"})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"advance_cents":-1})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"advance_cents":1,"advance_month":"2026-13"})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"rates":[{"channel":3,"rate":1}]})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"step":{"counter":null,"threshold":1,"rate":1}})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"reductions":[{"label":"x","multiplier":1,"from":"jan"}]})"},
      {"contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"payees":[{"name":"Bo"}]})"},
      {"contracts.amend", R"({"rate":1500,"tracks":["t1"]})"},
      {"contracts.amend", R"(["a","r",null,1500,["t1"],null,null,null,null,null,null,"extra"])"},
      {"contracts.amend", R"({"account":"a","rate":1500,"tracks":["t1"],"reductions":[{"label":"x","multiplier":1,"to":"2026/01"}]})"},
      {"contracts.advance", R"({"account":"a","amount_cents":1,"month":"2026/01"})"},
      {"contracts.advance", R"({"account":"a","amount_cents":null,"month":"2026-01"})"},
      {"contracts.advance", R"({"account":"a","amount_cents":1,"month":"2026-01","what":null})"},
      {"costs.add", R"({"account":"a","what":"x","amount_cents":1,"recoupable":1})"},
      {"costs.add", R"({"account":"a","what":"x","amount_cents":1,"month":" 2026-01","recoupable":1})"},
      {"costs.add", R"({"account":"a","what":"x","amount_cents":1,"month":"2026-01","recoupable":-1})"},
      {"contracts.prefill", R"({"suggestion":3})"},
      {"contracts.prefill", R"(["s","t"])"},
      {"contracts.prefill", R"({"id":"s"})"},
  };
  for (const auto& [name, input] : cases) {
    // All rows share one assertion, so the trace is what tells which operation and input failed.
    SCOPED_TRACE(name + " " + input);
    EXPECT_EQ(code(name, input, "ana"), "bad_input");
  }
  // Equal counts show that none of the refused inputs left an op behind.
  EXPECT_EQ(op_count(), ops);
  // The code is the same for all of these, so the texts are compared to pin down which check
  // answered. This one text covers both an unknown kind and a kind that contradicts "points".
  const auto refused = call("contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],"kind":"other"})", "ana");
  // The error may only be read from a refused call, so an accepted one has to stop the test here.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "kind is artist, points or profit_split, and agrees with points");
  EXPECT_EQ(call("contracts.add", R"({"artist":"Bo","rate":1,"tracks":["t2"],"paid_from":"a","kind":"artist"})", "ana")
                .error().text(), "only points are paid from another contract");
  EXPECT_EQ(call("contracts.add", R"({"artist":"Bo","rate":1,"tracks":["t2"],"advance_cents":-1})", "ana").error().text(),
            "an advance is not negative");
  EXPECT_EQ(call("costs.add", R"({"account":"a","what":"x","amount_cents":1,"month":"2026/1","recoupable":1})", "ana")
                .error().text(), "a month is written 2026-01");
  // `add` falls back to an empty string, so this confirms that the contract added at the start
  // really produced an account.
  EXPECT_FALSE(ana.empty());
}

TEST_F(ContractsOpsTest, ClassificationsStepThresholdsAndReductionMonthsAreReadAsTheFormSendsThem) {
  // A channel as {name: null}, "france" as home, payees as arrays, a threshold as a text of cents,
  // blank reduction months as none.
  const json added = ok("contracts.add", R"({"artist":"Ana","rate":1500,"tracks":["t1"],
      "payees":[["Ana",5000],["Bo",5000]],
      "rates":[{"channel":{"streaming":null},"territory":"france","rate":2000}],
      "step":{"counter":"net_revenue","threshold":" 1500 ","channel":"download","rate":2500},
      "reductions":[{"label":"club","multiplier":5000,"from":"  ","to":""}]})");
  ASSERT_EQ(added["added"], true) << added.dump();
  // The view answers an array of deals; Ana's contract is the only one in the workspace, so it is
  // the first element.
  const json deal = ok("contracts.view", "null")[0];
  // The single channel becomes a one-element list, "france" becomes "home", and the usage that was
  // left out is stored as null.
  EXPECT_EQ(deal["rates"], json::parse(R"([{"channels":["streaming"],"territories":["home"],"usages":null,"rate":2000}])"));
  // The threshold arrives as the text " 1500 " and is stored as the number 1500, without its
  // blanks.
  EXPECT_EQ(deal["step"], json::parse(R"({"counter":"net_revenue","threshold":1500,"channels":["download"],"rate":2500})"));
  EXPECT_EQ(deal["reductions"][0]["from"], nullptr);
  // The two shares of 5000 make up the full 10000. Shares of 6000 and 3000 stop at 9000 and are
  // answered with bad_shares in the problem table.
  EXPECT_EQ(deal["payees"].size(), 2u);
  // A fractional JSON number of cents reads as zero and the step is refused.
  EXPECT_EQ(ok("contracts.add", R"({"artist":"Bo","rate":1500,"tracks":["t2"],
      "step":{"counter":"net_revenue","threshold":12.5,"rate":2500}})")["problem"], "bad_step");
  // Views ignore their input.
  EXPECT_EQ(ok("contracts.view", "42"), ok("contracts.view", "{}"));
}

// Every contract problem, in the order of the codes, each answered with its detail and nothing
// written.
TEST_F(ContractsOpsTest, TheTwentyFourProblemsInTheirOrder) {
  // The contracts below are what the later rows lean on: t1 to t3 are taken and t4 stays free for
  // Cy. Ana's account gets two contracts, so an amendment naming only her account is answered with
  // several_contracts; Bo has one, so his can be named by account alone.
  const std::string ana = add(R"({"artist":"Ana","rate":1500,"tracks":["t1"]})");
  add(fmt::format(R"({{"artist":"Ana","rate":1500,"tracks":["t2"],"account":"{}"}})", ana));
  const std::string bo = add(R"({"artist":"Bo","rate":1500,"tracks":["t3"]})");
  // Builds a contract for Cy on the free track t4 that would be accepted as it stands, so the
  // problem comes from `extra` alone. `extra` is pasted before the closing brace and must start
  // with its own comma, as in `,"minimum_cents":-1`. Doubled braces are how fmt prints a single
  // one.
  const auto add_with = [](std::string_view extra) {
    return std::pair<std::string, std::string>{"contracts.add",
                                               fmt::format(R"({{"artist":"Cy","rate":1500,"tracks":["t4"]{}}})", extra)};
  };
  // The position of a case in the table matters as much as its content, since the loop turns the
  // index into a problem code.
  struct Case {
    std::pair<std::string, std::string> call;
    json answer;
  };
  // Row i must provoke the problem with code i, so a new problem goes in at its own position. Some
  // rows break several rules and so fix which is answered first: the first has a blank artist and
  // no tracks yet gets no_artist, and the last names an unknown account yet gets no_month. In
  // rates_overlap, streaming in any territory and export on any channel meet at streaming plus
  // export, which is the rate the detail proposes to add.
  const std::vector<Case> cases = {
      {{"contracts.add", R"({"artist":"  ","rate":0,"tracks":[]})"}, json::parse(R"({"added":false,"problem":"no_artist"})")},
      {{"contracts.add", R"({"artist":"Cy","rate":10001,"tracks":["t4"]})"},
       json::parse(R"({"added":false,"problem":"bad_rate"})")},
      {{"contracts.add", R"({"artist":"Cy","rate":1500,"tracks":[]})"}, json::parse(R"({"added":false,"problem":"no_tracks"})")},
      {{"contracts.add", R"({"artist":"Cy","rate":1500,"tracks":["t4","t9"]})"},
       json::parse(R"({"added":false,"problem":"unknown_track"})")},
      {{"contracts.add", R"({"artist":"Cy","rate":1500,"tracks":["t4","t1"]})"},
       json::parse(R"({"added":false,"problem":"track_taken"})")},
      {add_with(R"(,"advance_cents":100)"), json::parse(R"({"added":false,"problem":"advance_month"})")},
      {add_with(R"(,"payees":[{"name":"Cy","share":6000},{"name":"Di","share":3000}])"),
       json::parse(R"({"added":false,"problem":"bad_shares"})")},
      {{"contracts.add", fmt::format(R"({{"artist":"Cy","rate":100,"tracks":["t1"],"points":true,"paid_from":"{}"}})", bo)},
       json::parse(R"({"added":false,"problem":"bad_source"})")},
      {{"contracts.amend", R"({"account":"a-none","rate":1500,"tracks":["t4"]})"},
       json::parse(R"({"amended":false,"problem":"no_contract"})")},
      {add_with(R"(,"kind":"points","rates":[{"channel":"sync","rate":100}])"),
       json::parse(R"({"added":false,"problem":"points_keep_one_rate"})")},
      {add_with(R"(,"kind":"profit_split","step":{"counter":"units","threshold":10,"rate":100})"),
       json::parse(R"({"added":false,"problem":"profit_split_no_rates"})")},
      {add_with(R"(,"rates":[{"rate":100}])"),
       json::parse(R"({"added":false,"problem":"rate_needs_what","detail":{"index":0}})")},
      {add_with(R"(,"rates":[{"channel":"streaming","rate":100},{"channel":"streaming","rate":200}])"),
       json::parse(R"({"added":false,"problem":"rate_twice","detail":{"index":1}})")},
      {add_with(R"(,"rates":[{"channel":"streaming","rate":100},{"territory":"export","rate":200}])"),
       json::parse(R"({"added":false,"problem":"rates_overlap",
                       "detail":{"a":0,"b":1,"add":{"channel":"streaming","territory":"export","usage":null}}})")},
      {add_with(R"(,"rates":[{"channel":"sync","rate":100}],"step":{"counter":"units","threshold":10,"rate":100})"),
       json::parse(R"({"added":false,"problem":"step_over_other_rates"})")},
      {add_with(R"(,"step":{"counter":"units","threshold":0,"rate":100})"),
       json::parse(R"({"added":false,"problem":"bad_step"})")},
      {add_with(R"(,"reductions":[{"label":"club","multiplier":5000,"from":"2024-05","to":"2024-01"}])"),
       json::parse(R"({"added":false,"problem":"bad_reduction","detail":{"index":0}})")},
      {add_with(R"(,"minimum_cents":-1)"), json::parse(R"({"added":false,"problem":"bad_minimum"})")},
      {{"contracts.add", fmt::format(R"({{"artist":"Ana","rate":1500,"tracks":["t4"],"account":"{}",
                                          "payees":[{{"name":"Di","share":10000}}]}})", ana)},
       json::parse(R"({"added":false,"problem":"payees_locked"})")},
      {{"contracts.add", fmt::format(R"({{"artist":"Cy","rate":100,"tracks":["t4"],"kind":"points","account":"{}"}})", ana)},
       json::parse(R"({"added":false,"problem":"bad_account"})")},
      {{"contracts.amend", fmt::format(R"({{"account":"{}","rate":1500,"tracks":["t3"]}})", bo)},
       json::parse(R"({"amended":false,"problem":"nothing_changed"})")},
      {{"contracts.amend", fmt::format(R"({{"account":"{}","rate":1600,"tracks":["t1"]}})", ana)},
       json::parse(R"({"amended":false,"problem":"several_contracts"})")},
      {{"contracts.advance", fmt::format(R"({{"account":"{}","amount_cents":0,"month":"2024-01"}})", bo)},
       json::parse(R"({"added":false,"problem":"bad_amount"})")},
      {{"contracts.advance", R"({"account":"a-none","amount_cents":100,"month":"  "})"},
       json::parse(R"({"added":false,"problem":"no_month"})")},
  };
  // A missing or extra row would shift the indexes that are cast to codes below, so the test stops
  // here if the count is off.
  ASSERT_EQ(cases.size(), 24u);
  const std::int64_t ops = op_count();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, input] = cases[i].call;
    SCOPED_TRACE(name + " " + input);
    // Ties the table to the enum: row 3, for instance, must expect the text of code 3,
    // unknown_track.
    EXPECT_EQ(cases[i].answer["problem"], contract_problem_code(static_cast<terms::ContractProblem::Code>(i)));
    // The whole answer is compared, so an unexpected detail fails as well as a wrong code. Because
    // refusals write nothing, t4 is still free for each later row.
    EXPECT_EQ(ok(name, input), cases[i].answer);
  }
  EXPECT_EQ(op_count(), ops);
}

TEST_F(ContractsOpsTest, CostProblemsAreAnsweredWithoutDetail) {
  const std::string ana = add(R"({"artist":"Ana","rate":1500,"tracks":["t1"]})");
  // The amount of 0 is wrong too, but the unknown account is answered first. Costs report it as
  // no_artist, where contracts.amend says no_contract.
  EXPECT_EQ(ok("costs.add", R"({"account":"a-none","what":"x","amount_cents":0,"month":"2026-01","recoupable":0})"),
            json::parse(R"({"added":false,"problem":"no_artist"})"));
  // One above the largest share: 10000 is accepted at the end of this test.
  EXPECT_EQ(ok("costs.add", fmt::format(R"({{"account":"{}","what":"x","amount_cents":1,"month":"2026-01","recoupable":10001}})", ana)),
            json::parse(R"({"added":false,"problem":"bad_rate"})"));
  // An amount of nothing or less is a bad amount, as for an advance.
  for (const int cents : {0, -1250}) {
    EXPECT_EQ(ok("costs.add", fmt::format(R"({{"account":"{}","what":"x","amount_cents":{},"month":"2026-01","recoupable":0}})",
                                          ana, cents)),
              json::parse(R"({"added":false,"problem":"bad_amount"})"));
    EXPECT_EQ(ok("contracts.advance", fmt::format(R"({{"account":"{}","amount_cents":{},"month":"2026-01"}})", ana, cents))["problem"],
              "bad_amount");
  }
  // Both limits at once: one cent is the smallest amount and 10000 the largest recoupable share
  // that is accepted.
  const json cost = ok("costs.add", fmt::format(R"({{"account":"{}","what":"x","amount_cents":1,"month":"2026-01","recoupable":10000}})", ana));
  EXPECT_EQ(cost["added"], true);
  EXPECT_EQ(cost["counts_from"], nullptr);
}

TEST_F(ContractsOpsTest, AdvancesReadTheirMonthTrimmedAndAnswerTheMonthTheyCountFrom) {
  const std::string ana = add(R"({"artist":"Ana","rate":1500,"tracks":["t1"]})");
  // The month has blanks around it and a single digit, and is accepted all the same. costs.add is
  // stricter and refuses " 2026-01" as bad_input.
  const json advance = ok("contracts.advance", fmt::format(R"({{"account":"{}","amount_cents":100,"month":" 2026-1 "}})", ana));
  EXPECT_EQ(advance["added"], true);
  EXPECT_EQ(advance["counts_from"], nullptr);
  // The answer's "row" is the id of the ledger entry, which lets the test read back what was
  // stored.
  const json row = ok("rows.get", fmt::format(R"({{"table":"ledger_entry","row":"{}"}})", advance["row"].get<std::string>()));
  EXPECT_EQ(row["groups"]["entry"]["booked"], json::parse(R"({"year":2026,"month":1})"));
  // Events are looked up by table name and row id joined with a colon, not by the row id alone.
  const json events = ok("events.list", fmt::format(R"({{"table":"lifecycle_event","row":"ledger_entry:{}"}})",
                                                    advance["row"].get<std::string>()));
  // The month typed as 2026-1 comes back padded to 2026-01, and the "what" that was left out is an
  // empty text.
  EXPECT_EQ(events, json::parse(R"([{"kind":"described","value":{"what":"","dated":"2026-01"}}])"));
}

TEST_F(ContractsOpsTest, PrefillReadsTheSuggestionItNames) {
  // A suggestion that does not exist is answered with null, not with an error, so `ok` accepts it.
  EXPECT_EQ(ok("contracts.prefill", R"({"suggestion":"s-none"})"), nullptr);
  // The terms hold an artist and nothing else. That is why the form below has an empty reference
  // and carries the no_main_rate note.
  const store::RowChange suggestion = store::RowChange::put(
      "suggestion", "s-1", {{"proposal", json::parse(R"({"kind":"contract_terms","document":"doc",
                                "payload":{"terms":{"parties":[{"role":"artist","name":"Ana"}]}}})")}});
  commit_direct(std::span(&suggestion, 1), "suggestion.add", store::Stream::derived);
  const json form = ok("contracts.prefill", R"(["s-1"])");
  EXPECT_EQ(form["artist"], "Ana");
  EXPECT_EQ(form["reference"], "");
  EXPECT_EQ(form["notes"], json::parse(R"([{"code":"no_main_rate"}])"));
}

TEST_F(ContractsOpsTest, GenericDealWritesRaiseTheLevelForTermsOlderProgramsCannotRead) {
  // A complete set of terms with a minimum payout of "0", kept as the baseline so that the second
  // write differs in one field only.
  const std::string plain = R"({"id":"d-x","version":1,"account":"a-x","scope":{"tracks":["t1"]},
      "model":{"royalty":{"rules":[{"channels":null,"territories":null,"usages":null,"rate":"0.1"}],
                          "abattements":[],"escalations":[]}},
      "paid_from":"label","beneficiaries":[],"min_payout":"0"})";
  // Writes the terms through rows.put instead of contracts.add, since the level has to rise for
  // generic writes too.
  const auto put = [&](std::string_view row, const json& terms) {
    return ok("rows.put", fmt::format(R"({{"act":"deal.put","changes":[{{"table":"deal_version","row":"{}",
                                          "groups":{{"terms":{}}}}}]}})", row, terms.dump()));
  };
  put("dv-x-1", json::parse(plain));
  EXPECT_EQ(workspace_needs(db()).value(), 1u);
  // Only the minimum payout changes, so the rise from level 1 to level 4 can have no other cause.
  json minimum = json::parse(plain);
  minimum["min_payout"] = "10.00";
  put("dv-x-2", minimum);
  EXPECT_EQ(workspace_needs(db()).value(), 4u);
  // The level also leaves a setting row named after it, whose value says which feature required
  // it.
  EXPECT_EQ(ok("rows.get", R"({"table":"setting","row":"workspace.needs.4"})")["groups"]["value"],
            json::parse(R"({"v":"deal_terms"})"));
}

}  // namespace
}  // namespace tallyhand::tools
