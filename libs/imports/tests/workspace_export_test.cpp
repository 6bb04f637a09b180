// The whole-workspace export, written from a real workspace.
#include "imports/workspace_export.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "imports/audit_pack.hpp"
#include "libs/imports/tests/exports_test_support.hpp"
#include "store/registry.hpp"
#include "store/unicode.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;
using testing::line_json;

class WorkspaceExportTest : public testing::ExportsTest {
 protected:
  ExportCounts export_all() {
    auto counts = export_workspace(db(), blobs(), dir() / "Desktop", 2026, 3, 5);
    EXPECT_TRUE(counts.has_value()) << (counts ? "" : counts.error().message());
    return counts ? std::move(*counts) : ExportCounts{};
  }

  std::string file(const std::filesystem::path& path) {
    auto bytes = base::read_file(path);
    EXPECT_TRUE(bytes.has_value()) << path;
    return bytes ? testing::text_of(*bytes) : std::string();
  }

  std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(WorkspaceExportTest, AnEmptyWorkspaceGivesOneHeaderOnlyFilePerTable) {
  const ExportCounts counts = export_all();
  EXPECT_EQ(counts.folder, dir() / "Desktop" / "Tallyhand export 2026-03-05");
  EXPECT_EQ(counts.tables, 31u);
  EXPECT_EQ(counts.statements, 0u);
  EXPECT_EQ(counts.reports, 0u);
  EXPECT_EQ(counts.documents, 0u);
  EXPECT_EQ(counts.history, 0u);
  std::size_t files = 0;
  for (const store::TableSpec& table : store::table_registry()) {
    const auto path = counts.folder / "tables" / (std::string(table.name) + ".csv");
    if (table.kind == store::TableKind::events) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    EXPECT_EQ(file(path), "row,group,frozen,deleted,columns\n") << table.name;
    ++files;
  }
  EXPECT_EQ(files, 31u);
  for (const char* folder : {"statements", "reports", "documents"}) EXPECT_TRUE(names_in(counts.folder / folder).empty());
  EXPECT_EQ(file(counts.folder / "history.csv"), "at,device,actor,act,rows\n");
}

TEST_F(WorkspaceExportTest, TablesHoldEveryGroupOfTheLiveRows) {
  commit({store::RowChange::put("release", "ar-1", {{"identity", json{{"name", "Zoé, \"Z\""}}},
                                                    {"codes", json{{"upc", "z@x"}}},
                                                    {"dates", json{{"b", 1}, {"a", 2}}}})});
  put("release", "ar-2", "identity", {{"name", "Gone"}});
  commit({store::RowChange::remove("release", "ar-2")});
  put_frozen("statement", "st-imported", "statement", {{"imported", true}, {"account", "a"}});
  commit({store::RowChange::put("portal", "p-1", {{"identity", json{{"name", "P"}}},
                                                  {"status", json{{"on", true}}},
                                                  {"keys", json{{"secret", "never"}}}})});
  const ExportCounts counts = export_all();
  EXPECT_EQ(file(counts.folder / "tables" / "release.csv"),
            "row,group,frozen,deleted,columns\n"
            "ar-1,codes,no,no,\"{\"\"upc\"\":\"\"z@x\"\"}\"\n"
            "ar-1,dates,no,no,\"{\"\"a\"\":2,\"\"b\"\":1}\"\n"
            "ar-1,identity,no,no,\"{\"\"name\"\":\"\"Zoé, \\\"\"Z\\\"\"\"\"}\"\n");
  EXPECT_EQ(file(counts.folder / "tables" / "statement.csv"),
            "row,group,frozen,deleted,columns\n"
            "st-imported,statement,yes,no,\"{\"\"account\"\":\"\"a\"\",\"\"imported\"\":true}\"\n");
  const std::string portal = file(counts.folder / "tables" / "portal.csv");
  EXPECT_NE(portal.find("p-1,identity,"), std::string::npos);
  EXPECT_NE(portal.find("p-1,status,"), std::string::npos);
  EXPECT_EQ(portal.find("never"), std::string::npos);
  // The imported past statement has no PDF.
  EXPECT_EQ(counts.statements, 0u);
  EXPECT_EQ(counts.history, 6u);
}

TEST_F(WorkspaceExportTest, FilesOfEveryKindGetNamesThatNeverCollide) {
  put("account", "acc-1", "identity", {{"name", "Ana: Lune"}});
  put_frozen("statement", "st-1", "statement",
             {{"account", "acc-1"}, {"number", "2025-06-001"}, {"pdf_blob", put_bytes("%PDF one")}});
  put_frozen("statement", "st-2", "statement", {{"account", "acc-1"}, {"number", "2025-06-001"}, {"pdf_blob", put_bytes("%PDF two")}});
  put_frozen("statement", "st-3", "statement", {{"account", "acc-1"}, {"pdf_blob", "NOT A BLOB"}});
  // Left by a run whose freeze failed: never issued, never exported.
  put("statement", "st-4", "statement", {{"account", "acc-1"}, {"number", "2025-06-002"}, {"pdf_blob", put_bytes("%PDF 4")}});
  // Two reports with the same name and the same first 8 id characters, one of them received as a
  // CSV (whose name would be the same as its lines' file), and one received without an extension.
  put_report("01234567-a", std::string("Acme Digital.csv"), json::array({line_json(1)}), std::string("one,file\n"));
  put_report("01234567-b", std::string("Acme Digital.csv"), json::array({line_json(2)}));
  put_report("r-noext", std::string("Azur"), json::array({line_json(1)}), std::string("raw"));
  put_frozen("report", "r-unusable", "import", {{"name", "No lines"}});
  keep_attachment("abcdef0123", "contrat.pdf", "contract", 1);
  keep_attachment("abcdef0123", "contrat.pdf", "contract", 2);
  keep_attachment("abcdef01ff", "contrat.pdf", "other contract", 3);
  keep_attachment("ffffffff00", std::string_view("a/b\x01.txt. "), "odd name", 4);

  const ExportCounts counts = export_all();
  EXPECT_EQ(counts.statements, 2u);
  EXPECT_EQ(names_in(counts.folder / "statements"),
            (std::vector<std::string>{"2025-06-001 Ana- Lune (2).pdf", "2025-06-001 Ana- Lune.pdf"}));
  EXPECT_EQ(file(counts.folder / "statements" / "2025-06-001 Ana- Lune (2).pdf"), "%PDF two");

  EXPECT_EQ(counts.reports, 3u);
  EXPECT_EQ(names_in(counts.folder / "reports"),
            (std::vector<std::string>{"Acme Digital.csv (01234567) (2).csv", "Acme Digital.csv (01234567).csv",
                                      "Acme Digital.csv (01234567-b).csv", "Azur (r-noext).bin", "Azur (r-noext).csv"}));
  EXPECT_EQ(file(counts.folder / "reports" / "Acme Digital.csv (01234567) (2).csv"), "one,file\n");
  EXPECT_TRUE(file(counts.folder / "reports" / "Acme Digital.csv (01234567-b).csv").find("\n2,") != std::string::npos);

  EXPECT_EQ(counts.documents, 3u);
  EXPECT_EQ(names_in(counts.folder / "documents"),
            (std::vector<std::string>{"abcdef01 contrat.pdf", "abcdef01ff contrat.pdf", "ffffffff a-b-.txt"}));
}

TEST_F(WorkspaceExportTest, NamesNeverHoldANulByte) {
  const std::string nul("A\0B", 3);
  put("account", "acc-1", "identity", {{"name", nul}});
  put_frozen("statement", "st-1", "statement", {{"account", "acc-1"}, {"number", "7"}, {"pdf_blob", put_bytes("%PDF")}});
  put_report("r-1", nul, json::array({line_json(1)}), std::string("x"));
  keep_attachment("0123456789", std::string_view(nul), "doc");
  const ExportCounts counts = export_all();
  EXPECT_EQ(names_in(counts.folder / "statements"), std::vector<std::string>{"7 A-B.pdf"});
  EXPECT_EQ(names_in(counts.folder / "reports"), (std::vector<std::string>{"A-B (r-1).bin", "A-B (r-1).csv"}));
  EXPECT_EQ(names_in(counts.folder / "documents"), std::vector<std::string>{"01234567 A-B"});

  auto pack = write_audit_pack(db(), blobs(), "st-1", dir() / "packs");
  ASSERT_TRUE(pack.has_value() && pack->has_value());
  EXPECT_EQ((*pack)->filename(), "Audit pack 7 A-B.zip");
  auto bytes = base::read_file(**pack);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(testing::read_zip(*bytes).names.front(), "1 statement/7 A-B.pdf");
}

TEST_F(WorkspaceExportTest, ASecondExportOfTheDayWritesOverTheFirst) {
  put("track", "t-1", "identity", {{"title", "A"}});
  const ExportCounts first = export_all();
  put("track", "t-2", "identity", {{"title", "B"}});
  const ExportCounts second = export_all();
  EXPECT_EQ(first.folder, second.folder);
  EXPECT_EQ(second.history, 2u);
  EXPECT_NE(file(second.folder / "tables" / "track.csv").find("t-2,identity"), std::string::npos);

  // A folder that cannot be made ends the export with the file error.
  ASSERT_TRUE(base::write_file_atomically(dir() / "blocked", std::string_view("x")).has_value());
  auto blocked = export_workspace(db(), blobs(), dir() / "blocked", 2026, 3, 5);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), store::StoreError::Kind::file);
}

// `count` times "é", two bytes each.
std::string e_times(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\u00e9";
  return text;
}

TEST_F(WorkspaceExportTest, LongNamesAreCutToFitKeepingTheirIdAndExtension) {
  // A legal 250-byte name; cutting it at an odd byte would split a character.
  const std::string long_name = e_times(125);
  put("account", "acc-1", "identity", {{"name", long_name}});
  put_frozen("statement", "st-1", "statement", {{"account", "acc-1"}, {"number", "7"}, {"pdf_blob", put_bytes("%PDF")}});
  put_frozen("statement", "st-2", "statement", {{"account", "acc-1"}, {"number", "7"}, {"pdf_blob", put_bytes("%PDF 2")}});
  put_report("01234567-a", long_name + ".xlsx", json::array({line_json(1)}), std::string("one"));
  put_report("01234567-b", long_name + ".xlsx", json::array({line_json(2)}), std::string("two"));
  keep_attachment("abcdef0123", long_name, "doc");

  const ExportCounts counts = export_all();
  EXPECT_EQ(counts.statements, 2u);
  EXPECT_EQ(counts.reports, 2u);
  EXPECT_EQ(counts.documents, 1u);
  for (const std::string_view folder : {"statements", "reports", "documents"}) {
    for (const std::string& name : names_in(counts.folder / folder)) {
      EXPECT_LE(name.size(), 255u) << name;
      EXPECT_TRUE(store::is_utf8(name)) << name;
    }
  }
  std::vector<std::string> reports{e_times(120) + " (01234567).csv", e_times(119) + " (01234567).xlsx",
                                   e_times(119) + " (01234567-b).csv", e_times(118) + " (01234567-b).xlsx"};
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(names_in(counts.folder / "reports"), reports);
  EXPECT_EQ(file(counts.folder / "reports" / (e_times(118) + " (01234567-b).xlsx")), "two");
  std::vector<std::string> statements{"7 " + e_times(124) + ".pdf", "7 " + e_times(122) + " (2).pdf"};
  std::sort(statements.begin(), statements.end());
  EXPECT_EQ(names_in(counts.folder / "statements"), statements);
  EXPECT_EQ(names_in(counts.folder / "documents"), std::vector<std::string>{"abcdef01 " + e_times(123)});

  // The audit pack of that statement is written too, its names cut the same way.
  auto pack = write_audit_pack(db(), blobs(), "st-1", dir() / "packs");
  ASSERT_TRUE(pack.has_value()) << pack.error().message();
  ASSERT_TRUE(pack->has_value());
  EXPECT_EQ((*pack)->filename(), "Audit pack 7 " + e_times(119) + ".zip");
  auto bytes = base::read_file(**pack);
  ASSERT_TRUE(bytes.has_value());
  const testing::ZipEntries entries = testing::read_zip(*bytes);
  ASSERT_FALSE(entries.names.empty());
  EXPECT_EQ(entries.names.front(), "1 statement/7 " + e_times(124) + ".pdf");
}

TEST_F(WorkspaceExportTest, AnExportRemovesTheTemporariesThatAKilledOneLeft) {
  const std::filesystem::path folder = dir() / "Desktop" / "Tallyhand export 2026-03-05";
  const std::filesystem::path outside = dir() / "outside";
  std::filesystem::create_directories(folder / "tables");
  std::filesystem::create_directories(outside);
  const auto touch = [](const std::filesystem::path& path) {
    ASSERT_TRUE(base::write_file_atomically(path, std::string_view("left")).has_value()) << path;
  };
  // Left by a killed export: removed.
  touch(folder / ".history.csv.tmp-0123456789abcdef");
  touch(folder / "tables" / ".setting.csv.tmp-fedcba9876543210");
  // Not of that pattern, or not a regular file: kept.
  touch(folder / ".history.csv.tmp-0123456789ABCDEF");
  touch(folder / ".history.csv.tmp-0123");
  touch(folder / "history.csv.tmp-0123456789abcdef");
  touch(folder / "..tmp-0123456789abcdef");
  touch(outside / "target");
  touch(outside / ".x.tmp-0123456789abcdef");
  std::filesystem::create_symlink(outside / "target", folder / ".link.tmp-0123456789abcdef");
  std::filesystem::create_directory(folder / ".dir.tmp-0123456789abcdef");
  // A folder of the export that is a link is never entered.
  std::filesystem::create_directory_symlink(outside, folder / "documents");

  const ExportCounts counts = export_all();
  EXPECT_EQ(counts.folder, folder);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"..tmp-0123456789abcdef", ".dir.tmp-0123456789abcdef",
                                                        ".history.csv.tmp-0123", ".history.csv.tmp-0123456789ABCDEF",
                                                        ".link.tmp-0123456789abcdef", "documents", "history.csv",
                                                        "history.csv.tmp-0123456789abcdef", "reports", "statements",
                                                        "tables"}));
  EXPECT_EQ(names_in(folder / "tables").size(), 31u);
  EXPECT_TRUE(std::filesystem::exists(outside / ".x.tmp-0123456789abcdef"));
  EXPECT_EQ(file(outside / "target"), "left");
}

TEST_F(WorkspaceExportTest, AnExportLeavesTheTemporariesOfOneThatIsStillWriting) {
  const std::filesystem::path folder = dir() / "Desktop" / "Tallyhand export 2026-03-05";
  std::filesystem::create_directories(folder);
  {
    auto other = base::hold_folder_for_writing(folder);
    ASSERT_TRUE(other.has_value()) << other.error().message();
    // The other writer's file, half-written.
    ASSERT_TRUE(base::write_file_atomically(folder / ".history.csv.tmp-0123456789abcdef", std::string_view("live")));
    export_all();
    EXPECT_TRUE(std::filesystem::exists(folder / ".history.csv.tmp-0123456789abcdef"));
  }
  export_all();
  EXPECT_FALSE(std::filesystem::exists(folder / ".history.csv.tmp-0123456789abcdef"));

  // An export folder that is a link is refused.
  std::filesystem::create_directories(dir() / "elsewhere");
  std::filesystem::create_directories(dir() / "Linked");
  std::filesystem::create_directory_symlink(dir() / "elsewhere", dir() / "Linked" / "Tallyhand export 2026-03-05");
  auto linked = export_workspace(db(), blobs(), dir() / "Linked", 2026, 3, 5);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().kind(), store::StoreError::Kind::file);
}

}  // namespace
}  // namespace tallyhand::imports
