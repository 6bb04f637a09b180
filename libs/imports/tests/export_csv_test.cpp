// The CSV files, file names and paths that both exports write.
#include "imports/export_csv.hpp"

#include <gtest/gtest.h>

#include "libs/imports/tests/exports_test_support.hpp"
#include "lines/lines_blob.hpp"

namespace tallyhand::imports {
namespace {

using testing::ExportsTest;
using testing::line_json;
using nlohmann::json;

// Checks the pieces the exports share: CSV quoting, file name cleaning, the columns of report
// lines, the files of one report and the history listing. The first tests work on plain values,
// with lines_of turning JSON into the line list the product reads. The later ones commit rows and
// blobs through ExportsTest and read them back, telling apart three outcomes: an error, success
// without a value, and a result.
lines::LineList lines_of(const json& array) {
  auto read = lines::read_line(array.dump());
  EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message());
  return read ? std::move(*read) : lines::LineList{};
}

TEST(CsvWriter, QuotesOnlyWhatTheDialectSays) {
  // Only a comma, a quotation mark, a line feed or a carriage return brings quotes; a leading
  // space or a backslash does not.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "plain"},
      {" leading space", " leading space"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"", ""},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [field, written] : cases) {
    CsvWriter csv;
    // The second field shows that the separator stays outside the quotes and that an empty first
    // field is written as nothing.
    csv.record({field, "x"});
    EXPECT_EQ(csv.text(), written + ",x\n") << field;
  }
}

TEST(FileNames, CleaningReplacesTheNineCharactersAndNul) {
  // Each character is replaced by one hyphen, so the length stays the same. Tabs and trailing
  // spaces are kept. The length 8 is passed because a plain literal would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"A/B: C?", "A-B- C-"},
      {"a\\b*c\"d<e>f|g", "a-b-c-d-e-f-g"},
      {"Léa\tMartin ", "Léa\tMartin "},
      {std::string("nul\0byte", 8), "nul-byte"},
      {"", ""},
  };
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_file_name(name), cleaned) << name;
}

TEST(FileNames, ExtensionIsTheTextAfterTheLastPointOfTheLastComponent) {
  // "ends." has an empty extension, which is not the same as none. A leading point does not start
  // one, a point in a folder name does not count, and bytes that are not UTF-8 give none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"sales.xlsx", "xlsx"},   {"a.tar.gz", "gz"},    {"statement.PDF", "PDF"}, {"ends.", ""},
      {"report", std::nullopt}, {".hidden", std::nullopt}, {"dir.x/file", std::nullopt},
      {"bad.\xff", std::nullopt},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(file_extension(name), extension) << name;
  EXPECT_EQ(extension_or_bin("report"), "bin");
  EXPECT_EQ(join_path("/x/Desktop", "a.csv").string(), "/x/Desktop/a.csv");
  EXPECT_EQ(join_path("/x/Desktop/", "a.csv").string(), "/x/Desktop/a.csv");
}

TEST(LinesCsv, WritesFourteenColumnsAndTiesOnlyWhenAMapIsGiven) {
  // Row 4 has an empty "store" beside its "store_raw"; the empty one wins and the column stays
  // blank. Its year 987 checks the padding to four digits.
  const lines::LineList lines = lines_of(json::array({
      line_json(3, {{"store_raw", "Shop A"}, {"isrc", "FRZ032600001"}, {"track_title", "Nuit, \"Blanche\""},
                    {"country", "FR"}, {"quantity", "-1.500"}, {"net", "-0.690"}}),
      line_json(4, {{"store_raw", "Shop B"}, {"store", ""}, {"track_title", " Aube"}, {"territory", "export"},
                    {"channel", "download"}, {"usage", "ad_supported"}, {"sale_month", {{"year", 987}, {"month", 4}}}}),
      line_json(9, {{"usage", "ugc"}, {"channel", "sync"}}),
  }));
  // Without a selection all lines are written, and without a tie map there is no tied_by column.
  // Amounts keep the digits they came with, such as "-1.500".
  EXPECT_EQ(write_lines_csv(lines, nullptr, nullptr),
            "row,sale_month,isrc,track,artist,release,store,country,territory,channel,usage,quantity,net,currency\n"
            "3,2025-03,FRZ032600001,\"Nuit, \"\"Blanche\"\"\",,,Shop A,FR,Home,Streaming,Subscription,-1.500,-0.690,EUR\n"
            "4,0987-04,, Aube,,,,,Export,Download,AdSupported,1,0.50,EUR\n"
            "9,2025-03,,,,,,,Home,Sync,Ugc,1,0.50,EUR\n");

  // Row 12 is selected but does not exist, and adds nothing. Row 9 is not in the tie map and falls
  // back to "codes".
  const std::set<std::uint32_t> selection{3, 9, 12};
  const TieMap ties{{3, "person"}};
  EXPECT_EQ(write_lines_csv(lines, &selection, &ties),
            "row,sale_month,isrc,track,artist,release,store,country,territory,channel,usage,quantity,net,currency,tied_by\n"
            "3,2025-03,FRZ032600001,\"Nuit, \"\"Blanche\"\"\",,,Shop A,FR,Home,Streaming,Subscription,-1.500,-0.690,EUR,person\n"
            "9,2025-03,,,,,,,Home,Sync,Ugc,1,0.50,EUR,codes\n");
  // An empty selection is not a missing one: it selects no rows, so the only newline is the one
  // ending the header.
  const std::set<std::uint32_t> none;
  EXPECT_EQ(write_lines_csv(lines, &none, nullptr).find('\n') + 1, write_lines_csv(lines, &none, nullptr).size());
}

TEST_F(ExportsTest, ReportExportPassesOverUnusableRowsAndReadsWhatItCan) {
  const json lines = json::array({line_json(1)});
  put_report("r-file", std::string("Acme Digital"), lines, std::string("a,b\n"));
  put_report("r-bare", std::nullopt, lines);
  // A lines blob that holds no lines.
  put_frozen("report", "r-odd", "import", {{"lines_blob", put_bytes("{\"not\":\"lines\"}")}, {"name", "Odd"}});
  // The same blob id in capitals.
  std::string upper = put_bytes(lines.dump());
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  put_frozen("report", "r-upper", "import", {{"lines_blob", upper}});

  // Expects the call itself to succeed, so an empty result here means a report passed over and not
  // a failed read.
  const auto exported = [&](std::string_view id) {
    auto read = report_export_files(db(), blobs(), id);
    EXPECT_TRUE(read.has_value()) << id;
    return read ? std::move(*read) : std::nullopt;
  };
  const auto with_file = exported("r-file");
  ASSERT_TRUE(with_file.has_value());
  EXPECT_EQ(with_file->name, "Acme Digital");
  EXPECT_EQ(with_file->file_name, "Acme Digital");
  EXPECT_EQ(with_file->lines.size(), 1u);
  ASSERT_TRUE(with_file->file.has_value());
  EXPECT_EQ(testing::text_of(*with_file->file), "a,b\n");

  const auto bare = exported("r-bare");
  ASSERT_TRUE(bare.has_value());
  // Without a name the report is shown by its id, but its file is called "report".
  EXPECT_EQ(bare->name, "r-bare");
  EXPECT_EQ(bare->file_name, "report");
  EXPECT_FALSE(bare->file.has_value());

  const auto odd = exported("r-odd");
  ASSERT_TRUE(odd.has_value());
  // A blob that is there but holds no lines gives an empty list, and the report is still exported.
  EXPECT_TRUE(odd->lines.empty());

  // A blob id in capitals is not taken for its lower-case form; the report is passed over just
  // like one that does not exist.
  for (const std::string_view id : {"r-upper", "r-missing"}) EXPECT_FALSE(exported(id).has_value()) << id;

  // A lines blob named but missing from the store is the store's error.
  put_frozen("report", "r-lost", "import", {{"lines_blob", std::string(64, 'a')}});
  EXPECT_FALSE(report_export_files(db(), blobs(), "r-lost").has_value());
}

TEST_F(ExportsTest, HistoryCsvListsEveryRowAnOperationTouchedNewestFirst) {
  // Two rows in one commit are one operation, so they share one record with the rows separated by
  // a space.
  commit({store::RowChange::put("report", "r1", {{"import", json{{"name", "A"}}}}),
          store::RowChange::put("track", "t1", {{"identity", json{{"title", "T"}}}})});
  put("track", "t2", "identity", {{"title", "U"}});
  auto all = write_history_csv(db(), std::nullopt);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->operations, 2u);
  const std::string& text = all->text;
  ASSERT_TRUE(text.starts_with("at,device,actor,act,rows\n"));
  const auto second = text.find("track:t2");
  const auto first = text.find("report:r1 track:t1");
  ASSERT_NE(first, std::string::npos);
  // The later operation stands earlier in the text.
  EXPECT_LT(second, first);
  // The device is its sixteen-byte id in hexadecimal. The search starts at the comma after the
  // time, which is left unchecked.
  EXPECT_NE(text.find(",03030303030303030303030303030303,tester,test.change,track:t2\n"), std::string::npos) << text;

  // Narrows the listing to operations that touched this row. A row nobody touched gives the header
  // alone, not an error.
  auto one = write_history_csv(db(), store::RowRef{"track", "t1"});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->operations, 1u);
  auto none = write_history_csv(db(), store::RowRef{"account", "a-none"});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->text, "at,device,actor,act,rows\n");
}

}  // namespace
}  // namespace tallyhand::imports
