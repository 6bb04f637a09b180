// The catalogue through the development command, as tools/dev/README.md shows it: report lines
// stored with `lines-put`, a report row that names them written and frozen with `rows.put` and
// `rows.freeze`, tracks added from the ISRCs its lines carry, the catalogue view with their
// codes, and removals, one refused for a track that a contract names. Runs only inside
// scripts/with-keyring, whose private keyring the workspace's root key goes into.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/catalogue.hpp"
#include "libs/platform/tests/real_keychain.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Wraps a word in single quotes so that the shell passes it on unchanged, which JSON input with
// its double quotes and braces needs. A single quote inside closes the quoting, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. An empty word becomes '', so it still counts
// as an argument.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Two lines with different ISRCs. The second has no title or artist, which the view must show as
// null, and the net of 468.50 on the first is what comes back at the end as 46850 cents.
constexpr const char* kLines =
    R"([{"row_no":2,"kind":"sale","sale_month":{"year":2026,"month":3},"isrc":"FRZ032600001",)"
    R"("upc":"3760000000001","track_title":"Nuit Blanche","track_artist":"Zoé","territory":"home",)"
    R"("channel":"streaming","usage":"subscription","product_level":"track","quantity":"120000","net":"468.50",)"
    R"("currency":"EUR"},)"
    R"({"row_no":3,"kind":"sale","sale_month":{"year":2026,"month":3},"isrc":"FRZ032600002","territory":"export",)"
    R"("channel":"download","usage":"download","product_level":"track","quantity":"2","net":"1.38","currency":"EUR"}])";

class CatalogueDevTest : public ::testing::Test {
 protected:
  // A skip returns from here at once, yet TearDown still runs, so the members must be fit for
  // cleaning up however far this got.
  void SetUp() override {
    TALLYHAND_SKIP_WITHOUT_REAL_KEYCHAIN();
    // The root key of every workspace lives under one keychain item: take turns with the other
    // programs' keychain tests.
    lock_.emplace();
    dev_ = fs::path(TALLYHAND_BIN_DIR) / "tallyhand-dev";
    if (!fs::exists(dev_)) GTEST_SKIP() << "tallyhand-dev is not built";
    // The process id keeps runs at the same time apart; removing the folder first clears what an
    // ended process with the same id may have left.
    home_ = fs::temp_directory_path() / ("catalogue-dev-test-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    // The workspace folder is named here but not created: the test hands the path to `ws-init`.
    folder_ = (home_ / "ws").string();
  }
  void TearDown() override {
    // The path is still empty when SetUp skipped before choosing it, so there is nothing to
    // remove. The lock goes last, after the files are gone.
    if (!home_.empty()) fs::remove_all(home_);
    lock_.reset();
  }

  // The subcommand's standard output without its final line feed.
  std::string run(const std::vector<std::string>& words) {
    // The empty XDG variables count as unset, so their defaults fall under the temporary HOME and
    // the user's own settings and data stay out of the test.
    std::string command = "env HOME=" + quoted(home_.string()) + " XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= " +
                          quoted(dev_.string());
    for (const std::string& word : words) command += " " + quoted(word);
    // Diagnostics are dropped so that they cannot mix with the JSON that callers parse.
    command += " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    // The exit status is not kept. A command that fails shows up through its output, which then
    // lacks what the test expects.
    if (pipe != nullptr) ::pclose(pipe);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Runs one operation on the workspace. Output that is not JSON gives a discarded value instead
  // of an exception, and `contains("op")` is false for it.
  json tool(const std::string& name, const json& input, const std::string& user = "") {
    std::vector<std::string> words{"tool", folder_};
    // The approving user goes between the folder and the operation's name; without one the option
    // is left out, as the reads here do.
    if (!user.empty()) words.insert(words.end(), {"--user", user});
    words.insert(words.end(), {name, input.dump()});
    return json::parse(run(words), nullptr, false);
  }

  fs::path dev_;
  fs::path home_;
  std::string folder_;
  std::optional<platform::testing::KeyringTestLock> lock_;
};

TEST_F(CatalogueDevTest, AddsTracksFromIsrcsViewsThemAndRemovesOne) {
  ASSERT_FALSE(run({"ws-init", folder_}).empty());
  const fs::path lines_file = home_ / "lines.json";
  std::ofstream(lines_file) << kLines;
  const json stored = json::parse(run({"lines-put", folder_, lines_file.string()}), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  EXPECT_EQ(stored["lines"], 2);

  // The blob id returned by `lines-put` is what ties the report row to its lines, so the lines
  // have to be stored first.
  const json import = {{"lines_blob", stored["blob"]}, {"distributor", "Azur"}, {"name", "Mars 2026"}};
  ASSERT_TRUE(tool("rows.put",
                   {{"act", "report.import"},
                    {"changes", {{{"table", "report"}, {"row", "r-1"}, {"groups", {{"import", import}}}}}}},
                   "ana")
                  .contains("op"));
  // The freeze names the content it freezes, so the row is read back after it was written.
  const json row = tool("rows.get", {{"table", "report"}, {"row", "r-1"}});
  ASSERT_TRUE(tool("rows.freeze",
                   {{"act", "report.freeze"}, {"table", "report"}, {"row", "r-1"}, {"content", row["content"]}}, "ana")
                  .contains("op"));

  EXPECT_EQ(tool("catalogue.view", json::object())["found"],
            json::parse(R"([{"artist":"Zoé","isrc":"FRZ032600001","rows":1,"title":"Nuit Blanche"},
                            {"artist":null,"isrc":"FRZ032600002","rows":1,"title":null}])"));
  // The repeated ISRC counts once: three codes given, two tracks added.
  EXPECT_EQ(tool("catalogue.add_tracks", {{"isrcs", {"FRZ032600001", "FRZ032600002", "FRZ032600001"}}}, "ana"),
            (json{{"added", 2}}));
  const std::string named = desk::track_id_of_isrc("FRZ032600001");
  const std::string other = desk::track_id_of_isrc("FRZ032600002");
  const json view = tool("catalogue.view", json::object());
  EXPECT_EQ(view["found"], json::array());
  ASSERT_EQ(view["tracks"].size(), 2u);
  // The tracks are expected in the order of their ids, which are derived from the ISRCs, so the
  // expected order is worked out from the ids and not from the order in which the codes were
  // given.
  EXPECT_EQ(view["tracks"][0]["isrc"].get<std::string>() + " " + view["tracks"][1]["isrc"].get<std::string>(),
            named < other ? "FRZ032600001 FRZ032600002" : "FRZ032600002 FRZ032600001");

  // The nested `json::array` calls keep the payee a pair: plain braces around a string and a
  // number would be read as an object. The share of 10000 is the whole, and the rate of 1500 is 15
  // %.
  const json contract = tool("contracts.add",
                             {{"artist", "Ana Lys"}, {"rate", 1500}, {"tracks", {named}}, {"payees", json::array({json::array({"Ana Lys", 10000})})}},
                             "ana");
  ASSERT_EQ(contract["added"], true) << contract.dump();
  EXPECT_EQ(tool("catalogue.remove_track", {{"id", named}}, "ana"),
            (json{{"removed", false}, {"problem", "under_contract"}}));
  // The track outside the contract can go, which shows that the refusal above comes from the
  // contract's naming the track.
  EXPECT_EQ(tool("catalogue.remove_track", {{"id", other}}, "ana"), (json{{"removed", true}}));
  const json after = tool("catalogue.view", json::object());
  ASSERT_EQ(after["tracks"].size(), 1u);
  EXPECT_EQ(after["tracks"][0]["id"], named);
  EXPECT_EQ(after["tracks"][0]["contract"], "Ana Lys");
  EXPECT_EQ(after["tracks"][0]["receipts"], 46850);
}

}  // namespace
}  // namespace tallyhand::tools
