// A contract's life through the development command, as a reviewer drives it from the shell: a
// fresh workspace, an artist contract with two payees and an advance, the deal version view, an
// amendment, a second advance and a cost. Runs only inside scripts/with-keyring, whose private
// keyring the workspace's root key goes into.

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ContractsDevTest : public testing::DevCommandTest {
 protected:
  ContractsDevTest() : DevCommandTest("contracts-dev-test") {}

  // Runs the subcommand and gives its standard output; `status` gets the exit status.
  std::string run(const std::vector<std::string>& words, int* status = nullptr) { return run_dev(words, status); }

  // One operation's answer, parsed; a failure of the command fails the test.
  json tool(const std::string& name, const std::string& input, bool write = true) {
    int status = 0;
    const std::string out = run(tool_words(name, input, write ? "ana" : ""), &status);
    EXPECT_EQ(status, 0) << name << " " << input << ": " << out;
    return json::parse(out, nullptr, false);
  }
};

TEST_F(ContractsDevTest, AddViewAmendAdvanceAndCost) {
  int status = 0;
  run({"ws-init", folder_}, &status);
  ASSERT_EQ(status, 0);
  tool("rows.put", R"({"act":"track.add","changes":[
      {"table":"track","row":"t-1","groups":{"identity":{"title":"Tide"}}},
      {"table":"track","row":"t-2","groups":{"identity":{"title":"Dune"}}}]})");

  const json added = tool("contracts.add", R"({"artist":"Ana Lys","reference":"AL-2024","signed":"2024-03-01",
      "rate":1500,"advance_cents":200000,"advance_month":"2024-03","tracks":["t-1","t-2"],
      "payees":[{"name":"Ana Lys","share":7000},{"name":"Bo Karr","share":3000}]})");
  ASSERT_EQ(added["added"], true) << added.dump();
  const std::string account = added["account"];
  const std::string deal = added["deal"];
  const std::string hash = deal.substr(2);
  EXPECT_EQ(account, "a-" + hash);

  json view = tool("contracts.view", "{}", false);
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0]["version"], 1);
  EXPECT_EQ(view[0]["versions"], (json{{{"version", 1}, {"row", "dv-" + hash + "-1"}}}));
  EXPECT_EQ(view[0]["payees"], json::parse(R"([{"payee":"Ana Lys","share":7000},{"payee":"Bo Karr","share":3000}])"));
  EXPECT_EQ(view[0]["ledger"], (json{{{"row", "led-" + hash}, {"kind", "advance"}, {"to", "account"}, {"what", nullptr},
                                      {"dated", "2024-03"}, {"countsFrom", nullptr}, {"amount", 200000},
                                      {"recoupable", 10000}}}));
  EXPECT_EQ(view[0]["unrecouped"], 200000);
  EXPECT_EQ(tool("rows.get", fmt::format(R"({{"table":"deal_version","row":"dv-{}-1"}})", hash), false)["frozen"], true);

  EXPECT_EQ(tool("contracts.amend", fmt::format(R"({{"account":"{}","rate":1800,"tracks":["t-1","t-2"]}})", account)),
            json::parse(R"({"amended":true,"version":2})"));
  const json advance =
      tool("contracts.advance", fmt::format(R"({{"account":"{}","amount_cents":50000,"month":"2024-06","what":"Tour"}})", account));
  EXPECT_EQ(advance["added"], true);
  EXPECT_EQ(advance["counts_from"], nullptr);
  const json cost = tool("costs.add", fmt::format(R"({{"account":"{}","what":"Mastering","amount_cents":15000,
      "month":"2024-07","recoupable":5000}})", account));
  EXPECT_EQ(cost["added"], true);

  view = tool("contracts.view", "{}", false);
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0]["version"], 2);
  EXPECT_EQ(view[0]["rate"], 1800);
  EXPECT_EQ(view[0]["versions"],
            (json{{{"version", 2}, {"row", "dv-" + hash + "-2"}}, {{"version", 1}, {"row", "dv-" + hash + "-1"}}}));
  // The first version is kept as it was approved.
  const json first = tool("rows.get", fmt::format(R"({{"table":"deal_version","row":"dv-{}-1"}})", hash), false);
  EXPECT_EQ(first["frozen"], true);
  EXPECT_EQ(first["groups"]["terms"]["model"]["royalty"]["rules"][0]["rate"], "0.1500");
  const json& ledger = view[0]["ledger"];
  ASSERT_EQ(ledger.size(), 3u);
  EXPECT_EQ(ledger[1]["row"], advance["row"]);
  EXPECT_EQ(ledger[1]["what"], "Tour");
  EXPECT_EQ(ledger[2]["row"], cost["row"]);
  EXPECT_EQ(ledger[2]["kind"], "cost");
  EXPECT_EQ(ledger[2]["recoupable"], 5000);
  EXPECT_EQ(view[0]["unrecouped"], 200000 + 50000 + 7500);

  // A problem is an answer; malformed input is "bad_input" with exit status 1.
  EXPECT_EQ(tool("contracts.amend", fmt::format(R"({{"account":"{}","rate":1800,"tracks":["t-2","t-1"]}})", account)),
            json::parse(R"({"amended":false,"problem":"nothing_changed"})"));
  const std::string refused =
      run({"tool", folder_, "--user", "ana", "contracts.add", R"({"artist":"Bo","rate":"x","tracks":[]})"}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(refused, "{\"code\":\"bad_input\"}\n");
}

}  // namespace
}  // namespace tallyhand::tools
