// The catalogue operations through the dispatcher, as the page and `tallyhand-dev tool` run
// them, on a workspace with one imported report whose lines name recordings the catalogue
// lacks.
#include <gtest/gtest.h>

#include "desk/catalogue.hpp"
#include "lines/report_lines.hpp"
#include "terms/terms.hpp"
#include "tool_test_support.hpp"
#include "reports/tests/line_texts.hpp"

namespace tallyhand::tools {
namespace {

using reports::testing::optional_text;
using reports::testing::text;

using nlohmann::json;

// Builds a line with a fixed quantity of 3 and net of 1.20 EUR, so that totals follow from the
// number of lines. The parse results are dereferenced unchecked because both literals are valid
// decimals.
reports::Line line(std::string isrc, std::optional<std::string> title, std::optional<std::string> upc) {
  reports::Line made;
  made.row_no = 2;
  made.sale_month = {2026, 3};
  made.isrc = text(std::move(isrc));
  made.track_title = optional_text(title);
  made.upc = optional_text(upc);
  made.quantity = *base::Decimal::parse("3");
  made.net = *base::Decimal::parse("1.20");
  made.currency = text("EUR");
  return made;
}

// Gives each test a workspace with one frozen report, `r-1`. Tests that add another report keep
// this readable one beside it.
class CatalogueOpsTest : public testing::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // Two lines share an ISRC but differ in title and UPC, to show how lines of one recording are
    // merged; the other has neither, to show what stands in for a missing title.
    const std::vector<reports::Line> lines{line("FRZ032600001", "Nuit", "3760000000001"),
                                           line("FRZ032600002", std::nullopt, std::nullopt),
                                           line("FRZ032600001", "Nuit (edit)", "3760000000002")};
    auto blob = lines::store_lines(ws().blobs, lines);
    ASSERT_TRUE(blob) << blob.error().message();
    const store::RowChange put = store::RowChange::put(
        "report", "r-1", {{"import", {{"lines_blob", *blob}, {"name", "Mars"}, {"distributor", "Azur"}}}});
    commit_direct(std::span(&put, 1));
    // The freeze needs the content of the committed row, so writing and freezing are two commits
    // with a read between them.
    auto row = store::read_row(db(), "report", "r-1");
    ASSERT_TRUE(row && *row);
    const store::RowChange freeze = store::RowChange::freeze("report", "r-1", (*row)->content);
    commit_direct(std::span(&freeze, 1));
  }

  // Runs an operation that is expected to succeed, without approval unless a user is given. A
  // failure is recorded with its message and gives a null value, so the test goes on to its next
  // check.
  json ok(std::string_view name, std::string_view input, std::optional<std::string> user = std::nullopt) {
    auto answer = call(name, input, std::move(user));
    EXPECT_TRUE(answer.has_value()) << name << " " << input << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
};

TEST_F(CatalogueOpsTest, AddsTracksFromFoundCodesShowsThemAndRemovesOne) {
  // The view takes a number here, and null and an empty object further down: its answer does not
  // depend on the input.
  const json before = ok("catalogue.view", "17");
  EXPECT_EQ(before["tracks"], json::array());
  // The lines are grouped by ISRC: `rows` counts them, and the title is that of the first line,
  // "Nuit", not the later "Nuit (edit)".
  EXPECT_EQ(before["found"], json::parse(R"([{"artist":null,"isrc":"FRZ032600001","rows":2,"title":"Nuit"},
                                             {"artist":null,"isrc":"FRZ032600002","rows":1,"title":null}])"));

  // Of the four codes, the repeated one counts once and "X", which is on no line of the report,
  // adds nothing and is not an error.
  EXPECT_EQ(ok("catalogue.add_tracks", R"({"isrcs": ["FRZ032600001", "FRZ032600002", "FRZ032600001", "X"]})", "ana"),
            (json{{"added", 2}}));
  const std::string first = desk::track_id_of_isrc("FRZ032600001");
  const std::string second = desk::track_id_of_isrc("FRZ032600002");
  const json after = ok("catalogue.view", "null");
  EXPECT_EQ(after["found"], json::array());
  ASSERT_EQ(after["tracks"].size(), 2u);
  // The tracks are told apart by id, so this check does not depend on their order.
  for (const json& track : after["tracks"]) {
    if (track["id"] == first) {
      // Both lines of the recording are summed: 3 + 3 gives the quantity "6", kept as text, and
      // 1.20 + 1.20 gives receipts of 240 cents.
      EXPECT_EQ(track, (json{{"id", first}, {"title", "Nuit"}, {"artist", nullptr}, {"isrc", "FRZ032600001"},
                             {"account", nullptr}, {"contract", nullptr}, {"quantity", "6"}, {"receipts", 240},
                             {"currency", "EUR"}, {"foreign", json::array()}}));
    } else {
      EXPECT_EQ(track["id"], second);
      // With no title on its line, the track takes its ISRC as title.
      EXPECT_EQ(track["title"], "FRZ032600002");
      EXPECT_EQ(track["isrc"], "FRZ032600002");
    }
  }
  auto codes = store::read_row(db(), "track", first);
  ASSERT_TRUE(codes && *codes);
  // The track keeps the UPCs of both lines, not just that of the line its title came from.
  EXPECT_EQ((*codes)->groups.at("codes"), (json{{"isrc", "FRZ032600001"}, {"upcs", {"3760000000001", "3760000000002"}}}));

  // The contract is written straight into the store as a deal version whose scope names the first
  // track, so removal is tested without the contract operations.
  terms::Deal deal;
  deal.id = "d-1";
  deal.version = 1;
  deal.account = "acc-1";
  deal.scope = terms::TracksScope{{first}};
  // The inner `terms` object is taken out because the row's group already bears that name;
  // otherwise the terms would sit one level too deep.
  const store::RowChange version =
      store::RowChange::put("deal_version", "dv-1", {{"terms", terms::deal_terms_to_json(deal, "EUR").at("terms")}});
  commit_direct(std::span(&version, 1));
  auto row = store::read_row(db(), "deal_version", "dv-1");
  const store::RowChange freeze = store::RowChange::freeze("deal_version", "dv-1", (*row)->content);
  commit_direct(std::span(&freeze, 1));

  EXPECT_EQ(ok("catalogue.remove_track", json{{"id", first}}.dump(), "ana"),
            (json{{"removed", false}, {"problem", "under_contract"}}));
  EXPECT_EQ(ok("catalogue.remove_track", json{{"id", second}}.dump(), "ana"), (json{{"removed", true}}));
  // The id may also come as the one element of an array. An unknown track is an answer with a
  // problem, not an error.
  EXPECT_EQ(ok("catalogue.remove_track", R"(["t-never"])", "ana"), (json{{"removed", false}, {"problem", "not_found"}}));
  EXPECT_EQ(ok("catalogue.view", "{}")["tracks"].size(), 1u);
}

// The malformed inputs for adding come with a user, so their refusal is about the input; the
// well-formed ones without a user show that approval is asked for separately.
TEST_F(CatalogueOpsTest, RefusesInputsThatDoNotRead) {
  EXPECT_EQ(code("catalogue.add_tracks", R"({"isrcs": "CODE"})", "ana"), "bad_input");
  EXPECT_EQ(code("catalogue.add_tracks", R"({"isrcs": [], "more": 1})", "ana"), "bad_input");
  EXPECT_EQ(code("catalogue.add_tracks", R"({})", "ana"), "bad_input");
  EXPECT_EQ(code("catalogue.add_tracks", R"({"isrcs": []})"), "needs_approval");
  // An empty list is valid input and adds nothing.
  EXPECT_EQ(ok("catalogue.add_tracks", R"({"isrcs": []})", "ana"), (json{{"added", 0}}));
  EXPECT_EQ(code("catalogue.remove_track", R"({"id": 3})", "ana"), "bad_input");
  EXPECT_EQ(code("catalogue.remove_track", R"({"id": "t-1"})"), "needs_approval");
}

// One unreadable report is enough to fail the whole view, and adding tracks too, although the ISRC
// asked for is on the readable lines of `r-1`.
TEST_F(CatalogueOpsTest, AReportWhoseLinesDoNotReadAnswersPeriod) {
  // The blob id has 64 characters but in upper case. The same length in lower case answers
  // "missing_file" in the next test, so the two cases must keep their different letters.
  const store::RowChange put =
      store::RowChange::put("report", "r-2", {{"import", {{"lines_blob", std::string(64, 'A')}}}});
  commit_direct(std::span(&put, 1));
  auto row = store::read_row(db(), "report", "r-2");
  const store::RowChange freeze = store::RowChange::freeze("report", "r-2", (*row)->content);
  commit_direct(std::span(&freeze, 1));
  EXPECT_EQ(code("catalogue.view", "{}"), "period");
  EXPECT_EQ(code("catalogue.add_tracks", R"({"isrcs": ["FRZ032600001"]})", "ana"), "period");
}

// A report whose lines were made on another computer and have not reached this one: the reads
// that need them say a file is missing (the page words it as still on its way), never a failure
// of the store.
TEST_F(CatalogueOpsTest, AReportWhoseLinesAreNotHereYetAnswersMissingFile) {
  // This id is well formed, but no lines were stored under it.
  const std::string absent(64, 'a');
  const store::RowChange put = store::RowChange::put("report", "r-3", {{"import", {{"lines_blob", absent}}}});
  commit_direct(std::span(&put, 1));
  auto row = store::read_row(db(), "report", "r-3");
  const store::RowChange freeze = store::RowChange::freeze("report", "r-3", (*row)->content);
  commit_direct(std::span(&freeze, 1));
  EXPECT_EQ(code("catalogue.view", "{}"), "missing_file");
  EXPECT_EQ(code("lines.view", "{}"), "missing_file");
}

}  // namespace
}  // namespace tallyhand::tools
