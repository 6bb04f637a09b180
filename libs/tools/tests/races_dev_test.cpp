// Two writers on one workspace at once, as two `tallyhand-dev tool` processes started together
// (the window and the development command, or two of either, do the same): for each check that
// guards a write, round after round on a fresh workspace, exactly one of the two writes lands and
// the other is refused as it would be had it come second. Runs only inside
// scripts/with-keyring, whose private keyring the workspace's root key goes into.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/catalogue.hpp"
#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fixture;

// A report of March 2026 in the example distributor's format; `net` is its one line's amount.
std::string march_report(const std::string& net) {
  return "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
         "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;" + net + ";EUR\n"
         "Total;;;;;;" + net + ";\n";
}

// Rounds per race: enough that the two processes' checks overlap in most of them (every round of
// the import did before the checks moved under the write lock), few enough to stay quick.
constexpr int kRounds = 8;

class RacesDevTest : public testing::DevCommandTest {
 protected:
  RacesDevTest() : DevCommandTest("races-dev-test") {}

  // A fresh workspace for round `round`; the tool calls go to it from now on.
  void fresh_workspace(int round) {
    folder_ = (home_ / ("ws-" + std::to_string(round))).string();
    ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  }

  json tool(const std::string& name, const json& input, const std::string& user = "ana") const {
    return tool_json(name, input, user);
  }

  // Starts both tool calls, as user "ana", before waiting for either; their JSON answers.
  std::pair<json, json> together(const std::string& name_a, const json& input_a, const std::string& name_b,
                                 const json& input_b) const {
    const auto start = [&](const std::string& name, const json& input) {
      std::string command = "env HOME=" + testing::shell_quoted(home_.string()) + " " + extra_environment_ +
                            " XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= " + testing::shell_quoted(dev_.string());
      for (const std::string& word : tool_words(name, input.dump(), "ana")) command += " " + testing::shell_quoted(word);
      return ::popen((command + " 2>/dev/null").c_str(), "r");
    };
    FILE* a = start(name_a, input_a);
    FILE* b = start(name_b, input_b);
    const auto answer = [](FILE* pipe) {
      std::string out;
      char buffer[4096];
      std::size_t got = 0;
      while (pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
      if (pipe != nullptr) ::pclose(pipe);
      return json::parse(out, nullptr, false);
    };
    json first = answer(a);
    json second = answer(b);
    return {std::move(first), std::move(second)};
  }

  // The same call twice at once.
  std::pair<json, json> twice(const std::string& name, const json& input) const {
    return together(name, input, name, input);
  }

  fs::path write_file(const std::string& name, const std::string& text) const {
    const fs::path path = home_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The example report imported and the track of its ISRC added to the catalogue; the track's id.
  std::string report_and_track() {
    EXPECT_EQ(import_report_file("rep-1", "march.csv", march_report("468,50"))["lines"], 1);
    EXPECT_EQ(tool("catalogue.add_tracks", {{"isrcs", {"FRZ032600001"}}}), (json{{"added", 1}}));
    return desk::track_id_of_isrc("FRZ032600001");
  }

  json add_contract(const std::string& track, int rate = 1500) const {
    return tool("contracts.add", {{"artist", "Zoé"}, {"rate", rate}, {"tracks", {track}},
                                  {"payees", json::array({json::array({"Zoé", 10000})})}});
  }

  // Exactly one of the two answers is `refusal`, and the other is not a failure.
  static void expect_one_refused(const std::pair<json, json>& answers, const json& refusal, int round) {
    const bool first = answers.first == refusal;
    const bool second = answers.second == refusal;
    EXPECT_NE(first, second) << "round " << round << ": " << answers.first.dump() << " / " << answers.second.dump();
    const json& landed = first ? answers.second : answers.first;
    EXPECT_TRUE(landed.is_object() && !landed.contains("code")) << "round " << round << ": " << landed.dump();
  }
};

TEST_F(RacesDevTest, OneFileImportedTwiceAtOnceIsStoredOnce) {
  for (int round = 0; round < kRounds; ++round) {
    fresh_workspace(round);
    const fs::path file = write_file("march.csv", march_report("468,50"));
    const auto answers = together("reports.import", {{"id", "rep-a"}, {"name", "march.csv"}, {"path", file.string()}},
                                  "reports.import", {{"id", "rep-b"}, {"name", "march.csv"}, {"path", file.string()}});
    expect_one_refused(answers, {{"code", "report_same_file"}}, round);
    EXPECT_EQ(tool("reports.view", nullptr, "").size(), 1u) << "round " << round;
  }
}

TEST_F(RacesDevTest, TwoFilesOfOneDistributorAndPeriodAtOnceLeaveOneInForce) {
  for (int round = 0; round < kRounds; ++round) {
    fresh_workspace(round);
    const fs::path first = write_file("march.csv", march_report("468,50"));
    const fs::path second = write_file("march-again.csv", march_report("470,00"));
    const auto answers = together("reports.import", {{"id", "rep-a"}, {"name", "march.csv"}, {"path", first.string()}},
                                  "reports.import", {{"id", "rep-b"}, {"name", "march-again.csv"}, {"path", second.string()}});
    expect_one_refused(answers, {{"code", "report_same_period"}}, round);
    EXPECT_EQ(tool("reports.view", nullptr, "").size(), 1u) << "round " << round;
  }
}

TEST_F(RacesDevTest, OneTrackAddedToTwoContractsAtOnceJoinsOne) {
  const json artist{{"artist", "Zoé"}, {"rate", 1500}, {"payees", json::array({json::array({"Zoé", 10000})})}};
  for (int round = 0; round < kRounds; ++round) {
    fresh_workspace(round);
    const std::string track = report_and_track();
    json first = artist;
    first["tracks"] = {track};
    json second = first;
    second["artist"] = "Léa";
    const auto answers = together("contracts.add", first, "contracts.add", second);
    expect_one_refused(answers, {{"added", false}, {"problem", "track_taken"}}, round);
  }
}

TEST_F(RacesDevTest, ATrackRemovedWhileAContractTakesItIsEitherGoneOrUnderContract) {
  for (int round = 0; round < kRounds; ++round) {
    fresh_workspace(round);
    const std::string track = report_and_track();
    const auto [removal, contract] =
        together("catalogue.remove_track", {{"id", track}}, "contracts.add",
                 {{"artist", "Zoé"}, {"rate", 1500}, {"tracks", {track}}, {"payees", json::array({json::array({"Zoé", 10000})})}});
    if (removal == json{{"removed", true}}) {
      EXPECT_EQ(contract, (json{{"added", false}, {"problem", "unknown_track"}})) << "round " << round;
    } else {
      EXPECT_EQ(removal, (json{{"removed", false}, {"problem", "under_contract"}})) << "round " << round;
      EXPECT_EQ(contract["added"], true) << "round " << round << ": " << contract.dump();
    }
  }
}

TEST_F(RacesDevTest, OneFormatTaughtTwiceAtOnceIsStoredOnce) {
  const std::string march = fixture("azur_2026_03.csv");
  const std::string april = fixture("azur_2026_04.csv");
  for (int round = 0; round < kRounds; ++round) {
    fresh_workspace(round);
    json choices = tool("reports.mapping", {{"path", march}}, "")["guess"];
    choices["distributor"] = "Disques Azur";
    const auto answers = together("reports.import_mapped", {{"id", "r-1"}, {"path", march}, {"choices", choices}},
                                  "reports.import_mapped", {{"id", "r-2"}, {"path", april}, {"choices", choices}});
    expect_one_refused(answers, {{"code", "mapping_already_known"}}, round);
    EXPECT_EQ(tool("reports.formats", json::object(), "").size(), 1u) << "round " << round;
  }
}

TEST_F(RacesDevTest, ThePeriodIssuedTwiceAtOnceIsIssuedOnce) {
  const json input{{"from", "2026-01"}, {"to", "2026-06"}, {"language", "fr"}, {"issued_on", {2026, 7, 3}}};
  for (int round = 0; round < kRounds / 2; ++round) {
    fresh_workspace(round);
    ASSERT_EQ(add_contract(report_and_track())["added"], true);
    const auto answers = twice("statements.issue", input);
    expect_one_refused(answers, {{"code", "already_issued"}}, round);
    EXPECT_EQ(tool("statements.periods", json::object(), "").size(), 1u) << "round " << round;
  }
}

TEST_F(RacesDevTest, ACorrectionIssuedTwiceAtOnceIsIssuedOnce) {
  const json input{{"from", "2026-01"}, {"to", "2026-06"}, {"language", "fr"}, {"issued_on", {2026, 7, 3}}};
  const std::string run = "run-2026-01-2026-06";
  for (int round = 0; round < kRounds / 2; ++round) {
    fresh_workspace(round);
    const std::string track = report_and_track();
    const json contract = add_contract(track);
    ASSERT_EQ(contract["added"], true);
    ASSERT_EQ(tool("statements.issue", input)["issued"], true);
    ASSERT_EQ(tool("contracts.amend", {{"account", contract["account"]}, {"rate", 2000}, {"tracks", {track}}})["amended"],
              true);
    const json opened = tool("corrections.open", {{"run", run}, {"reason", "new rate"}, {"opened_on", {2026, 8, 1}}});
    const json preview = tool("corrections.preview", {{"run", run}}, "");
    ASSERT_TRUE(preview.contains("expected")) << preview.dump();
    const auto answers = twice("corrections.issue", {{"id", opened["id"]}, {"expected", preview["expected"]},
                                                     {"issued_on", {2026, 8, 2}}, {"language", "fr"}});
    // The loser answers as a second issue made after the first does.
    expect_one_refused(answers, {{"code", "correction_not_open"}}, round);
    const json periods = tool("statements.periods", json::object(), "");
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_EQ(periods[0]["corrections"].size(), 1u) << "round " << round << ": " << periods.dump();
  }
}

}  // namespace
}  // namespace tallyhand::tools
