#include "reports/workbook.hpp"

#include <algorithm>
#include <chrono>

#include <freexl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "reports/cell.hpp"
#include "reports/file.hpp"
#include "reports/sheet.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::reports {
namespace {

using testing::fixture;
using Rows = std::vector<std::vector<std::string>>;

ReportTable sheet_table(std::string name, Rows rows) {
  return ReportTable{std::move(rows), std::nullopt, std::move(name)};
}

std::vector<ReportTable> read_ok(std::string_view name) {
  auto tables = read_report_table(fixture(name));
  EXPECT_TRUE(tables.has_value()) << name << ": " << tables.error().message();
  return tables ? *tables : std::vector<ReportTable>{};
}

std::string read_error(const testing::Bytes& bytes, const ReadLimits& limits = {}) {
  auto tables = read_report_table(bytes, std::nullopt, true, limits);
  if (tables) return "(no error)";
  EXPECT_EQ(tables.error().kind(), ReportError::Kind::workbook_unreadable);
  return tables.error().text();
}

TEST(Xlsx, OpenpyxlWorkbookReadsExactly) {
  // Sales holds text with spaces and a no-break space, a blank text, a percentage, a number
  // with thousands separators, a date-time, a time of day, TRUE, #N/A and an accented text.
  // The hidden sheet is read; the empty sheet and the chart sheet give no table.
  EXPECT_EQ(read_ok("openpyxl_report.xlsx"),
            (std::vector<ReportTable>{
                sheet_table("Sales", {{"Total", "", ""},
                                      {"0.25", "1234.5", "3"},
                                      {"2024-01-31", "1899-12-31", "true"},
                                      {"", "", ""},
                                      {"", "", "Été à Paris"}}),
                // Values in C3 and D5 only: two empty rows, then three rows of four texts.
                sheet_table("Annex", {{}, {}, {"", "", "x", ""}, {"", "", "", ""},
                                      {"", "", "", "5"}}),
                sheet_table("2024", {{"only"}}),
            }));
}

TEST(Xlsx, WorkbookXmlOfOtherWriters) {
  // Namespace prefixes, rich text with a one-space run and phonetic runs, _xHHHH_ escapes,
  // inline strings, a formula's cached text, a boolean, an error, an ISO date, rows and cells
  // without references, a custom date format, a currency format, an elapsed-time format, a
  // formula without a cached value, exponents; a sheet whose part is missing is left out.
  ReportTable data = sheet_table("Data", {{"Plain & simple", "Hello World", "line\rbreak _x0041_", "東京", ""},
                                          {"inline", "Plain & simple!", "true", "", "2024-02-29T10:00:00"},
                                          {"", "", "", "", ""},
                                          {"2024-01-31", "1234.5", "1900-01-01", "0.3333333333333333", ""},
                                          {"", "1000000000000000000000", "-0.0000001", "", ""}});
  // The rows whose cells a formula computed, the one without a cached value included.
  data.formula_rows = {1, 3};
  EXPECT_EQ(read_ok("handmade_report.xlsx"), std::vector<ReportTable>{data});
}

TEST(Xlsx, Dates1904) {
  EXPECT_EQ(read_ok("openpyxl_1904.xlsx"),
            (std::vector<ReportTable>{sheet_table("Mac", {{"1970-01-01", "1904-03-01", "60"}})}));
}

TEST(Xlsx, DamagedSheetIsLeftOut) {
  const auto tables = read_report_table(testing::make_xlsx("<row><c><v>1</v></row>"));
  ASSERT_TRUE(tables.has_value());
  EXPECT_TRUE(tables->empty());
}

TEST(Xlsx, UnreadableWorkbookPart) {
  auto members = testing::xlsx_members("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  members[0].data = testing::bytes_of("<workbook");
  EXPECT_EQ(read_error(testing::make_zip(members)), "\"xl/workbook.xml\" is not valid XML");
}

TEST(Xls, XlwtWorkbookReadsExactlyInNameOrder) {
  EXPECT_EQ(read_ok("xlwt_report.xls"),
            (std::vector<ReportTable>{
                sheet_table("2024", {{"3"}}),
                sheet_table("Annex", {{}, {}, {"", "", "x", ""}, {"", "", "", ""},
                                      {"", "", "", "1234.5"}}),
                sheet_table("Sales", {{"Titre", "Artiste", "Montant", "Date"},
                                      {"Été à Paris", "Hélène", "12.5", "2024-01-31"},
                                      {"Total", "true", "-42", "0.25"}}),
            }));
}

TEST(Xls, AgreesWithFreeXlOnTextsNumbersAndDates) {
  const std::string path =
      tallyhand::test::source_dir() + "/libs/reports/tests/fixtures/xlwt_report.xls";
  const void* handle = nullptr;
  ASSERT_EQ(freexl_open(path.c_str(), &handle), FREEXL_OK);
  const std::vector<ReportTable> ours = read_ok("xlwt_report.xls");
  unsigned sheets = 0;
  freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets);
  int compared = 0;
  for (unsigned s = 0; s < sheets; ++s) {
    const char* name = nullptr;
    freexl_get_worksheet_name(handle, static_cast<unsigned short>(s), &name);
    freexl_select_active_worksheet(handle, static_cast<unsigned short>(s));
    unsigned rows = 0;
    unsigned short columns = 0;
    freexl_worksheet_dimensions(handle, &rows, &columns);
    const auto table = std::ranges::find(ours, std::optional<std::string>(name), &ReportTable::sheet);
    for (unsigned r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < columns; ++c) {
        FreeXL_CellValue cell;
        if (freexl_get_cell_value(handle, r, c, &cell) != FREEXL_OK) continue;
        std::optional<std::string> expected;
        switch (cell.type) {
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            expected = cell_text(std::string(cell.value.text_value));
            break;
          case FREEXL_CELL_DOUBLE:
            expected = number_text(cell.value.double_value);
            break;
          case FREEXL_CELL_DATE:
            expected = cell.value.text_value;
            break;
          case FREEXL_CELL_INT:
            // FreeXL reads a boolean as the integer 1 or 0; the cell model keeps it a boolean.
            if (table->rows[r][c] == "true" || table->rows[r][c] == "false") continue;
            expected = std::to_string(cell.value.int_value);
            break;
          default:
            continue;
        }
        ASSERT_NE(table, ours.end()) << name;
        EXPECT_EQ(table->rows.at(r).at(c), *expected) << name << " " << r << "," << c;
        ++compared;
      }
    }
  }
  freexl_close(handle);
  EXPECT_GE(compared, 12);
}

TEST(Xls, Dates1904) {
  EXPECT_EQ(read_ok("xlwt_1904.xls"),
            (std::vector<ReportTable>{
                sheet_table("Mac", {{"1970-01-01", "1904-01-01", "1904-03-01"}})}));
}

TEST(Xls, Biff5WithItsCodePage) {
  // An Excel 95 stream named "Book" in code page 1251, held in the compound file's mini
  // stream; its chart sheet gives no table.
  EXPECT_EQ(read_ok("biff5_cp1251.xls"),
            (std::vector<ReportTable>{sheet_table(
                "Продажи", {{"Исполнитель", "Сумма", ""}, {"7", "12.5", "2024-01-01"},
                            {"false", "", ""}})}));
}

TEST(Xls, Biff8RecordsAcrossContinuations) {
  // Shared strings split across a CONTINUE record that switches to two-byte characters, rich
  // and phonetic strings, MULRK with hundredths and a custom date format, formula results of
  // every type (a text split across STRING and CONTINUE), a chart embedded in the sheet.
  EXPECT_EQ(read_ok("biff8_handmade.xls"),
            (std::vector<ReportTable>{sheet_table(
                "Données",
                {{"Ascii", "Bold run", "Ünïcødé€", "Split日本", "Kanji"},
                 {"", "1.5", "2", "2024-01-31", ""},
                 {"0.30000000000000004", "continued formula text", "true", "", ""},
                 {"label", "", "", "1000000000000000000000", ""}})}));
}

TEST(Xls, PasswordProtectedWorkbooks) {
  EXPECT_EQ(read_error(fixture("password.xls")), "Workbook is password protected");
  // An encrypted xlsx is a compound file without a workbook stream.
  EXPECT_EQ(read_error(fixture("encrypted.xlsx")), "Cfb error: Cannot find Workbook stream");
  EXPECT_EQ(open_table_file(fixture("encrypted.xlsx")).error().message(),
            "the spreadsheet could not be opened: Cfb error: Cannot find Workbook stream");
  // XOR obfuscation (encryption type 0) is not refused.
  EXPECT_EQ(read_ok("xor_obfuscated.xls"),
            (std::vector<ReportTable>{sheet_table("Sheet1", {{"kept"}})}));
}

TEST(Xls, DamagedCompoundFile) {
  testing::Bytes truncated = fixture("xlwt_report.xls");
  truncated.resize(700);
  EXPECT_TRUE(read_error(truncated).starts_with("Cfb error: "));
  testing::Bytes header_only = {0xD0, 0xCF, 0x11, 0xE0, 0, 0, 0, 0};
  EXPECT_EQ(read_error(header_only), "Cfb error: Invalid CFB file signature");
}

// A version 3 compound file of 512-byte sectors, written byte by byte: the header, then
// `sectors` (each padded to 512 bytes). `header` sets fields by offset.
testing::Bytes compound_file(const std::vector<std::pair<std::size_t, std::uint32_t>>& header,
                             const std::vector<std::vector<std::uint32_t>>& sectors) {
  testing::Bytes bytes(512 * (1 + sectors.size()), 0);
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(signature), std::end(signature), bytes.begin());
  bytes[0x1A] = 3;     // major version
  bytes[0x1E] = 9;     // 512-byte sectors
  put(0x38, 4096);     // mini stream cutoff
  put(0x3C, 0xFFFFFFFE);  // no mini FAT
  for (std::size_t i = 0; i < 109; ++i) put(0x4C + 4 * i, 0xFFFFFFFF);  // header DIFAT: none
  for (const auto& [at, value] : header) put(at, value);
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    for (std::size_t i = 0; i < sectors[s].size(); ++i) put(512 * (s + 1) + 4 * i, sectors[s][i]);
  }
  return bytes;
}

TEST(Xls, CompoundFileChainsThatLoopAreRefusedAtOnce) {
  // A DIFAT sector naming itself as the next, with a count of 2^32 - 1 DIFAT sectors: the walk
  // passes each sector once and refuses the loop instead of following the count.
  std::vector<std::uint32_t> self_difat(128, 0xFFFFFFFF);
  self_difat[127] = 0;  // the next DIFAT sector: itself
  const testing::Bytes difat_loop = compound_file({{0x2C, 1}, {0x44, 0}, {0x48, 0xFFFFFFFF}}, {self_difat});
  ASSERT_LT(difat_loop.size(), 1100u);
  EXPECT_EQ(read_error(difat_loop), "Cfb error: the DIFAT chain loops");

  // A directory chain that comes back to its own sector: sector 0 holds the FAT, sector 1 the
  // directory, whose FAT entry points to itself.
  std::vector<std::uint32_t> fat(128, 0xFFFFFFFF);
  fat[0] = 0xFFFFFFFD;  // a FAT sector
  fat[1] = 1;           // the directory's next sector: itself
  std::vector<std::uint32_t> directory(128, 0);
  directory[0] = 0x0052;              // "R", the root entry's name
  directory[64 / 4] = 0x00050004;     // name length 4; type 5 (root) at byte 66
  directory[68 / 4] = 0xFFFFFFFF;     // no siblings
  directory[72 / 4] = 0xFFFFFFFF;
  directory[76 / 4] = 0xFFFFFFFF;     // no child
  directory[116 / 4] = 0xFFFFFFFE;    // empty mini stream
  const testing::Bytes chain_loop = compound_file({{0x2C, 1}, {0x30, 1}, {0x4C, 0}}, {fat, directory});
  EXPECT_EQ(read_error(chain_loop), "Cfb error: a sector chain loops");
  // The same directory with its chain ended reads as a compound file without a workbook.
  fat[1] = 0xFFFFFFFE;
  EXPECT_EQ(read_error(compound_file({{0x2C, 1}, {0x30, 1}, {0x4C, 0}}, {fat, directory})),
            "Cfb error: Cannot find Workbook stream");
}

TEST(Sheet, CellsInAnyOrderAreLaidOutInNLogN) {
  // 200,000 rows arriving last row first (a writer may store them so): each row used to be
  // inserted at the front of a sorted list, a minute of moves; a sort takes a fraction of a
  // second. A later value at one place still replaces an earlier one.
  constexpr std::uint32_t kRows = 200'000;
  const auto started = std::chrono::steady_clock::now();
  SheetBuilder sheet("S", {});
  for (std::uint32_t r = kRows; r-- > 0;) {
    ASSERT_TRUE(sheet.add(r, r % 3, CellValue(std::int64_t{r})).has_value());
  }
  ASSERT_TRUE(sheet.add(7, 1, CellValue(std::string("first"))).has_value());
  ASSERT_TRUE(sheet.add(7, 1, CellValue(std::string("second"))).has_value());
  const ReportTable table = sheet.take_table(std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(table.rows.size(), kRows);
  for (std::uint32_t r = 0; r < kRows; r += 997) {
    ASSERT_EQ(table.rows[r].size(), 3u);
    if (r != 7) {
      EXPECT_EQ(table.rows[r][r % 3], std::to_string(r)) << r;
    }
  }
  EXPECT_EQ(table.rows[7], (std::vector<std::string>{"", "second", ""}));
  EXPECT_LT(seconds, 10.0) << "laying out rows given last first must not be quadratic";
}

TEST(Xlsx, RowsAndCellsInDescendingOrderKeepTheirPlaces) {
  std::string rows;
  for (int r = 3000; r >= 1; --r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"B" + n + "\"><v>" + n + "</v></c><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>a" +
            n + "</t></is></c></row>";
  }
  const auto tables = read_report_table(testing::make_xlsx(rows));
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  const TableRows& got = tables->front().rows;
  ASSERT_EQ(got.size(), 3000u);
  for (std::size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r], (std::vector<std::string>{"a" + std::to_string(r + 1), std::to_string(r + 1)})) << r;
  }
}

// The size refusal of a reading, as its text.
std::string size_error(const testing::Bytes& bytes, const ReadLimits& limits = {}) {
  auto tables = read_report_table(bytes, std::nullopt, true, limits);
  if (tables) return "(no error)";
  EXPECT_EQ(tables.error().kind(), ReportError::Kind::too_large);
  return tables.error().text();
}

TEST(WorkbookLimits, DefaultsAreFarAboveRealReports) {
  const ReadLimits limits;
  EXPECT_EQ(limits.archive_bytes, 536'870'912u);
  EXPECT_EQ(limits.workbook_part_bytes, 1'073'741'824u);
  EXPECT_EQ(limits.workbook_total_bytes, 2'147'483'648u);
  EXPECT_EQ(limits.table_bytes, 2'147'483'648u);
  EXPECT_EQ(limits.row_cells, 16'384u);
  EXPECT_EQ(limits.row_bytes, 67'108'864u);
}

// The row bound of every table holds for a sheet's rows too: the texts of one row, counted cell
// by cell, in both workbook kinds' reader (xlsx here), and an archive's text member is held to it.
TEST(WorkbookLimits, ARowPastTheRowBoundIsRefusedAsInATextTable) {
  ReadLimits limits;
  limits.row_bytes = 1000;
  const auto cell = [](const char* at, std::size_t size) {
    return fmt::format("<c r=\"{}\" t=\"inlineStr\"><is><t>{}</t></is></c>", at, std::string(size, 'x'));
  };
  EXPECT_EQ(size_error(testing::make_xlsx("<row r=\"1\">" + cell("A1", 10) + "</row><row r=\"2\">" + cell("A2", 600) +
                                          cell("B2", 401) + "</row>"),
                       limits),
            "row 2 of the sheet \"S\" holds more than 1000 bytes");
  EXPECT_EQ(size_error(testing::make_xlsx("<row r=\"1\">" + cell("A1", 1001) + "</row>"), limits),
            "row 1 of the sheet \"S\" holds more than 1000 bytes");
  EXPECT_EQ(size_error(testing::make_xlsx("<row r=\"1\">" + cell("A1", 600) + cell("B1", 400) + "</row><row r=\"2\">" +
                                          cell("A2", 600) + "</row>"),
                       limits),
            "(no error)");
  EXPECT_EQ(size_error(testing::make_zip({{"r.csv", testing::bytes_of("a,b\n1," + std::string(1000, 'x') + "\n")}}), limits),
            "row 2 holds more than 1000 bytes");
}

TEST(WorkbookLimits, GiantDimensionsAreRefusedBeforeAnyTableIsLaidOut) {
  // A1 and XFD1048576 in a file of about a kilobyte: 17 billion cells would take 68 GB.
  EXPECT_EQ(size_error(fixture("giant.xlsx")),
            "the sheet \"Giant\" of 1048576 rows of 16384 cells takes more than 2147483648 bytes of memory");
  // A cell past the widest row a table may have.
  EXPECT_EQ(size_error(testing::make_xlsx("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFE1\"><v>2</v></c></row>")),
            "row 1 of the sheet \"S\" holds more than 16384 cells");
}

TEST(WorkbookLimits, AHugeBoxOfAFewValuesIsReadInBoundedMemory) {
  // Two sheets of a 5.6 KB xls, each with values in A1 and IV65536 only: 65,536 rows of 256
  // cells. Every empty cell costs its four bytes of index, not a text of its own: each table
  // takes 67 MB, where one string per cell took over half a gigabyte.
  const auto tables = read_report_table(fixture("giant.xls"));
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  ASSERT_EQ(tables->size(), 2u);
  for (const ReportTable& table : *tables) {
    ASSERT_EQ(table.rows.size(), 65'536u);
    EXPECT_EQ(table.rows[0].size(), 256u);
    EXPECT_EQ(table.rows[0][0], "1");
    EXPECT_EQ(table.rows[65'535][255], "2");
    EXPECT_EQ(table.rows[30'000][100], "");
    EXPECT_LT(table.rows.memory_bytes(), 68'000'000u);
  }
  // Under a budget of half the two tables, the second sheet is refused before it is laid out.
  ReadLimits limits;
  limits.table_bytes = 100'000'000;
  EXPECT_EQ(size_error(fixture("giant.xls"), limits),
            "the sheet \"Two\" of 65536 rows of 256 cells takes the tables of the file past 100000000 bytes of memory");
}

TEST(WorkbookLimits, RowsAboveTheBoxCountToo) {
  ReadLimits limits;
  limits.table_bytes = 1000;
  EXPECT_EQ(size_error(testing::make_xlsx("<row r=\"5000\"><c r=\"A5000\"><v>1</v></c></row>"), limits),
            "the sheet \"S\" of 5000 rows of 1 cells takes more than 1000 bytes of memory");
}

TEST(WorkbookLimits, PartThatInflatesPastItsLimit) {
  ReadLimits limits;
  limits.workbook_part_bytes = 64 * 1024;
  const std::string rows = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" + std::string(200'000, ' ');
  EXPECT_EQ(size_error(testing::make_xlsx(rows), limits),
            "the part \"xl/worksheets/sheet1.xml\" unpacks to more than 65536 bytes");
  limits.workbook_part_bytes = 1 << 20;
  EXPECT_EQ(read_report_table(testing::make_xlsx(rows), std::nullopt, true, limits)->size(), 1u);
}

TEST(WorkbookLimits, LimitsHoldAcrossTheMembersOfAnArchive) {
  const std::string three_by_three =
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"3\"><c r=\"C3\"><v>2</v></c></row>";
  const testing::Bytes book = testing::make_xlsx(three_by_three);
  const testing::Bytes archive = testing::make_zip({{"a.xlsx", book}, {"b.xlsx", book}});
  // One table: 2 bytes of text, 9 cells (10 bounds), 3 rows (4 starts): 58 bytes. While it is
  // read, its two cells take 16 bytes each with their texts (34) and its empty list of shared
  // strings 4: the second workbook needs 58 + 38 + 58 bytes.
  ReadLimits limits;
  limits.table_bytes = 58 + 38 + 58 - 1;
  EXPECT_EQ(size_error(archive, limits),
            "the sheet \"S\" of 3 rows of 3 cells takes the tables of the file past 153 bytes of memory");
  limits.table_bytes = 58 + 38 + 58;
  EXPECT_EQ(read_report_table(archive, std::nullopt, true, limits)->size(), 2u);

  // Inflated bytes too: each sheet part is under the part limit, both together are not.
  const testing::Bytes padded = testing::make_xlsx(three_by_three + std::string(60'000, ' '));
  limits = {};
  limits.workbook_total_bytes = 100'000;
  EXPECT_EQ(size_error(testing::make_zip({{"a.xlsx", padded}, {"b.xlsx", padded}}), limits),
            "the workbook parts unpack to more than 100000 bytes together");
}

TEST(WorkbookLimits, SharedStringsCountToo) {
  ReadLimits limits;
  limits.table_bytes = 20;
  EXPECT_EQ(size_error(fixture("handmade_report.xlsx"), limits),
            "the shared strings of the workbook take more than 20 bytes of memory");
}

TEST(Xlsx, LargePartsAreReadAcrossManyBatches) {
  // Several megabytes of rows of varying length, with entities, rich shared strings and
  // self-closing rows, so that batch and read boundaries fall inside tags, attribute values,
  // entities and text.
  constexpr int kRows = 40'000;
  std::string shared = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (int i = 0; i < 3000; ++i) {
    shared += "<si><r><t>run &amp; " + std::to_string(i) + "</t></r><r><t xml:space=\"preserve\"> "
              "</t></r><r><t>" + std::string(static_cast<std::size_t>(i % 40), 'x') + "</t></r></si>";
  }
  shared += "</sst>";
  std::string rows;
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    if (r % 997 == 0) {
      rows += "<row r=\"" + n + "\"/>";
      continue;
    }
    rows += "<row r=\"" + n + "\" spans=\"1:3\"><c r=\"A" + n + "\" t=\"s\"><v>" +
            std::to_string(r % 3000) + "</v></c><c r=\"B" + n + "\"><v>" + std::to_string(r) +
            ".5</v></c><c r=\"C" + n + "\" t=\"inlineStr\"><is><t>&lt;" +
            std::string(static_cast<std::size_t>(r % 50), 'y') + "&gt;</t></is></c></row>";
  }
  auto members = testing::xlsx_members(rows);
  members.push_back({"xl/sharedStrings.xml", testing::bytes_of(shared)});
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  members[1].data = testing::bytes_of(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
      "</Relationships>");
  ASSERT_GT(members[2].data.size(), 4u << 20);

  const auto tables = read_report_table(testing::make_zip(members));
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  ASSERT_EQ(tables->size(), 1u);
  const Rows& got = tables->front().rows;
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kRows));
  for (int r = 1; r <= kRows; ++r) {
    const auto& row = got[static_cast<std::size_t>(r - 1)];
    if (r % 997 == 0) {
      ASSERT_EQ(row, (std::vector<std::string>{"", "", ""})) << r;
      continue;
    }
    // The runs join into one text, which is then trimmed: without x's, the preserved space
    // between the runs ends the text and goes.
    const int s = r % 3000;
    const std::string xs(static_cast<std::size_t>(s % 40), 'x');
    ASSERT_EQ(row, (std::vector<std::string>{
                       "run & " + std::to_string(s) + (xs.empty() ? "" : " " + xs),
                       std::to_string(r) + ".5",
                       "<" + std::string(static_cast<std::size_t>(r % 50), 'y') + ">"}))
        << r;
  }
}

TEST(Workbook, TablesCopyTheArchiveMember) {
  auto tables = workbook_tables(fixture("xlwt_1904.xls"), WorkbookKind::xls, "in/book.xls");
  ASSERT_TRUE(tables.has_value());
  ASSERT_EQ(tables->size(), 1u);
  EXPECT_EQ(tables->front().archive_member, "in/book.xls");
  EXPECT_EQ(tables->front().sheet, "Mac");
}

}  // namespace
}  // namespace tallyhand::reports
