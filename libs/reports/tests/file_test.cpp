#include "reports/file.hpp"

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "helpers.hpp"

namespace tallyhand::reports {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::fixture;
using testing::make_zip;
using Rows = std::vector<std::vector<std::string>>;

ReportTable text_table(Rows rows, std::optional<std::string> member = std::nullopt) {
  return ReportTable{std::move(rows), std::move(member), std::nullopt};
}

std::vector<std::optional<std::string>> members_of(const std::vector<ReportTable>& tables) {
  std::vector<std::optional<std::string>> out;
  for (const ReportTable& t : tables) out.push_back(t.archive_member);
  return out;
}

TEST(ReportFile, TheDevelopmentCommandExample) {
  const auto tables = open_table_file(bytes_of("a;b;c\n\n a;b;c \nx,y\n\n"));
  ASSERT_TRUE(tables.has_value());
  EXPECT_EQ(*tables, (std::vector<ReportTable>{
                         text_table({{"a", "b", "c"}, {}, {"a", "b", "c"}, {"x,y"}})}));
}

TEST(ReportFile, EmptyFilesAndFilesWithoutTables) {
  EXPECT_EQ(open_table_file(Bytes{}).error().kind(), ReportError::Kind::empty_file);
  EXPECT_TRUE(read_report_table(Bytes{})->empty());
  EXPECT_EQ(open_table_file(bytes_of("\n \n\t\n")).error().kind(), ReportError::Kind::no_table);
  EXPECT_TRUE(read_report_table(bytes_of("\n \n"))->empty());
  EXPECT_EQ(open_table_file(make_zip({{"notes.pdf", bytes_of("%PDF")}})).error().kind(),
            ReportError::Kind::no_table);
}

TEST(ReportFile, TextInEveryEncoding) {
  EXPECT_EQ(*read_report_table(Bytes{0xFF, 0xFE, 'a', 0, ';', 0, 0xE9, 0, '\n', 0}),
            (std::vector<ReportTable>{text_table({{"a", "é"}})}));
  EXPECT_EQ(read_report_table(fixture("french_cp1252.csv"))->front().rows[1],
            (std::vector<std::string>{"Été à Paris", "Hélène Ségara", "janvier 2024", "12,50"}));
}

TEST(ReportFile, ArchiveWalkOrderAndSkipRules) {
  // report.CSV, notes.pdf, __MACOSX/._report.csv, the folder data/ and summary.xlsx: the CSV
  // first, then one table per non-empty sheet of the workbook.
  const auto tables = read_report_table(fixture("archive.zip"));
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  EXPECT_EQ(members_of(*tables),
            (std::vector<std::optional<std::string>>{"report.CSV", "summary.xlsx",
                                                     "summary.xlsx", "summary.xlsx"}));
  EXPECT_EQ(tables->front(), text_table({{"title", "amount"}, {"song", "1.5"}}, "report.CSV"));
  EXPECT_EQ((*tables)[1].sheet, "Sales");
  EXPECT_EQ((*tables)[3].sheet, "2024");
}

TEST(ReportFile, KindComesFromTheBytesNotTheName) {
  const Bytes book = fixture("xlwt_1904.xls");
  const Bytes csv = bytes_of("a,b\n");
  const auto tables = read_report_table(make_zip({{"dir/book.txt", book}, {"data.XLSX", csv}}));
  ASSERT_TRUE(tables.has_value());
  ASSERT_EQ(tables->size(), 2u);
  EXPECT_EQ((*tables)[0].sheet, "Mac");
  EXPECT_EQ((*tables)[0].archive_member, "dir/book.txt");
  EXPECT_EQ((*tables)[1], text_table({{"a", "b"}}, "data.XLSX"));
}

TEST(ReportFile, ArchivesAreNeverOpenedInsideArchives) {
  const Bytes inner = make_zip({{"x.csv", bytes_of("a,b\n")}});
  EXPECT_EQ(open_table_file(make_zip({{"inner.zip", inner}})).error().kind(),
            ReportError::Kind::no_table);
  EXPECT_EQ(open_table_file(make_zip({{"inner.csv", inner}})).error().kind(),
            ReportError::Kind::no_table);
  EXPECT_TRUE(read_report_table(inner, std::nullopt, false)->empty());
}

TEST(ReportFile, WorkbookPartNamedExactly) {
  // XL/Workbook.xml is not xl/workbook.xml: the file is walked as an archive.
  const auto tables = read_report_table(fixture("capital_w.zip"));
  ASSERT_TRUE(tables.has_value());
  EXPECT_EQ(*tables, (std::vector<ReportTable>{
                         text_table({{"title", "amount"}, {"song", "1,5"}}, "report.csv")}));
}

TEST(ReportFile, DamagedZip) {
  const Bytes damaged = bytes_of(std::string("PK\x03\x04", 4) + "not really an archive");
  const auto direct = read_report_table(damaged);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().kind(), ReportError::Kind::archive_unreadable);
  EXPECT_FALSE(direct.error().text().empty());
  EXPECT_TRUE(read_report_table(make_zip({{"bad.csv", damaged}}))->empty());
}

TEST(ReportFile, EncryptedMemberFailsTheArchiveEvenWhenItWouldBePassedOver) {
  const auto tables = read_report_table(fixture("encrypted_member.zip"));
  ASSERT_FALSE(tables.has_value());
  EXPECT_EQ(tables.error().message(), "the archive could not be opened: No password provided");
}

TEST(ReportFile, AnErrorDropsTheTablesReadBefore) {
  auto members = testing::xlsx_members("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  members[0].data = bytes_of("<not xml");
  const auto tables = read_report_table(
      make_zip({{"good.csv", bytes_of("a,b\n")}, {"bad.xlsx", make_zip(members)}}));
  ASSERT_FALSE(tables.has_value());
  EXPECT_EQ(tables.error().kind(), ReportError::Kind::workbook_unreadable);
}

TEST(ReportFile, MemberNamesFromCodePage437) {
  const auto tables = read_report_table(
      make_zip({{"r\x82sum\x82.csv", bytes_of("a\n"), ZIP_FL_ENC_CP437}}));
  ASSERT_TRUE(tables.has_value());
  ASSERT_EQ(tables->size(), 1u);
  EXPECT_EQ(tables->front().archive_member, "résumé.csv");
}

Bytes with_text(Bytes head, std::string_view tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Bytes gzip_of(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&stream, text.size()) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Excel's lock file of an open workbook: the owner's name, padding, the name in UTF-16LE.
Bytes excel_lock_file(std::string_view owner) {
  Bytes bytes{static_cast<std::uint8_t>(owner.size())};
  bytes.insert(bytes.end(), owner.begin(), owner.end());
  bytes.resize(54, ' ');
  bytes.push_back(static_cast<std::uint8_t>(owner.size()));
  bytes.push_back(0);
  for (char c : owner) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
  while (bytes.size() < 165) bytes.insert(bytes.end(), {' ', 0});
  bytes.resize(165);
  return bytes;
}

Bytes utf16(std::u16string_view text, bool big_endian) {
  Bytes bytes;
  for (char16_t unit : text) {
    const auto high = static_cast<std::uint8_t>(unit >> 8);
    const auto low = static_cast<std::uint8_t>(unit & 0xFF);
    if (big_endian) bytes.insert(bytes.end(), {high, low});
    else bytes.insert(bytes.end(), {low, high});
  }
  return bytes;
}

Bytes random_bytes(std::size_t size) {
  std::mt19937 random(44);
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// A PDF, an image, a compressed stream, a program or an Excel lock file is refused in words
// that say what it is, before any table is made; so are bytes that are text in no encoding.
TEST(ReportFile, FilesThatAreNoTableAreRefusedAsWhatTheyAre) {
  Bytes windows(0x80, 0);
  windows[0] = 'M';
  windows[1] = 'Z';
  windows[0x3C] = 0x40;
  windows.insert(windows.begin() + 0x40, {'P', 'E', 0, 0});
  const struct {
    std::string_view what;
    Bytes bytes;
  } cases[] = {
      {"a PDF document", bytes_of("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                  "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n")},
      {"a PNG image", with_text({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0x0D}, "IHDR")},
      {"a JPEG image", with_text({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, "JFIF")},
      {"a GIF image", bytes_of("GIF89a;Net\n1;2\n")},
      {"a gzip-compressed file", gzip_of("Title;Net\nSong;1,00\n")},
      {"a bzip2-compressed file", with_text(bytes_of("BZh91AY&SY"), "\x01\x02")},
      {"an xz-compressed file", with_text({0xFD, '7', 'z', 'X', 'Z', 0, 0, 4}, "")},
      {"a 7z archive", with_text({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, "")},
      {"an executable program", with_text({0x7F, 'E', 'L', 'F', 2, 1, 1, 0}, "")},
      {"an executable program", windows},
      {"the lock file of a workbook open in Excel", excel_lock_file("Marie Dupont")},
      {"binary data", random_bytes(4096)},
      {"binary data", with_text(bytes_of("Title;Net\n"), std::string(200, '\0') + "\x01\x02\x03")},
  };
  for (const auto& c : cases) {
    const auto tables = open_table_file(c.bytes);
    ASSERT_FALSE(tables.has_value()) << c.what;
    EXPECT_EQ(tables.error(), ReportError::not_a_table(std::string(c.what)));
    EXPECT_EQ(tables.error().message(), "this is " + std::string(c.what) + ", not a report table");
  }
  EXPECT_EQ(ReportError::not_a_table("a PDF document").message(), "this is a PDF document, not a report table");
}

// Binary data is judged on its first 64 KiB, before anything detects or decodes the whole
// file: 50 MB of random bytes are refused as fast as 64 KiB are (decoding them first took close
// to a minute), and text after a binary beginning does not make a table of it.
TEST(ReportFile, BinaryDataIsRefusedFromItsFirstBytes) {
  const Bytes large = random_bytes(50'000'000);
  const auto started = std::chrono::steady_clock::now();
  const auto tables = open_table_file(large);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(tables.has_value());
  EXPECT_EQ(tables.error(), ReportError::not_a_table("binary data"));
  EXPECT_LT(took, std::chrono::seconds(2));

  Bytes binary_then_text = random_bytes(65'536);
  const std::string table = "Title;Net\nSong;1,00\n";
  for (int i = 0; i < 1000; ++i) binary_then_text.insert(binary_then_text.end(), table.begin(), table.end());
  const auto mixed = open_table_file(binary_then_text);
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error(), ReportError::not_a_table("binary data"));
}

// Text that only looks odd is still read: UTF-16 without a byte-order mark (read as the reader
// reads it), legacy encodings, and texts that begin like a kind of file but are not one.
TEST(ReportFile, TextThatOnlyLooksLikeAnotherKindIsStillRead) {
  const Bytes texts[] = {
      utf16(u"Title;Net\r\nSong;1,00\r\n", false),
      utf16(u"Title;Net\r\nSong;1,00\r\n", true),
      utf16(u"Titre;Net\r\nÉté;1,00\r\n", false),
      utf16(u"Titre;Net\r\nÉté;1,00\r\n", true),
      utf16(u"曲名;収益\r\n夏の歌;1,00\r\n春;2\r\n", false),
      fixture("french_cp1252.csv"),
      bytes_of("BMG Rights;Net\n1;2\n"),
      bytes_of("MZ Records;Net\n1;2\n"),
      bytes_of("5;Song;1,00\n"),
      bytes_of("Title;Net\n\x1B$B;1\n\f"),
  };
  for (const Bytes& text : texts) {
    const auto tables = open_table_file(text);
    EXPECT_TRUE(tables.has_value()) << std::string(text.begin(), text.end()) << ": " << tables.error().message();
  }
  EXPECT_EQ(read_report_table(utf16(u"a;b\n", false))->front().rows[0],
            (std::vector<std::string>{std::string("a\0", 2), std::string("\0b\0", 3)}));
}

// Inside an archive, a member of a kind that holds no table gives none, as a ZIP member does.
TEST(ReportFile, AnArchiveMemberThatIsNoTableGivesNone) {
  const auto tables = open_table_file(make_zip({{"scan.csv", bytes_of("%PDF-1.4\n%%EOF\n")},
                                                {"noise.txt", random_bytes(2048)},
                                                {"sales.csv", bytes_of("Title;Net\nSong;1\n")}}));
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  EXPECT_EQ(members_of(*tables), (std::vector<std::optional<std::string>>{"sales.csv"}));
  EXPECT_EQ(open_table_file(make_zip({{"scan.csv", bytes_of("%PDF-1.4\n")}})).error().kind(),
            ReportError::Kind::no_table);
}

TEST(ArchiveLimit, CountsTheBytesOfAcceptedMembersOnly) {
  ReadLimits limits;
  limits.archive_bytes = 1000;
  const Bytes big_pdf(5000, 'x');
  const auto at_limit = read_report_table(
      make_zip({{"a.csv", Bytes(600, 'a')}, {"skip.pdf", big_pdf}, {"b.csv", Bytes(400, 'b')}}),
      std::nullopt, true, limits);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->size(), 2u);

  const auto past = read_report_table(
      make_zip({{"a.csv", Bytes(600, 'a')}, {"b.csv", Bytes(401, 'b')}, {"c.csv", Bytes(1, 'c')}}),
      std::nullopt, true, limits);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error(), ReportError::archive_too_large(1001));

  // A single member far past the allowance is read only one byte past it.
  const auto huge = read_report_table(make_zip({{"big.csv", Bytes(100'000, 'z')}}), std::nullopt,
                                      true, limits);
  EXPECT_EQ(huge.error(), ReportError::archive_too_large(1001));
}

// A ZIP archive whose one member declares 1 KiB and inflates to `mebibytes` MiB of zeros: the
// deflate stream repeats one fully flushed block of a mebibyte.
Bytes zip_bomb(std::size_t mebibytes) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> zeros(1 << 20, 0);
  const auto compress = [&](int flush, std::size_t size) {
    std::vector<unsigned char> out(1 << 16);
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const std::vector<unsigned char> first = compress(Z_FULL_FLUSH, zeros.size());
  const std::vector<unsigned char> block = compress(Z_FULL_FLUSH, zeros.size());
  const std::vector<unsigned char> last = compress(Z_FINISH, 0);
  deflateEnd(&z);
  std::vector<unsigned char> data = first;
  for (std::size_t i = 1; i < mebibytes; ++i) data.insert(data.end(), block.begin(), block.end());
  data.insert(data.end(), last.begin(), last.end());

  const std::string name = "bomb.csv";
  const auto u16 = [](Bytes& b, unsigned v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); };
  const auto u32 = [&](Bytes& b, std::uint32_t v) { u16(b, v & 0xFFFF); u16(b, v >> 16); };
  Bytes zip;
  u32(zip, 0x04034B50);
  u16(zip, 20); u16(zip, 0); u16(zip, 8); u16(zip, 0); u16(zip, 0);
  u32(zip, 0); u32(zip, static_cast<std::uint32_t>(data.size())); u32(zip, 1024);
  u16(zip, static_cast<unsigned>(name.size())); u16(zip, 0);
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), data.begin(), data.end());
  const auto central = static_cast<std::uint32_t>(zip.size());
  u32(zip, 0x02014B50);
  u16(zip, 20); u16(zip, 20); u16(zip, 0); u16(zip, 8); u16(zip, 0); u16(zip, 0);
  u32(zip, 0); u32(zip, static_cast<std::uint32_t>(data.size())); u32(zip, 1024);
  u16(zip, static_cast<unsigned>(name.size())); u16(zip, 0); u16(zip, 0); u16(zip, 0); u16(zip, 0);
  u32(zip, 0); u32(zip, 0);
  zip.insert(zip.end(), name.begin(), name.end());
  const auto central_size = static_cast<std::uint32_t>(zip.size() - central);
  u32(zip, 0x06054B50);
  u16(zip, 0); u16(zip, 0); u16(zip, 1); u16(zip, 1);
  u32(zip, central_size); u32(zip, central); u16(zip, 0);
  return zip;
}

TEST(ArchiveLimit, ZipBombIsStoppedOneBytePastTheLimit) {
  // 600 MiB of zeros declared as 1 KiB, in well under a mebibyte. The limit is scaled down
  // from its 512 MiB default to keep the test fast; the benchmark refuses the same bomb at the
  // default limit.
  const Bytes bomb = zip_bomb(600);
  ASSERT_LT(bomb.size(), 1u << 20);
  ReadLimits limits;
  limits.archive_bytes = 32 << 20;
  const auto tables = read_report_table(bomb, std::nullopt, true, limits);
  ASSERT_FALSE(tables.has_value());
  EXPECT_EQ(tables.error(), ReportError::archive_too_large((32 << 20) + 1));
  EXPECT_EQ(tables.error().message(),
            "the archive is too large to open safely (33554433 bytes once unpacked)");
}

// The size refusals of text tables: a record wider than a row may be, and tables that take
// more memory (texts, four bytes per cell and per row) than the reading allows.
TEST(TextTableLimits, RowsWiderThanTheLimitAreRefusedAtOnce) {
  const ReadLimits defaults;
  EXPECT_EQ(defaults.row_cells, 16'384u);
  EXPECT_EQ(defaults.table_bytes, 2'147'483'648u);
  ReadLimits limits;
  limits.row_cells = 12;
  const auto read = [&](const std::string& text) { return read_report_table(bytes_of(text), std::nullopt, true, limits); };
  EXPECT_EQ(read("a,b,c\n" + std::string(11, ',') + "\n")->front().rows[1].size(), 12u);
  const auto refused = read("a,b,c\n" + std::string(12, ',') + "\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ReportError::too_large("row 2 holds more than 12 cells"));
  EXPECT_EQ(refused.error().message(), "the report is too large to read safely: row 2 holds more than 12 cells");
}

TEST(TextTableLimits, MemoryCountsTextsCellsAndRowsBlankLinesIncluded) {
  ReadLimits limits;
  const auto read = [&](const std::string& text) { return read_report_table(bytes_of(text), std::nullopt, true, limits); };
  // 7 bytes of text, 11 cells (12 bounds) and 4 rows (5 starts): 7 + 48 + 20 = 75 bytes.
  const std::string text = "a,b,c\n\n,,,\nx,y,z,w\n";
  limits.table_bytes = 75;
  ASSERT_TRUE(read(text).has_value());
  EXPECT_EQ(read(text)->front().rows.memory_bytes(), 75u);
  limits.table_bytes = 74;
  EXPECT_EQ(read(text).error().message(),
            "the report is too large to read safely: a text of 19 bytes takes more than 74 bytes of memory at row 4");
  // Blank lines are rows: 2 bytes, 2 cells and 14 rows take 2 + 12 + 60 = 74 bytes.
  const std::string blanks = "a\n" + std::string(12, '\n') + "b\n";
  EXPECT_EQ(read(blanks)->front().rows.size(), 14u);
  limits.table_bytes = 73;
  EXPECT_EQ(read(blanks).error().kind(), ReportError::Kind::too_large);
  // Blank lines at the end are no rows.
  limits = {};
  EXPECT_EQ(read("a,b\n" + std::string(100, '\n'))->front().rows, (Rows{{"a", "b"}}));
}

TEST(TextTableLimits, MemoryHoldsAcrossTheMembersOfAnArchive) {
  ReadLimits limits;
  // The first member takes 6 + 28 + 12 = 46 bytes, the second 3 + 16 + 8 = 27.
  const Bytes archive = make_zip({{"a.csv", bytes_of("1,2,3\n4,5,6\n")}, {"b.csv", bytes_of("7,8,9\n")}});
  limits.table_bytes = 72;
  EXPECT_EQ(read_report_table(archive, std::nullopt, true, limits).error().message(),
            "the report is too large to read safely: a text of 6 bytes takes the tables of the file past 72 bytes "
            "of memory at row 1");
  limits.table_bytes = 73;
  EXPECT_EQ(read_report_table(archive, std::nullopt, true, limits)->size(), 2u);
}

TEST(TextTableLimits, DelimiterBombsAreBoundedAndRefusedQuickly) {
  // 64 MiB of commas deflate to some 64 KB. The first record passes the row limit after 16,384
  // cells: refused at once, with nothing of the size of the member allocated.
  const std::string commas(64u << 20, ',');
  const Bytes bomb = make_zip({{"bomb.csv", bytes_of(commas)}});
  ASSERT_LT(bomb.size(), 100'000u);
  const auto refused = read_report_table(bomb);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ReportError::too_large("row 1 holds more than 16384 cells"));
  // Commas and line ends: narrow rows, stopped by the memory they take (four bytes a cell and a
  // row for one byte of text each).
  std::string lines;
  lines.reserve(16u << 20);
  while (lines.size() < (16u << 20)) lines += ",\n";
  ReadLimits limits;
  limits.table_bytes = 8u << 20;
  const auto stopped = read_report_table(make_zip({{"lines.csv", bytes_of(lines)}}), std::nullopt, true, limits);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), ReportError::Kind::too_large);
  EXPECT_TRUE(stopped.error().text().starts_with("a text of 16777216 bytes takes more than 8388608 bytes of memory at row "))
      << stopped.error().text();
}

}  // namespace
}  // namespace tallyhand::reports
