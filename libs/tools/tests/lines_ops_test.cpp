// The lines operations through the dispatcher, as the page and `tallyhand-dev tool` run them, on
// a workspace whose reports are imported through the store (a frozen "report" row naming its
// lines blob).
#include <gtest/gtest.h>

#include "lines/report_lines.hpp"
#include "lines/track_alias.hpp"
#include "reports/tests/line_texts.hpp"
#include "store/read.hpp"
#include "tool_test_support.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;
using reports::testing::text;

// Makes a line of March 2026 with quantity 1 in EUR, so that tests vary only what decides its
// group and its total. The net must be valid decimal text, since the parse result is dereferenced
// unchecked.
reports::Line line(std::uint32_t row_no, std::optional<std::string> isrc, std::string title, std::string net) {
  reports::Line made;
  made.row_no = row_no;
  made.sale_month = {2026, 3};
  // Without a code the field stays unset, and the line falls outside the groups keyed by ISRC.
  if (isrc) made.isrc = text(std::move(*isrc));
  made.track_title = text(std::move(title));
  made.track_artist = text("Inconnu");
  made.quantity = *base::Decimal::parse("1");
  made.net = *base::Decimal::parse(net);
  made.currency = text("EUR");
  return made;
}

class LinesOpsTest : public testing::ToolTest {
 protected:
  // Builds an imported report in two commits: the row is put, then frozen with the content read
  // back from the store. The function returns void so that ASSERT can be used; a failure ends only
  // this helper, not the test that called it.
  void import_report(const std::string& id, const std::string& distributor, const std::vector<reports::Line>& lines) {
    // The lines go in first, because the row refers to them by the blob name this returns.
    auto blob = lines::store_lines(ws().blobs, lines);
    ASSERT_TRUE(blob) << blob.error().message();
    const store::RowChange put = store::RowChange::put(
        "report", id, {{"import", {{"lines_blob", *blob}, {"name", "Report " + id}, {"distributor", distributor}}}});
    commit_direct(std::span(&put, 1));
    auto row = store::read_row(db(), "report", id);
    // The outer check is that the read worked, the inner one that the row exists.
    ASSERT_TRUE(row && *row);
    const store::RowChange freeze = store::RowChange::freeze("report", id, (*row)->content);
    commit_direct(std::span(&freeze, 1));
  }

  // Runs an operation that should succeed. A failure is recorded with its message and gives a null
  // json, so the caller goes on with null.
  json ok(std::string_view name, std::string_view input, std::optional<std::string> user = std::nullopt) {
    auto answer = call(name, input, std::move(user));
    EXPECT_TRUE(answer.has_value()) << name << " " << input << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }

  // The open group of `key`, or null.
  json group_of(const json& view, const std::string& key) {
    // The view is const, so looking up a key does not insert it: the view must already have a
    // groups member.
    for (const json& group : view["groups"]) {
      if (group["key"] == key) return group;
    }
    // Only the key is compared, so where several distributors share a key the first group in the
    // view is returned.
    return nullptr;
  }
};

// Decide a group with remember, reopen it for one report, forget the rule.
TEST_F(LinesOpsTest, DecideRememberReopenAndForgetOnThreeImportedReports) {
  // Five lines in all: three of FRZ1 under two spellings of one distributor, one with only a
  // title, and one of FRZ1 from another distributor.
  import_report("r-1", "Disques Azur", {line(2, "FRZ1", "Nuit", "1.00"), line(3, std::nullopt, "Bruit", "0.25")});
  import_report("r-2", "DISQUES AZUR", {line(2, "FRZ1", "Nuit", "2.00"), line(4, "FRZ1", "Nuit", "0.50")});
  import_report("r-3", "Nord", {line(7, "FRZ1", "Nuit", "4.00")});
  const json track_added = ok("rows.put", R"({"act": "track.add", "changes": [{"table": "track", "row": "t-1",
                                  "groups": {"identity": {"title": "Nuit"}}}]})", "ana");
  ASSERT_FALSE(track_added.is_null());

  const json before = ok("lines.view", "{}");
  EXPECT_EQ(before["lines"], 5);
  const json azur = group_of(before, "isrc:FRZ1");
  ASSERT_FALSE(azur.is_null());
  // The spellings differ only in case and form one group, shown here under the spelling of r-1.
  EXPECT_EQ(azur["distributor"], "Disques Azur");
  EXPECT_EQ(azur["lines"], 3);
  // Totals are in cents: 1.00 + 2.00 + 0.50 gives 350.
  EXPECT_EQ(azur["totals"], json::parse(R"([{"currency":"EUR","net":350}])"));

  const json decided =
      ok("lines.decide",
         R"({"groups": [{"distributor": "disques azur", "key": "isrc:FRZ1"}], "tracks": ["t-1"], "remember": true})",
         "ana");
  // The id is computed from the distributor, the key and the reports the rule is limited to, here
  // none. It comes out the same although the decision wrote the distributor in lower case.
  const std::string rule = lines::track_alias_id("Disques Azur", "isrc:FRZ1", std::nullopt);
  EXPECT_EQ(decided, (json{{"groups", 1}, {"lines", 3}, {"rules", {rule}}}));
  const json after = ok("lines.view", "{}");
  EXPECT_EQ(after["lines"], 2);  // Nord's line and the title line are still open
  ASSERT_EQ(after["decisions"].size(), 1u);
  EXPECT_EQ(after["decisions"][0]["id"], rule);
  EXPECT_EQ(after["decisions"][0]["lines"], 3);
  EXPECT_EQ(after["decisions"][0]["remembered"], true);
  EXPECT_EQ(after["decisions"][0]["tracks"][0]["title"], "Nuit");
  // The decided group is gone from the view, so the lookup by key now reaches the other
  // distributor, which the rule does not touch.
  EXPECT_EQ(group_of(after, "isrc:FRZ1")["distributor"], "Nord");

  // Reopening for one report leaves the rule in place and adds a second track_alias row, limited
  // to r-2, whose decision is "ask".
  EXPECT_EQ(ok("lines.reopen", R"({"rule": ")" + rule + R"(", "report": "r-2"})", "ana"), (json{{"reopened", true}}));
  const std::string ask = lines::track_alias_id("Disques Azur", "isrc:FRZ1", std::vector<std::string>{"r-2"});
  auto ask_row = store::read_row(db(), "track_alias", ask);
  ASSERT_TRUE(ask_row && *ask_row);
  EXPECT_EQ((*ask_row)->groups.at("target")["decision"], "ask");
  EXPECT_EQ((*ask_row)->groups.at("target")["reports"], json::array({"r-2"}));
  const json reopened = ok("lines.view", "{}");
  bool azur_back = false;
  for (const json& group : reopened["groups"]) {
    // Both fields are compared because Nord still has an open group with the same key. With only
    // r-2 in it, the group now carries that report's own spelling.
    if (group["key"] != "isrc:FRZ1" || group["distributor"] != "DISQUES AZUR") continue;
    azur_back = true;
    // Rows are listed as ranges with both ends included; 2 and 4 are not adjacent, so each has its
    // own range.
    EXPECT_EQ(group["reports"], json::parse(R"([{"id":"r-2","name":"Report r-2","rows":[[2,2],[4,4]]}])"));
  }
  EXPECT_TRUE(azur_back);
  // The "ask" row has an id too, but it is not a rule that can be reopened.
  EXPECT_EQ(code("lines.reopen", R"({"rule": ")" + ask + R"(", "report": "r-2"})", "ana"), "lines_rule_not_found");

  EXPECT_EQ(ok("lines.forget", R"({"id": ")" + rule + R"("})", "ana"), (json{{"forgotten", true}}));
  EXPECT_EQ(code("lines.forget", R"({"id": ")" + rule + R"("})", "ana"), "lines_rule_not_found");
  // Newest first. The refused reopen and the second forget left no entry, or they would appear
  // among these three. The decision is recorded as lines.match, not under the operation's name.
  auto history = store::read_authored_ops(db(), std::nullopt, 3);
  ASSERT_TRUE(history && history->size() == 3);
  EXPECT_EQ((*history)[0].action, "lines.forget");
  EXPECT_EQ((*history)[1].action, "lines.reopen");
  EXPECT_EQ((*history)[2].action, "lines.match");
}

TEST_F(LinesOpsTest, InputRecordsAndTheChoiceCheck) {
  import_report("r-1", "Azur", {line(2, std::nullopt, "Bruit", "0.25")});
  // The key is well formed but matches no group of the report, so an input that passes the earlier
  // checks still ends in a refusal.
  const std::string group = R"([{"distributor": "Azur", "key": "isrc:NONE"}])";
  struct Case {
    std::string input;
    std::string code;
  };
  // Exactly one choice is needed: some tracks, or leave_out set to true. Either field may be
  // absent but not null. The codes also show the order of the checks: shape and choice first, then
  // an empty group list, then the tracks, then the groups. That is why an unknown track is
  // reported before the unknown group.
  const std::vector<Case> cases{
      {R"({"groups": )" + group + R"(, "tracks": [], "leave_out": false, "remember": false})", "bad_input"},
      {R"({"groups": )" + group + R"(, "tracks": ["a", "b"], "leave_out": true, "remember": false})", "bad_input"},
      {R"({"groups": )" + group + R"(, "tracks": ["a"]})", "bad_input"},  // no remember
      {R"({"groups": null, "leave_out": true, "remember": false})", "bad_input"},
      {R"({"groups": )" + group + R"(, "tracks": null, "leave_out": true, "remember": false})", "bad_input"},
      {R"({"groups": )" + group + R"(, "leave_out": null, "tracks": ["a"], "remember": false})", "bad_input"},
      {R"({"groups": [["Azur", "isrc:NONE", 3]], "leave_out": true, "remember": false})", "bad_input"},
      {R"({"groups": [{"distributor": "Azur"}], "leave_out": true, "remember": false})", "bad_input"},
      {R"({"groups": )" + group + R"(, "leave_out": true, "remember": false, "force": true})", "bad_input"},
      {R"({"groups": [], "tracks": ["a"], "remember": false})", "lines_not_found"},
      {R"({"groups": [["Azur", "isrc:NONE"]], "leave_out": true, "remember": false})", "lines_not_found"},
      {R"([[["Azur", "isrc:NONE"]], [], true, false])", "lines_not_found"},
      {R"({"groups": )" + group + R"(, "tracks": ["a"], "remember": false})", "lines_track_not_found"},
  };
  for (const Case& c : cases) EXPECT_EQ(code("lines.decide", c.input, "ana"), c.code) << c.input;
  // With no user the answer is needs_approval, although the same input from a user would give
  // lines_not_found: approval is checked before the operation looks at its groups.
  EXPECT_EQ(code("lines.decide", R"({"groups": [], "leave_out": true, "remember": false})"), "needs_approval");
  EXPECT_EQ(code("lines.forget", R"({"id": 3})", "ana"), "bad_input");
  EXPECT_EQ(code("lines.reopen", R"({"rule": "rule-x"})", "ana"), "bad_input");
  // The array form is read as rule and report, so this input gets past the record check and fails
  // only on looking up the rule.
  EXPECT_EQ(code("lines.reopen", R"(["rule-x", "r-1"])", "ana"), "lines_rule_not_found");
  EXPECT_EQ(code("lines.view", "[1, 2]"), "ok");  // no input record: whatever comes is dropped
}

TEST_F(LinesOpsTest, AnUnreadableReportFailsTheViewAsPeriod) {
  // Built by hand because import_report stores the lines first, while this row must name a blob
  // that was never stored.
  const store::RowChange put =
      store::RowChange::put("report", "r-9", {{"import", {{"lines_blob", std::string(64, 'A')}}}});
  commit_direct(std::span(&put, 1));
  auto row = store::read_row(db(), "report", "r-9");
  ASSERT_TRUE(row && *row);
  const store::RowChange freeze = store::RowChange::freeze("report", "r-9", (*row)->content);
  commit_direct(std::span(&freeze, 1));
  // The view has to read the lines of the report, so one report it cannot read fails the whole
  // view instead of being left out.
  EXPECT_EQ(code("lines.view", "{}"), "period");
  // The decision's own checks come first: an empty group list is answered before any report is read.
  EXPECT_EQ(code("lines.decide", R"({"groups": [], "leave_out": true, "remember": false})", "ana"),
            "lines_not_found");
}

}  // namespace
}  // namespace tallyhand::tools
