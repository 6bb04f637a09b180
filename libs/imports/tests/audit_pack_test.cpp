// The audit pack of one statement, written from a workspace seeded as issuing leaves it.
#include "base/tests/required_tool.hpp"
#include "imports/audit_pack.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "libs/imports/tests/exports_test_support.hpp"
#include "libs/statement/tests/pdf_tools.hpp"
#include "terms/stored_adjustment.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;
using testing::line_json;

// Seeds a real store and blob store with the rows issuing leaves, has write_audit_pack build the
// archive, then reads the zip back and checks its entry names, their order and their bytes. The
// larger tests run seed(), then pack(), then entries(); the narrower ones put only the few rows
// their case needs. Rows must be committed before the pack is written, because the writer reads
// nothing but the database and the blob store. Seeded ids and texts are chosen to collide, to be
// missing or to belong to someone else, so the expected lists show what is left out as well as
// what is written.
constexpr std::string_view kRun = "run-2025-01-2025-06";

// January to June 2025. The last month belongs to the period: the cost test below books le-4 in
// June and expects it in the pack.
json period_json() {
  return {{"from", {{"year", 2025}, {"month", 1}}}, {"to", {{"year", 2025}, {"month", 6}}}};
}

// Built through the terms library's own writer, so the JSON inside a correction has the shape that
// library gives a stored adjustment and cannot drift from it. The period is the second half of
// 2024, the same one correction cor-1 covers.
json adjustment_json(std::string id) {
  terms::StoredAdjustment adjustment;
  adjustment.id = std::move(id);
  adjustment.target = terms::LedgerTarget::account("acc-1");
  adjustment.of_period = {{2024, 7}, {2024, 12}};
  adjustment.earned = base::Decimal::parse("-4.50").value();
  return terms::stored_adjustment_to_json(adjustment);
}

// Adds to the exports' workspace one richly seeded statement and the helpers that write a pack and
// open it. A test that wants the rich statement calls seed() itself, so others can start from rows
// of their own.
class AuditPackTest : public testing::ExportsTest {
 protected:
  // An account, two versions of its statement in one run, the reports its snapshot drew on, its
  // deal versions, a contract suggestion, two costs with documents and the correction carried.
  // With `outcome_in_pieces` the correction cor-1 names its outcome in two blobs, as a large
  // period's correction does.
  void seed(bool outcome_in_pieces = false) {
    // The slash cannot stand in a file name, so the pack shows this account as "Ana-Lune".
    put("account", "acc-1", "identity", {{"name", "Ana/Lune"}});
    // Ten rows, while the snapshot draws on four of them, so a pack that copied the whole report
    // would be noticed.
    json lines = json::array();
    for (std::uint32_t row = 1; row <= 10; ++row) lines.push_back(line_json(row));
    // The names of r1 and r2 differ, but cleaning turns both into "Azur 2025-T1.csv"; the second
    // must come out with " (2)". The name ".." of r3 gives no usable file name and becomes
    // "document.csv". Only r1 has a received file, hence the single "(original)" entry.
    put_report("r1", std::string("Azur 2025:T1.csv"), lines, std::string("the file as received"));
    put_report("r2", std::string("Azur 2025/T1.csv"), json::array({line_json(1)}));
    put_report("r3", std::string(".."), json::array({line_json(1)}));

    // Row ranges include both ends: {3, 5} and {9, 9} select rows 3, 4, 5 and 9. The by_person and
    // albums lists say how some of those rows were tied to the account. Report r-gone has no row
    // in the store, and the pack is expected to pass over it without an error or an entry.
    const json figures{
        {"provenance", json::array({json{{"report", "r1"}, {"rows", {{3, 5}, {9, 9}}}},
                                    json{{"report", "r2"}, {"rows", {{1, 1}}}},
                                    json{{"report", "r3"}, {"rows", {{1, 1}}}},
                                    json{{"report", "r-gone"}, {"rows", {{1, 2}}}}})},
        {"by_person", json::array({json{{"report", "r1"}, {"rows", {{4, 5}}}}})},
        {"albums", json::array({json{{"report", "r1"}, {"row", 5}, {"split", true}},
                                json{{"report", "r1"}, {"row", 9}}})},
        {"earned", "10.00"}};
    // Kept as text, not as JSON, because the pack must hold the very bytes of the blob and the
    // test compares them.
    snapshot_ = json{{"statement", figures}}.dump();
    // The first version, reached from st-2 through "replaces". Its PDF and snapshot go under "1
    // statement/replaced/".
    put_frozen("statement", "st-1",
               "statement",
               {{"run", kRun}, {"account", "acc-1"}, {"number", "2025-06-001"}, {"version", 1},
                {"period", period_json()}, {"pdf_blob", put_bytes("%PDF first")},
                {"snapshot_blob", put_bytes("{\"first\":true}")}});
    // The statement packed by default. Its adjustments name adj-1 and adj-2, both carried by
    // cor-1, which must still be written once; "adj-unknown" and the number 7 match no correction
    // and add no entry.
    put_frozen("statement", "st-2",
               "statement",
               {{"run", kRun}, {"account", "acc-1"}, {"number", "2025-06-001"}, {"version", 2}, {"replaces", "st-1"},
                {"period", period_json()}, {"pdf_blob", put_bytes("%PDF second")},
                {"snapshot_blob", put_bytes(snapshot_)}, {"correction", "cor-0"},
                {"adjustments", {"adj-1", "adj-2", "adj-unknown", 7}}});
    put_frozen("statement_run", std::string(kRun), "run", {{"period", period_json()}});
    // The correction that caused version 2, named by st-2 itself. It lands beside the statement as
    // "1 statement/correction.json", not under "6 corrections".
    put_frozen("correction", "cor-0", "correction",
               {{"run", kRun}, {"period", period_json()}, {"reason", "late report"}, {"route", "reissue"}});
    // A correction of an earlier period whose adjustments st-2 carries, found through their ids.
    // Its outcome lists acc-9 before acc-1, so taking the first statement instead of the account's
    // own would give the wrong "recomputed" entry.
    put_frozen("correction", "cor-1", "correction",
               {{"run", "run-2024-07-2024-12"},
                {"period", {{"from", {{"year", 2024}, {"month", 7}}}, {"to", {{"year", 2024}, {"month", 12}}}}},
                {"reason", "missing lines"},
                {"route", "next_statement"},
                {"adjustments", {adjustment_json("adj-1"), adjustment_json("adj-2")}},
                outcome_member(json{{"statements", {{{"account", "acc-9"}}, {{"account", "acc-1"}, {"earned", "5"}}}}}.dump(),
                               outcome_in_pieces)});

    // Of these three only dv-1 is expected in terms.json: dv-2 belongs to the account but is not
    // frozen, and dv-3 is frozen but belongs to acc-2.
    put_frozen("deal_version", "dv-1", "terms", {{"account", "acc-1"}, {"rate", "0.15"}});
    put("deal_version", "dv-2", "terms", {{"account", "acc-1"}, {"rate", "0.2"}});
    put_frozen("deal_version", "dv-3", "terms", {{"account", "acc-2"}});

    // The party is written "ana/lune" while the account is "Ana/Lune", so the match has to go by
    // the normalised name. Nothing else links the suggestion to acc-1.
    commit_derived({store::RowChange::put(
        "suggestion", "sg-1",
        {{"proposal", {{"kind", "contract_terms"},
                       {"document", "h-contract"},
                       {"payload", {{"terms", {{"parties", {{{"name", "ana/lune"}}}},
                                               {"advance", {{"value", "5000"}, {"quote", "5000 euros"}}}}}}}}}})});
    put("suggestion", "sg-1", "decision", {{"status", "accepted"}});
    // The hash is what the proposal's "document" names; that is how the contract's file is found.
    // Positions 1, 2 and 3 keep the three seeded attachments of the one message apart.
    keep_attachment("h-contract", "contrat.pdf", "contract bytes", 1);

    // Each cost reaches its receipt in two steps: the lifecycle event of the entry names a
    // document hash, and the kept attachment with that hash holds the bytes. Both files are called
    // "facture.pdf", so the second needs " (2)" in the archive. The entries have no booked month
    // and are still listed.
    for (const std::string id : {"le-1", "le-2"}) {
      put("ledger_entry", id, "entry", {{"target", {{"account", "acc-1"}}}, {"kind", "cost"}, {"amount", "12.00"}});
      commit({store::RowChange::event("lifecycle_event", "ledger_entry:" + id, "receipt",
                                      {{"document", "h-" + id}})});
      keep_attachment("h-" + id, "facture.pdf", "invoice of " + id, id == "le-1" ? 2 : 3);
    }
    // Targets a pot that happens to have the account's id. It must stay out of the costs, since
    // the kind of target counts and not the id alone.
    put("ledger_entry", "le-3", "entry", {{"target", {{"pot", "acc-1"}}}, {"amount", "1.00"}});
  }

  // The member naming a correction's outcome: one blob, or two holding its text in order.
  std::pair<const std::string, json> outcome_member(const std::string& text, bool in_pieces) {
    // The member's name changes with its form: "snapshot_blob" holds one id, "snapshot_blobs" an
    // array of ids.
    if (!in_pieces) return {"snapshot_blob", put_bytes(text)};
    // The cut falls inside the JSON text, so neither half parses alone; a reader has to join them
    // in array order first.
    const std::size_t half = text.size() / 2;
    return {"snapshot_blobs", json::array({put_bytes(text.substr(0, half)), put_bytes(text.substr(half))})};
  }

  // The writer has three outcomes: an error, success with no value when the statement is not
  // there, and the path written. This helper expects the third and otherwise records a failure and
  // returns an empty path, so tests of the other two call write_audit_pack directly.
  std::filesystem::path pack(std::string_view statement = "st-2") {
    auto written = write_audit_pack(db(), blobs(), statement, dir() / "out" / "packs");
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
    EXPECT_TRUE(written && written->has_value());
    return written && *written ? **written : std::filesystem::path();
  }

  // Reads the archive from disk, so what is checked is the finished file. An unreadable file fails
  // the test and gives an empty list.
  testing::ZipEntries entries(const std::filesystem::path& path) {
    auto bytes = base::read_file(path);
    EXPECT_TRUE(bytes.has_value());
    return bytes ? testing::read_zip(*bytes) : testing::ZipEntries{};
  }

  // Text of st-2's snapshot, empty until seed() has run.
  std::string snapshot_;
};

TEST_F(AuditPackTest, EntriesComeInTheirOrderWithUniqueNames) {
  seed();
  const std::filesystem::path path = pack();
  // The pack's own name has the statement number and the cleaned account name but no version,
  // unlike the PDF inside it.
  EXPECT_EQ(path.filename(), "Audit pack 2025-06-001 Ana-Lune.zip");
  const testing::ZipEntries zip = entries(path);
  // The order is the one in which entries are written, not that of the folder numbers: "6
  // corrections" comes before "5 history". The PDF of version 2 has " v2" in its name, while that
  // of version 1 has no version mark.
  const std::vector<std::string> expected{
      "1 statement/2025-06-001 v2 Ana-Lune.pdf",
      "1 statement/snapshot.json",
      "1 statement/statement.json",
      "1 statement/replaced/2025-06-001 Ana-Lune.pdf",
      "1 statement/replaced/snapshot v1.json",
      "1 statement/correction.json",
      "2 report rows/Azur 2025-T1.csv",
      "2 report rows/Azur 2025-T1 (original).csv",
      "2 report rows/Azur 2025-T1 (2).csv",
      "2 report rows/document.csv",
      "3 contract/terms.json",
      "3 contract/contrat.pdf",
      "3 contract/sentences 1.txt",
      "4 costs/receipt facture.pdf",
      "4 costs/receipt facture (2).pdf",
      "4 costs/costs.json",
      "6 corrections/cor-1.json",
      "6 corrections/cor-1 recomputed.json",
      "5 history/account.csv",
      "5 history/statement.csv",
  };
  // Comparing whole lists also proves absence: an entry for r-gone or a second one for cor-1 would
  // fail here.
  EXPECT_EQ(zip.names, expected);

  EXPECT_EQ(*zip.content("1 statement/2025-06-001 v2 Ana-Lune.pdf"), "%PDF second");
  EXPECT_EQ(*zip.content("1 statement/snapshot.json"), snapshot_);
  EXPECT_EQ(*zip.content("1 statement/replaced/snapshot v1.json"), "{\"first\":true}");
  EXPECT_EQ(*zip.content("2 report rows/Azur 2025-T1 (original).csv"), "the file as received");
  // Rows 3 to 5 and 9 only, each with how it was tied to the account.
  const std::string& rows = *zip.content("2 report rows/Azur 2025-T1.csv");
  // Row 3 is in neither by_person nor albums and falls back to "codes"; row 4 is in by_person. Row
  // 5 is in both by_person and a split album, and the album wins as "album_share". Row 9 is in an
  // album without a split, hence "album".
  EXPECT_TRUE(rows.ends_with(",tied_by\n"
                             "3,2025-03,,,,,,,Home,Streaming,Subscription,1,0.50,EUR,codes\n"
                             "4,2025-03,,,,,,,Home,Streaming,Subscription,1,0.50,EUR,person\n"
                             "5,2025-03,,,,,,,Home,Streaming,Subscription,1,0.50,EUR,album_share\n"
                             "9,2025-03,,,,,,,Home,Streaming,Subscription,1,0.50,EUR,album\n"))
      << rows;
  EXPECT_EQ(*zip.content("3 contract/terms.json"), R"([{"terms":{"account":"acc-1","rate":"0.15"},"version":"dv-1"}])");
  // Only the advance has a quote beside its value; the party's name is plain text and yields no
  // sentence.
  EXPECT_EQ(*zip.content("3 contract/sentences 1.txt"), "advance: 5000\n    \u201C5000 euros\u201D\n\n");
  EXPECT_EQ(*zip.content("4 costs/receipt facture (2).pdf"), "invoice of le-2");
  // "what" is null because neither cost has a "described" event; the receipt event does not supply
  // one.
  EXPECT_EQ(*zip.content("4 costs/costs.json"),
            R"([{"entry":{"amount":"12.00","kind":"cost","target":{"account":"acc-1"}},"id":"le-1","what":null},)"
            R"({"entry":{"amount":"12.00","kind":"cost","target":{"account":"acc-1"}},"id":"le-2","what":null}])");
  // Just the account's own part of the outcome, without acc-9 or the list around it.
  EXPECT_EQ(*zip.content("6 corrections/cor-1 recomputed.json"), R"({"account":"acc-1","earned":"5"})");
  EXPECT_TRUE(zip.content("1 statement/correction.json")->find("late report") != std::string::npos);
  EXPECT_TRUE(zip.content("5 history/statement.csv")->starts_with("at,device,actor,act,rows\n"));
}

TEST_F(AuditPackTest, ACorrectionsOutcomeInSeveralBlobsIsReadInOrder) {
  seed(/*outcome_in_pieces=*/true);
  const testing::ZipEntries zip = entries(pack());
  // Checked before the dereference below, since content() returns null for a name the archive
  // lacks.
  ASSERT_NE(zip.content("6 corrections/cor-1 recomputed.json"), nullptr);
  EXPECT_EQ(*zip.content("6 corrections/cor-1 recomputed.json"), R"({"account":"acc-1","earned":"5"})");
}

// A profit-split statement's costs were taken off its pot before the share: they are the costs
// deducted on it. An entry booked after the period was not deducted on it, whatever its target.
TEST_F(AuditPackTest, TheCostsAreThoseDeductedOnTheStatement) {
  put("account", "acc-g", "identity", {{"name", "Gary Caos"}});
  // The profit share is the only link from this statement to pot-1. The pot's costs are found
  // through the snapshot, not through the account.
  const json snapshot{{"statement", {{"profit_shares", {{{"pot", "pot-1"}, {"share", "0.5"}, {"amount", "346.48"}}}}}}};
  put_frozen("statement", "st-g", "statement",
             {{"account", "acc-g"}, {"number", "3"}, {"period", period_json()},
              {"snapshot_blob", put_bytes(snapshot.dump())}});
  // The entries differ only in target and month, so one that is kept or dropped can be so for no
  // other reason.
  const auto entry = [](json target, int month) {
    return json{{"target", std::move(target)}, {"kind", "cost"}, {"amount", "150.00"},
                {"booked", {{"year", 2025}, {"month", month}}}, {"recoupable", "1"}};
  };
  put("ledger_entry", "le-1", "entry", entry({{"pot", "pot-1"}}, 3));
  commit({store::RowChange::event("lifecycle_event", "ledger_entry:le-1", "described",
                                  json{{"what", "Clip"}, {"dated", "2025-03"}})});
  put("ledger_entry", "le-2", "entry", entry({{"pot", "pot-1"}}, 9));      // after the period
  put("ledger_entry", "le-3", "entry", entry({{"pot", "pot-2"}}, 3));      // another pot
  put("ledger_entry", "le-4", "entry", entry({{"account", "acc-g"}}, 6));  // the account's own
  put("ledger_entry", "le-5", "entry", entry({{"account", "acc-g"}}, 7));  // after the period
  const testing::ZipEntries zip = entries(pack("st-g"));
  const json costs = json::parse(*zip.content("4 costs/costs.json"));
  std::vector<std::string> ids;
  for (const json& cost : costs) ids.push_back(cost.at("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"le-1", "le-4"}));
  // The stored entry is passed on unchanged beside the values worked out from it, which are
  // checked next.
  EXPECT_EQ(costs[0].at("entry"), entry({{"pot", "pot-1"}}, 3));
  // What a reader checks each one by: its month, amount, recoupable share and the part to recoup,
  // and whether it was booked within the period (le-1 in March, le-4 in June of January to June).
  for (const json& cost : costs) {
    EXPECT_EQ(cost.at("amount"), "150.00");
    // The share stored as "1" is written with four decimals. The whole 150.00 is recoupable, so
    // the part to recoup is 150.00 too.
    EXPECT_EQ(cost.at("recoupable"), "1.0000");
    EXPECT_EQ(cost.at("booked"), "150.00");
    EXPECT_EQ(cost.at("in_period"), true);
  }
  // The text comes from le-1's "described" event; le-4 has none and gets null, not an empty
  // string.
  EXPECT_EQ(costs[0].at("what"), "Clip");
  EXPECT_EQ(costs[1].at("what"), nullptr);
  EXPECT_EQ(costs[0].at("month"), "2025-03");
  EXPECT_EQ(costs[1].at("month"), "2025-06");
}

TEST_F(AuditPackTest, AReportNameKeepsItsOwnExtensionOnce) {
  put("account", "acc-1", "identity", {{"name", "Ana"}});
  // The report's name as stored, then the entry expected for its selected rows and the one for its
  // received file.
  struct Case {
    std::string name;
    std::string rows;
    std::string original;
  };
  // The rows are CSV whatever was received: a ".csv" ending in either case is written once, in
  // lower case, and another ending stays with ".csv" after it. The original keeps its ending as
  // spelled, or gets ".bin" if it has none. The name ".csv" starts with its only point, so it
  // counts as having no extension.
  const std::vector<Case> cases{
      {"ventes.csv", "ventes.csv", "ventes (original).csv"},
      {"VENTES.CSV", "VENTES.csv", "VENTES (original).CSV"},
      {"ventes.xlsx", "ventes.xlsx.csv", "ventes (original).xlsx"},
      {"ventes", "ventes.csv", "ventes (original).bin"},
      {".csv", ".csv.csv", ".csv (original).bin"},
  };
  json provenance = json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "r" + std::to_string(i);
    // Each file holds its own report id, so an original filed under another report's name would be
    // caught.
    put_report(id, cases[i].name, json::array({line_json(1)}), std::string("file ") + id);
    provenance.push_back(json{{"report", id}, {"rows", {{1, 1}}}});
  }
  const std::string snapshot = json{{"statement", {{"provenance", provenance}}}}.dump();
  put_frozen("statement", "st-1", "statement",
             {{"account", "acc-1"}, {"number", "7"}, {"snapshot_blob", put_bytes(snapshot)}});
  const testing::ZipEntries zip = entries(pack("st-1"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_NE(zip.content("2 report rows/" + cases[i].rows), nullptr);
    const std::string* original = zip.content("2 report rows/" + cases[i].original);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(*original, "file r" + std::to_string(i));
  }
}

TEST_F(AuditPackTest, ArchiveEntriesAreDeflatedDatedAndPlainFiles) {
  TALLYHAND_REQUIRE_TOOL(statement::testing::have_program("zipinfo"),
                         "zipinfo is not installed (scripts/setup installs it)");
  seed();
  const auto listing = statement::testing::run_program({"zipinfo", "-l", pack().string()});
  ASSERT_EQ(listing.status, 0) << listing.output;
  std::size_t lines = 0;
  // Walks the listing line by line. On a last line without a newline, find gives npos: substr then
  // stops at the end of the text and start is set to the size, which ends the loop.
  for (std::size_t start = 0; start < listing.output.size();) {
    const auto end = listing.output.find('\n', start);
    const std::string line = listing.output.substr(start, end - start);
    start = end == std::string::npos ? listing.output.size() : end + 1;
    // zipinfo also prints a header and a totals line; the lines of plain files start with "-".
    if (!line.starts_with("-")) continue;
    ++lines;
    EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
    EXPECT_NE(line.find(" unx "), std::string::npos) << line;
    // "defN" is normal deflate. The first of January 1980 is the earliest date a zip entry's time
    // field can hold, so the time of packing does not show in the archive.
    EXPECT_NE(line.find(" defN 80-Jan-01 00:00 "), std::string::npos) << line;
  }
  // The same twenty entries as the ordered list in the first test; without this count, a listing
  // with no matching lines would pass.
  EXPECT_EQ(lines, 20u);
}

TEST_F(AuditPackTest, AStatementWithoutSnapshotStillHasItsFixedEntries) {
  // No PDF, snapshot, period or version, a number that is not text, and an account with no row of
  // its own.
  put_frozen("statement", "st-bare", "statement", {{"account", "acc-x"}, {"number", 12}});
  const testing::ZipEntries zip = entries(pack("st-bare"));
  // The statement, terms, costs and both histories are written even when there is nothing to put
  // in them; terms.json is then an empty array.
  const std::vector<std::string> expected{"1 statement/statement.json", "3 contract/terms.json", "4 costs/costs.json",
                                          "5 history/account.csv", "5 history/statement.csv"};
  EXPECT_EQ(zip.names, expected);
  EXPECT_EQ(*zip.content("3 contract/terms.json"), "[]");
  // A number that is no text gives the statement id; the account without a row its id.
  EXPECT_TRUE(std::filesystem::exists(dir() / "out" / "packs" / "Audit pack st-bare acc-x.zip"));
}

TEST_F(AuditPackTest, AMissingStatementWritesNothingAndASecondPackReplacesTheFirst) {
  // A statement that does not exist is not an error: the call succeeds with no value, and the
  // target folder is not even created.
  auto missing = write_audit_pack(db(), blobs(), "st-none", dir() / "nothing");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(std::filesystem::exists(dir() / "nothing"));

  seed();
  const std::filesystem::path first = pack();
  // Changes the account but not its name, so the second pack has the same path and must replace
  // the first.
  put("account", "acc-1", "identity", {{"name", "Ana/Lune"}, {"note", "changed"}});
  const std::filesystem::path second = pack();
  EXPECT_EQ(first, second);
  EXPECT_EQ(entries(second).names.size(), 20u);
}

TEST_F(AuditPackTest, AMissingBlobEndsThePackWithoutAFile) {
  // Sixty-four characters, the form of a blob id, but nothing is stored under it. The statement
  // row exists, so this is an error, unlike the missing statement above, and no folder is left
  // behind.
  put_frozen("statement", "st-lost", "statement", {{"account", "acc-1"}, {"snapshot_blob", std::string(64, 'b')}});
  auto written = write_audit_pack(db(), blobs(), "st-lost", dir() / "lost");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "the blob is not in this store");
  EXPECT_FALSE(std::filesystem::exists(dir() / "lost"));

  // A folder that cannot be made is the store's file error.
  put_frozen("statement", "st-ok", "statement", {{"account", "acc-1"}});
  // A plain file stands where the pack's parent folder would have to be, so the folder cannot be
  // created.
  ASSERT_TRUE(base::write_file_atomically(dir() / "plain", std::string_view("x")).has_value());
  auto blocked = write_audit_pack(db(), blobs(), "st-ok", dir() / "plain" / "packs");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().message().starts_with("file error: ")) << blocked.error().message();
}

}  // namespace
}  // namespace tallyhand::imports
