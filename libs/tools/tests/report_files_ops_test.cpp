// Report files as the page hands them to the report operations: files that are no table are
// refused in words that say what they are, or inspected as no table when they are a text;
// amounts of many places import whole, and the mapping editor's fixed currency reaches the
// preview and the taught import.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/tools/tests/tool_test_support.hpp"
#include "reports/builtin_template.hpp"
#include "store/blob.hpp"
#include "store/read.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ReportFilesOpsTest : public testing::ToolTest {
 protected:
  // Calls know the built-in formats, as the program's do.
  void SetUp() override {
    ToolTest::SetUp();
    know_builtin_formats();
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path file = path(name);
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

  static std::string fixture(const std::string& name) {
    return (fs::path(tallyhand::test::source_dir()) / "libs/tools/tests/fixtures" / name).string();
  }

  // A suggestion of the document pipeline naming the attachment `hash`, whose file is kept on
  // this computer under `name` as the mailbox worker keeps it.
  void suggest_file(const std::string& suggestion, const std::string& hash, const std::string& name,
                    const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
    auto blob = store::put_blob(ws().blobs, std::span(data, content.size()));
    ASSERT_TRUE(blob.has_value());
    auto insert = db().prepare(
        "INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) "
        "VALUES ('raw', 0, ?1, 'text/csv', ?2, ?3, ?4)");
    ASSERT_TRUE(insert.has_value());
    insert->bind_text(1, name);
    insert->bind_int(2, static_cast<std::int64_t>(content.size()));
    insert->bind_text(3, hash);
    insert->bind_text(4, *blob);
    ASSERT_TRUE(insert->run().has_value());
    const store::RowChange proposal = store::RowChange::put(
        "suggestion", suggestion, {{"proposal", json{{"kind", "import_report"}, {"document", hash}}}});
    auto committed = store::commit_changes(db(), workspace::device_identity(ws()), store::Stream::derived,
                                           store::OpAuthor{store::OpAuthor::Kind::pipeline, "1"}, "pipeline.suggest",
                                           tick(), std::span(&proposal, 1));
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }
};

// A PDF given as a report was once read as a text table of its lines, and the mapping editor
// then asked for the column of the amounts.
TEST_F(ReportFilesOpsTest, AFileThatIsNoTableIsRefusedAsWhatItIs) {
  const struct {
    std::string name;
    std::string bytes;
    std::string what;
  } cases[] = {
      {"statement.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n",
       "a PDF document"},
      {"cover.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16), "a PNG image"},
      {"report.csv.gz", std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10), "a gzip-compressed file"},
      {"~$report.xlsx", std::string("\x04") + "Mona" + std::string(49, ' ') + std::string("\x04\0M\0o\0n\0a\0", 10) +
                            std::string(100, ' '),
       "the lock file of a workbook open in Excel"},
  };
  for (const auto& c : cases) {
    const json at = {{"path", write(c.name, c.bytes)}};
    const std::string message = "report_unreadable: this is " + c.what + ", not a report table";
    for (const char* operation : {"reports.mapping", "reports.import"}) {
      json input = at;
      const bool import = std::string_view(operation) == "reports.import";
      if (import) input.update({{"id", "rep-1"}, {"name", c.name}});
      const auto answer = call(operation, input.dump(), import ? std::optional<std::string>("ana") : std::nullopt);
      ASSERT_FALSE(answer.has_value()) << operation << " " << c.name << ": " << answer->dump();
      EXPECT_EQ(tool_error_code(answer.error()), "report_unreadable") << operation << " " << c.name;
      EXPECT_EQ(answer.error().message(), message) << operation;
    }
  }
}

// A text that reads as rows of one cell (a letter, a drawing) opens, but is no table: the
// inspection says so, where it once counted its rows as a report to teach. A file of two
// columns is still one to teach.
TEST_F(ReportFilesOpsTest, TheInspectionSaysWhenAFileIsNoTable) {
  const struct {
    std::string name;
    std::string bytes;
    bool table;
  } cases[] = {
      {"letter.txt", "Dear label\nHere are the numbers you asked for\nBest wishes\n", false},
      {"drawing.txt", " ___  ___\n|\\  \\|\\  \\\n\t\t\t ___\n\t\t\t|\\__\\\n", false},
      {"two-columns.csv", "ISRC;Net\nFRX012600001;1,25\nFRX012600002;2,50\n", true},
  };
  for (const auto& c : cases) {
    const auto answer = call("reports.inspect", json{{"path", write(c.name, c.bytes)}}.dump());
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message();
    EXPECT_EQ((*answer)["recognised"], false) << c.name;
    EXPECT_EQ(answer->value("no_table", false), !c.table) << c.name << ": " << answer->dump();
  }
}

// A DDEX sales report that counts plays holds no amount: the inspection and the mapping editor
// say so, where they once offered to teach a table headed by its #HEAD record.
TEST_F(ReportFilesOpsTest, TheInspectionSaysWhenAFileHoldsNoMoney) {
  const std::string plays =
      "#HEAD\tMessageVersion\tProfile\tProfileVersion\tMessageId\tMessageCreatedDateTime\tUsageStartDate\t"
      "UsageEndDate\tSenderName\n"
      "HEAD\tdsrf/3.0\tBasicAudioProfile\t1.1\tM-2024-01\t2024-02-03T10:00:00Z\t2024-01-01\t2024-01-31\tA Service\n"
      "#SY01\tSummaryRecordId\tDistributionChannel\tCommercialModel\tUseType\tTerritory\tUsages\tUsers\n"
      "SY01\t1\tService\tSubscriptionModel\tOnDemandStream\tFR\t1624\t310\n"
      "#AS01\tBlockId\tResourceReference\tISRC\tTitle\tDisplayArtistName\tDuration\tResourceType\n"
      "AS01\t1\tR1\tFRZ032400001\tA Song\tAn Artist\tPT3M20S\tSoundRecording\n"
      "AS01\t2\tR2\tFRZ032400002\tAnother Song\tAn Artist\tPT2M58S\tSoundRecording\n"
      "#SU01\tBlockId\tSummaryRecordId\tUsages\tNumberOfStreams\n"
      "SU01\t1\t1\t812\t812\n"
      "SU01\t2\t1\t812\t812\n"
      "FOOT\t10\t4\n";
  const std::string at = write("DSR_plays.tsv", plays);
  const auto inspected = call("reports.inspect", json{{"path", at}}.dump());
  ASSERT_TRUE(inspected.has_value()) << inspected.error().message();
  EXPECT_EQ((*inspected)["recognised"], false);
  EXPECT_EQ(inspected->value("no_money", false), true) << inspected->dump();
  const auto sheet = call("reports.mapping", json{{"path", at}}.dump());
  ASSERT_TRUE(sheet.has_value()) << sheet.error().message();
  EXPECT_EQ((*sheet)["no_money"], true);

  const std::string money = write("two-columns.csv", "ISRC;Net\nFRX012600001;1,25\nFRX012600002;2,50\n");
  EXPECT_EQ(call("reports.inspect", json{{"path", money}}.dump())->value("no_money", false), false);
  EXPECT_EQ((*call("reports.mapping", json{{"path", money}}.dump()))["no_money"], false);
}

// A text of delimiters without a line end is refused by every reading at its first record, with
// the mapping editor's words: the inspection and the import once gathered its record up to 64 MiB.
TEST_F(ReportFilesOpsTest, AFileOfOneEnormousLineIsRefusedAtItsFirstRecord) {
  std::string line;
  for (int i = 0; i < 40'000; ++i) line += "12,";
  const std::string at = write("one-line.csv", line);
  // Each operation names the failure in its own code; the reading's words are the same.
  const auto words = [](const ToolError& error) {
    const std::string message = error.message();
    return message.substr(message.find(": ") + 2);
  };
  const auto sheet = call("reports.mapping", json{{"path", at}}.dump());
  ASSERT_FALSE(sheet.has_value());
  const std::string refusal = "the report is too large to read safely: row 1 holds more than 16384 cells";
  EXPECT_EQ(words(sheet.error()), refusal);
  const auto inspected = call("reports.inspect", json{{"path", at}}.dump());
  ASSERT_FALSE(inspected.has_value()) << inspected->dump();
  EXPECT_EQ(words(inspected.error()), refusal);
  const auto imported = call("reports.import", json{{"id", "rep-1"}, {"name", "one-line.csv"}, {"path", at}}.dump(), "ana");
  ASSERT_FALSE(imported.has_value()) << imported->dump();
  EXPECT_EQ(words(imported.error()), refusal);
}

// A distributor that writes amounts with 27 places: every line is imported.
TEST_F(ReportFilesOpsTest, AmountsOf27PlacesImport) {
  std::string file = "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";
  for (int i = 0; i < 12; ++i) file += "2026-03;FR-Z03-26-00001;Spotify;FR;Stream;1;7,277035171090836330532140554;EUR\n";
  const std::string at = write("march.csv", file);
  const auto imported = call("reports.import", json{{"id", "rep-1"}, {"name", "march.csv"}, {"path", at}}.dump(), "ana");
  ASSERT_TRUE(imported.has_value()) << imported.error().message();
  EXPECT_EQ((*imported)["lines"], 12);
  const auto listed = call("reports.view", "null");
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_EQ((*listed)[0]["net"], 8732);  // 87.32442205309003596638568665 EUR
}

// The guide's own example: choices that name no currency column take the fixed currency, in the
// preview and in the taught import. A currency answer longer than a short string once left the
// reading with a view of a destroyed copy.
TEST_F(ReportFilesOpsTest, AFixedCurrencyReachesThePreviewAndTheTaughtImport) {
  const json choices = json::parse(R"({"distributor":"Disques Azur","header_row":0,
      "columns":{"isrc":1,"line_kind":4,"net":2,"sale_period":0,"sales_type":4},
      "date_format":"year_month","decimal":"comma","net_of_distributor_fee":true,
      "after_distributor_splits":false,"refunds":["Refund"]})");
  for (const std::string& currency : std::vector<std::string>{"EUR", "EUR" + std::string(40, ' ')}) {
    json chosen = choices;
    chosen["currency"] = currency;
    const auto preview =
        call("reports.mapping_preview", json{{"path", fixture("azur_2026_04.csv")}, {"choices", chosen}}.dump());
    ASSERT_TRUE(preview.has_value()) << preview.error().message();
    ASSERT_EQ((*preview)["ok"], true) << preview->dump();
    EXPECT_EQ((*preview)["totals"][0]["currency"], "EUR") << preview->dump();
  }
  json chosen = choices;
  chosen["currency"] = "EUR" + std::string(40, ' ');
  const auto imported = call("reports.import_mapped",
                             json{{"id", "rep-1"}, {"name", "azur.csv"}, {"path", fixture("azur_2026_04.csv")},
                                  {"choices", chosen}}
                                 .dump(),
                             "ana");
  ASSERT_TRUE(imported.has_value()) << imported.error().message();
  const auto listed = call("reports.view", "null");
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_EQ((*listed)[0]["currency"], "EUR");
}

const json kAzurChoices = json::parse(R"({"distributor":"Disques Azur","header_row":0,"currency":"EUR",
    "columns":{"isrc":1,"line_kind":4,"net":2,"sale_period":0,"sales_type":4},
    "date_format":"year_month","decimal":"comma","net_of_distributor_fee":true,
    "after_distributor_splits":false,"refunds":["Refund"]})");

// The inbox hands an attachment to the import and teaching pages by its suggestion: every
// operation reads the file kept on this computer, a taught import of it takes the report id of
// the attachment and settles the suggestion with the report, and a suggestion without a kept
// file is not found.
TEST_F(ReportFilesOpsTest, ASuggestionsAttachmentIsTheSourceOfEveryReportOperation) {
  const std::string hash(64, 'c');
  suggest_file("sug-azur", hash, "azur-avril.csv", fixture("azur_2026_04.csv"));
  const json source = {{"suggestion", "sug-azur"}};

  const auto inspected = call("reports.inspect", source.dump());
  ASSERT_TRUE(inspected.has_value()) << inspected.error().message();
  EXPECT_EQ((*inspected)["file"], "azur-avril.csv");
  const auto sheet = call("reports.mapping", source.dump());
  ASSERT_TRUE(sheet.has_value()) << sheet.error().message();
  EXPECT_EQ((*sheet)["file"], "azur-avril.csv");
  const auto preview = call("reports.mapping_preview", json{{"suggestion", "sug-azur"}, {"choices", kAzurChoices}}.dump());
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ((*preview)["ok"], true) << preview->dump();

  // A given id is not used for a file reached through a suggestion.
  const auto imported = call("reports.import_mapped",
                             json{{"suggestion", "sug-azur"}, {"id", "rep-other"}, {"choices", kAzurChoices}}.dump(), "ana");
  ASSERT_TRUE(imported.has_value()) << imported.error().message();
  EXPECT_EQ((*imported)["report"], "report-" + hash.substr(0, 16));
  const auto row = store::read_row(db(), "suggestion", "sug-azur").value();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->groups.at("decision"), (json{{"status", "accepted"}, {"by", "ana"}}));
  const auto listed = call("reports.view", "null");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["name"], "azur-avril.csv");

  // Nothing kept for a hash, or no such suggestion: not found, for reading and for importing.
  const store::RowChange bare = store::RowChange::put(
      "suggestion", "sug-bare", {{"proposal", json{{"kind", "import_report"}, {"document", std::string(64, 'd')}}}});
  ASSERT_TRUE(store::commit_changes(db(), workspace::device_identity(ws()), store::Stream::derived,
                                    store::OpAuthor{store::OpAuthor::Kind::pipeline, "1"}, "pipeline.suggest", tick(),
                                    std::span(&bare, 1))
                  .has_value());
  for (const std::string id : {"sug-bare", "sug-none"}) {
    EXPECT_EQ(code("reports.inspect", json{{"suggestion", id}}.dump()), "not_found") << id;
    EXPECT_EQ(code("reports.mapping", json{{"suggestion", id}}.dump()), "not_found") << id;
    EXPECT_EQ(code("reports.mapping_preview", json{{"suggestion", id}, {"choices", kAzurChoices}}.dump()), "not_found")
        << id;
    EXPECT_EQ(code("reports.import_mapped", json{{"suggestion", id}, {"choices", kAzurChoices}}.dump(), "ana"),
              "not_found")
        << id;
  }
}

}  // namespace
}  // namespace tallyhand::tools
