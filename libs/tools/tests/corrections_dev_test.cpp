// Corrections through the development command, as tools/dev/README.md shows them: a period issued
// with `issued-put`, a correction opened (twice, answering one id), edited, listed by
// `statements.periods` and discarded. Runs only inside scripts/with-keyring, whose private
// keyring the workspace's root key goes into.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/catalogue.hpp"
#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

// Plays whole correction stories through the development command, where each step is a `run_dev`
// call and the workspace in `folder_` carries the state from one to the next. `tool` wraps a named
// operation and parses what it prints. One test plants an issued run with issued-put and follows a
// correction until it is discarded. The other imports reports, issues real statements and checks
// the figures, first while the period can still be reissued and then once a later period has been
// issued. Both start with ws-init, which has to come before everything else.
class CorrectionsDevTest : public testing::DevCommandTest {
 protected:
  CorrectionsDevTest() : DevCommandTest("corrections-dev-test") {}

  // Parsing does not throw: output that is not JSON becomes a discarded value, which fails the
  // caller's comparison instead of aborting the test. The reads in these tests pass an empty user,
  // the writes keep the default.
  json tool(const std::string& name, const json& input, const std::string& user = "ana") {
    return json::parse(run_dev(tool_words(name, input.dump(), user)), nullptr, false);
  }

  // A frozen report of one month's streams of the track, stored as the import stores one.
  void import_report(const std::string& id, int year, int month, const std::string& net) {
    // One sale line of 1000 streams for the same ISRC in each report, so reports differ only in
    // month and net amount. The net is a decimal text such as "400.00", while the figures checked
    // later are in cents.
    const json lines = json::array({{{"row_no", 2}, {"kind", "sale"}, {"sale_month", {{"year", year}, {"month", month}}},
                                     {"isrc", "FRZ032600001"}, {"territory", "home"}, {"channel", "streaming"},
                                     {"usage", "subscription"}, {"product_level", "track"}, {"quantity", "1000"},
                                     {"net", net}, {"currency", "EUR"}}});
    const std::filesystem::path file = home_ / (id + ".json");
    // The stream is a temporary, closed at the end of this statement. That puts the full text on
    // disk before lines-put opens the file.
    std::ofstream(file) << lines.dump();
    const json stored = json::parse(run_dev({"lines-put", folder_, file.string()}), nullptr, false);
    // A failed ASSERT leaves only this helper; the calling test goes on and fails at a later step.
    ASSERT_TRUE(stored.is_object());
    const json month_json{{"year", year}, {"month", month}};
    // The hash is the last character of the id repeated 64 times, so "r-1" and "r-2" get different
    // hashes. Ids must therefore be non-empty and end in different characters.
    const json fingerprint{{"distributor", "Exemple Distribution"}, {"file_hash", std::string(64, id.back())},
                           {"first_month", month_json}, {"last_month", month_json}, {"currencies", {"EUR"}},
                           {"supplementary", false}};
    const json import{{"lines_blob", stored["blob"]}, {"distributor", "Exemple Distribution"}, {"name", id},
                      {"fingerprint", fingerprint}};
    ASSERT_TRUE(tool("rows.put", {{"act", "report.import"},
                                  {"changes", {{{"table", "report"}, {"row", id}, {"groups", {{"import", import}}}}}}})
                    .contains("op"));
    // The freeze has to name the content of the stored row, so the row is read back between the
    // put and the freeze.
    const json row = tool("rows.get", {{"table", "report"}, {"row", id}}, "");
    ASSERT_TRUE(
        tool("rows.freeze", {{"act", "report.freeze"}, {"table", "report"}, {"row", id}, {"content", row["content"]}})
            .contains("op"));
  }

  // The months are texts like "2026-01", but the issue date is an array of year, month and day,
  // and it is the same whichever period is issued.
  json issue(const std::string& from, const std::string& to) {
    return tool("statements.issue", {{"from", from}, {"to", to}, {"language", "fr"}, {"issued_on", {2026, 7, 3}}});
  }
};

TEST_F(CorrectionsDevTest, OpenEditListAndDiscardACorrection) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const json period{{"from", {{"year", 2025}, {"month", 1}}}, {"to", {{"year", 2025}, {"month", 6}}}};
  // A run row the run inputs could not read (no "pot_closings") is refused, and nothing is written.
  const json unreadable = json::array({{{"table", "statement_run"},
                                        {"row", "run-2025-01-2025-06"},
                                        {"groups", {{"run", {{"period", period}, {"issued_on", {2025, 7, 1}}}}}}}});
  int refused = 0;
  // The second argument receives the exit status. A refused issued-put prints nothing and ends
  // with 2, whereas a refused operation further down ends with 1.
  EXPECT_EQ(run_dev({"issued-put", folder_, unreadable.dump()}, &refused), "");
  EXPECT_EQ(refused, 2);
  // The empty list confirms that the refused row was not stored.
  EXPECT_EQ(tool("statements.periods", json::object(), ""), json::array());
  // The same row with an empty "pot_closings" list is accepted, so the missing key was the only
  // thing wrong.
  const json rows = json::array(
      {{{"table", "statement_run"},
        {"row", "run-2025-01-2025-06"},
        {"groups", {{"run", {{"period", period}, {"issued_on", {2025, 7, 1}}, {"pot_closings", json::array()}}}}}}});
  const json issued = json::parse(run_dev({"issued-put", folder_, rows.dump()}), nullptr, false);
  ASSERT_EQ(issued["ops"].size(), 2u) << issued.dump();

  const json open{{"run", "run-2025-01-2025-06"}, {"reason", "late report"}, {"opened_on", {2025, 8, 1}}};
  // The extra parentheses keep the commas inside the braces from being taken as macro arguments.
  EXPECT_EQ(tool("corrections.open", open), (json{{"id", "corr-run-2025-01-2025-06-1"}}));
  EXPECT_EQ(tool("corrections.open", open), (json{{"id", "corr-run-2025-01-2025-06-1"}}));
  int status = 0;
  // Calls `run_dev` directly because `tool` drops the exit status. A run that was never issued
  // must fail the command as well as print a code.
  run_dev(tool_words("corrections.open", R"({"run":"run-2024-07-2024-12","reason":"x","opened_on":[2025,8,1]})", "ana"),
          &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(tool("corrections.open", {{"run", "nope"}, {"reason", "x"}, {"opened_on", {2025, 8, 1}}}),
            (json{{"code", "not_issued"}}));

  EXPECT_EQ(tool("corrections.update", {{"id", "corr-run-2025-01-2025-06-1"}, {"reason", "late report, second file"}}),
            (json{{"id", "corr-run-2025-01-2025-06-1"}}));
  const json periods = tool("statements.periods", json::object(), "");
  // The open correction shows its updated reason under "openCorrection", while "corrections" stays
  // empty. The route is reissue, as no later period has been issued, and there are no statements
  // because the run was planted without any.
  EXPECT_EQ(periods, json::array({{{"corrections", json::array()},
                                   {"issuedOn", "2025-07-01"},
                                   {"openCorrection",
                                    {{"id", "corr-run-2025-01-2025-06-1"}, {"reason", "late report, second file"}}},
                                   {"period", {{"from", "2025-01"}, {"to", "2025-06"}}},
                                   {"payable", {{"total", 0}, {"issues", json::array()}, {"accounts", json::object()}}},
                                   {"route", "reissue"},
                                   {"run", "run-2025-01-2025-06"},
                                   {"statements", 0}}}));
  EXPECT_EQ(tool("corrections.discard", {{"id", "corr-run-2025-01-2025-06-1"}}), (json{{"discarded", true}}));
  // The first discard closed the correction, so the same id no longer names an open one.
  EXPECT_EQ(tool("corrections.discard", {{"id", "corr-run-2025-01-2025-06-1"}}),
            (json{{"code", "correction_not_open"}}));
}

TEST_F(CorrectionsDevTest, ReissueThenCarryIntoTheNextStatement) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  import_report("r-1", 2026, 3, "400.00");
  // The track has to be in the catalogue before the contract can name it by the id derived from
  // its ISRC.
  ASSERT_EQ(tool("catalogue.add_tracks", {{"isrcs", {"FRZ032600001"}}}), (json{{"added", 1}}));
  const std::string track = desk::track_id_of_isrc("FRZ032600001");
  // The payees are built with json::array because plain braces around a text and a number would be
  // read as an object with that key.
  const json contract = tool("contracts.add", {{"artist", "Zoé"}, {"rate", 1500}, {"tracks", {track}},
                                               {"payees", json::array({json::array({"Zoé", 10000})})}});
  ASSERT_EQ(contract["added"], true) << contract.dump();
  const std::string account = contract["account"];
  const json first = issue("2026-01", "2026-06");
  ASSERT_EQ(first["issued"], true) << first.dump();
  // Kept so that the reissued version can be checked against the statement it replaces.
  const std::string old_statement = first["statements"][0];

  // The contract is amended after the issue: the preview shows the account's new figures.
  ASSERT_EQ(tool("contracts.amend", {{"account", account}, {"rate", 2000}, {"tracks", {track}}})["amended"], true);
  const std::string run = "run-2026-01-2026-06";
  const json preview = tool("corrections.preview", {{"run", run}}, "");
  ASSERT_EQ(preview["route"], "reissue") << preview.dump();
  ASSERT_EQ(preview["accounts"].size(), 1u) << preview.dump();
  // 400.00 is 40000 cents. At the issued rate of 1500 in 10000 that earns 6000, and at the amended
  // 2000 it earns 8000.
  EXPECT_EQ(preview["accounts"][0]["before"]["earned"], 6000);
  EXPECT_EQ(preview["accounts"][0]["after"]["earned"], 8000);
  // Two previews without a change in between must match to the byte, since the "expected" value in
  // them is handed back when the correction is issued.
  EXPECT_EQ(tool("corrections.preview", {{"run", run}}, "").dump(), preview.dump());

  const json opened = tool("corrections.open", {{"run", run}, {"reason", "new rate"}, {"opened_on", {2026, 8, 1}}});
  ASSERT_EQ(opened, (json{{"id", "corr-" + run + "-1"}}));
  // Opening the correction changes "expected", so a new preview is needed. The value from before
  // the opening is refused just below and this one is accepted.
  const json drafted = tool("corrections.preview", {{"run", run}}, "");
  EXPECT_EQ(tool("corrections.issue", {{"id", opened["id"]}, {"expected", preview["expected"]},
                                       {"issued_on", {2026, 8, 2}}, {"language", "fr"}}),
            (json{{"code", "correction_changed"}}));  // the draft is part of what was approved
  const json reissued = tool("corrections.issue", {{"id", opened["id"]}, {"expected", drafted["expected"]},
                                                   {"issued_on", {2026, 8, 2}}, {"language", "fr"}});
  ASSERT_EQ(reissued["route"], "reissue") << reissued.dump();
  ASSERT_EQ(reissued["statements"].size(), 1u);
  // The reissue adds a second version that points back to the old statement, and the old one
  // receives a single "replaced" event.
  const json version2 = tool("rows.get", {{"table", "statement"}, {"row", reissued["statements"][0]}}, "");
  EXPECT_EQ(version2["frozen"], true);
  EXPECT_EQ(version2["groups"]["statement"]["version"], 2);
  EXPECT_EQ(version2["groups"]["statement"]["replaces"], old_statement);
  EXPECT_EQ(version2["groups"]["statement"]["number"], "2026-06-001");
  const json events = tool("events.list", {{"table", "lifecycle_event"}, {"row", "statement:" + old_statement}}, "");
  ASSERT_EQ(events.size(), 1u) << events.dump();
  EXPECT_EQ(events[0]["kind"], "replaced");

  // A later period issued: a correction of the first now goes into the next statement.
  import_report("r-2", 2026, 9, "100.00");
  const json second = issue("2026-07", "2026-12");
  ASSERT_EQ(second["issued"], true) << second.dump();
  ASSERT_EQ(tool("contracts.amend", {{"account", account}, {"rate", 2500}, {"tracks", {track}}})["amended"], true);
  tool("corrections.open", {{"run", run}, {"reason", "rate again"}, {"opened_on", {2027, 1, 5}}});
  const json carried = tool("corrections.preview", {{"run", run}}, "");
  ASSERT_EQ(carried["route"], "next_statement") << carried.dump();
  // The first period is now worth 40000 x 2500 / 10000 = 10000 cents and stands at 8000 since the
  // reissue, which leaves 2000. Measured from the original 6000 it would be 4000. The September
  // report belongs to the second period and adds nothing here.
  EXPECT_EQ(carried["accounts"][0]["adjustment"], 2000);
  // The id ends in -2 because the first correction of this run was already issued as -1.
  const json adjusted = tool("corrections.issue", {{"id", "corr-" + run + "-2"}, {"expected", carried["expected"]},
                                                   {"issued_on", {2027, 1, 6}}, {"language", "en"}});
  // No statement is written on this route; the difference is kept as one adjustment for a later
  // run.
  EXPECT_EQ(adjusted, (json{{"adjustments", 1}, {"pots", 0}, {"route", "next_statement"}, {"statements", json::array()}}));
  const json periods = tool("statements.periods", json::object(), "");
  ASSERT_EQ(periods.size(), 2u);
  // The first period is at index 1, after the newer one, and counts both the reissue and the
  // adjustment.
  EXPECT_EQ(periods[1]["corrections"].size(), 2u);

  // The next period's run takes the adjustment up.
  import_report("r-3", 2027, 2, "10.00");
  const json next = tool("statements.preview", {{"from", "2027-01"}, {"to", "2027-06"}}, "");
  ASSERT_EQ(next["ready"], true) << next.dump();
  // The adjustment's id is made of the correction id and the account, so finding it in the preview
  // shows that this correction reached the next run.
  EXPECT_NE(next.dump().find("adj-corr-" + run + "-2-" + account), std::string::npos) << next.dump();
}

}  // namespace
}  // namespace tallyhand::tools
