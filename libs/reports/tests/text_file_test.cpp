// Text report files read as they stream: the same kind, characters, delimiter and rows as the
// reading of the file held whole, whatever the size of the pieces the bytes come in; and the
// same report, lines and refusals from the rows read twice.
#include "reports/text_file.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/reports/tests/helpers.hpp"
#include "libs/reports/tests/streamed_reading.hpp"
#include "reports/builtin_template.hpp"

namespace tallyhand::reports {
namespace {

using testing::Bytes;
using testing::bytes_of;
using Rows = std::vector<std::vector<std::string>>;

// The rows of the streamed reading, or its error's message.
std::expected<Rows, std::string> streamed_rows(const Bytes& bytes, std::size_t piece, const TextTableLimits& limits = {}) {
  const HeldBytes source(bytes, piece);
  auto form = text_form_of(source);
  if (!form) return std::unexpected(std::get<ReportError>(form.error()).message());
  if (!*form) return std::unexpected(std::string("read whole"));
  TextFileRows rows(source, **form, limits);
  if (!rows.choose_delimiter()) return std::unexpected(std::string("stopped"));
  Rows out;
  auto read = rows.each_row([&](std::size_t index, TableRow row) {
    EXPECT_EQ(index, out.size());
    out.push_back(std::vector<std::string>(row));
    return true;
  });
  if (!read) return std::unexpected(read.error().message());
  return out;
}

Rows whole_rows(const Bytes& bytes) {
  auto tables = read_report_table(bytes);
  EXPECT_TRUE(tables) << tables.error().message();
  if (!tables || tables->empty()) return {};
  return tables->front().rows;
}

TEST(StreamedText, GivesTheRowsOfTheWholeReadingWhateverThePieces) {
  const std::vector<std::string> texts = {
      "a;b;c\n\n a;b;c \nx,y\n\n",
      "a,b\n\n\nc,d\n\n\n",
      "\"first\n\nlast\",x\ny,z\n",
      "a,b\n,,,\n",
      " x ,\" x \",x\xC2\xA0\n",
      "\"say \"\"hi\"\"\",\"ab\"cd,e\"f\n",
      "a,\"open\nstill,open",
      "a,b,",
      "a,b\r\nc,d\r\n",
      "a;b\r\rc;d\r",  // carriage returns alone: one line for the vote
      "x\"\n\"open\n\n \n",
      "\n  \n\t\n",
      "",
      "Titre;Net\n\xC3\xA9t\xC3\xA9;1,5\n\xE2\x82\xAC;2\n\xF0\x9F\x8E\xB5;3\n",  // characters cut between pieces
  };
  for (const std::string& text : texts) {
    const Bytes bytes = bytes_of(text);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{64}}) {
      SCOPED_TRACE(::testing::Message() << "piece " << piece << ": " << text);
      const auto rows = streamed_rows(bytes, piece);
      ASSERT_TRUE(rows) << rows.error();
      EXPECT_EQ(*rows, whole_rows(bytes));
    }
  }
  // The delimiter is voted on as the whole text would vote: forty lines of semicolons before
  // the commas, over pieces of three bytes.
  std::string voted;
  for (int i = 0; i < 40; ++i) voted += "a;b\n";
  for (int i = 0; i < 50; ++i) voted += "a,b,c\n";
  EXPECT_EQ(streamed_rows(bytes_of(voted), 3)->back(), (std::vector<std::string>{"a,b,c"}));
}

TEST(StreamedText, DecodesEveryEncodingAsTheWholeReading) {
  const std::vector<std::pair<Bytes, TextForm>> files = {
      {Bytes{0xFF, 0xFE, 'a', 0, ';', 0, 0xE9, 0, '\n', 0, 0x3D, 0xD8, 0xB5, 0xDF, ';', 0, 'b', 0},
       {Encoding::utf16_le, 2, false}},
      {Bytes{0xFE, 0xFF, 0, 'a', 0, ';', 0, 0xE9, 0, '\n', 0xD8, 0x3D, 0xDF, 0xB5, 0, ';', 0, 'b', 0x00},
       {Encoding::utf16_be, 2, false}},
      // A byte-order mark, then a byte that is not UTF-8: U+FFFD in its place.
      {Bytes{0xEF, 0xBB, 0xBF, 'a', ';', 0xFF, 'b', '\n', 0xC3, 0xA9, ';', 'c', '\n'}, {Encoding::utf8, 3, false}},
      {testing::fixture("french_cp1252.csv"), {Encoding::windows1252, 0, false}},
      {testing::fixture("exemple_distribution.csv"), {Encoding::utf8, 0, true}},
  };
  for (const auto& [bytes, form] : files) {
    const HeldBytes source(bytes, 3);
    const auto found = text_form_of(source);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, form);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      const auto rows = streamed_rows(bytes, piece);
      ASSERT_TRUE(rows) << rows.error();
      EXPECT_EQ(*rows, whole_rows(bytes)) << "piece " << piece;
    }
  }
}

TEST(StreamedText, LeavesWorkbooksAndArchivesWholeAndRefusesWhatIsNoText) {
  EXPECT_EQ(streamed_rows(testing::make_zip({{"r.csv", bytes_of("a,b\n")}}), 64).error(), "read whole");
  EXPECT_EQ(streamed_rows(testing::fixture("xlwt_report.xls"), 64).error(), "read whole");
  EXPECT_EQ(streamed_rows(bytes_of("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"), 64).error(),
            "this is a PDF document, not a report table");
  Bytes binary(100'000);
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  EXPECT_EQ(streamed_rows(binary, 4096).error(), "this is binary data, not a report table");
}

// A quote left open runs to the end of the text: read as it streams, such a record is refused
// once it passes the limit instead of being held whole.
TEST(StreamedText, RefusesARecordLongerThanTheLimit) {
  TextTableLimits limits;
  limits.record_bytes = 1000;
  const Bytes bytes = bytes_of("a;b\n1;\"" + std::string(5000, 'x') + "\n2;3\n");
  EXPECT_EQ(streamed_rows(bytes, 64, limits).error(),
            "the report is too large to read safely: row 2 holds more than 1000 bytes");
  EXPECT_EQ(whole_rows(bytes).size(), 2u);
  limits.record_bytes = 10'000;
  EXPECT_EQ(*streamed_rows(bytes, 64, limits), whole_rows(bytes));
}

// One record bound for every reading: a record reaching past it is refused whether it ends the
// text unfinished, ends it finished, or has rows after it, whole or in pieces of any size (a
// record left unfinished below twice the bound was once read whole by the last parse), and one
// of exactly the bound passes.
TEST(StreamedText, EveryReadingKeepsTheRecordBound) {
  TextTableLimits limits;
  limits.record_bytes = 1000;
  const std::string refused = "the report is too large to read safely: row 2 holds more than 1000 bytes";
  const std::string x1500(1500, 'x');
  const std::vector<std::string> too_long = {
      "a;b\n1;" + x1500,                       // a plain field ending the text
      "a;b\n1;" + x1500 + "\n",                // the same, finished
      "a;b\n1;\"" + x1500,                     // a quote left open to the end
      "a;b\n1;\"" + x1500 + "\";z\n2;3\n",    // a quoted field closed, rows after it
      "a;b\n1;\"q\"" + x1500 + "\n2;3\n",       // bytes after a closing quote
  };
  for (const std::string& text : too_long) {
    SCOPED_TRACE(text.substr(0, 12));
    for (const std::size_t piece : {std::size_t{1}, std::size_t{64}, std::size_t{700}, std::size_t{1} << 20}) {
      const auto rows = streamed_rows(bytes_of(text), piece, limits);
      ASSERT_FALSE(rows) << "piece " << piece;
      EXPECT_EQ(rows.error(), refused) << "piece " << piece;
    }
    const auto whole = read_text_table(text, std::nullopt, limits);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message(), refused);
  }
  const std::string at_bound = "a;b\n1;" + std::string(998, 'x') + "\n2;3\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{64}, std::size_t{1} << 20}) {
    const auto rows = streamed_rows(bytes_of(at_bound), piece, limits);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), 3u);
  }
  EXPECT_TRUE(read_text_table(at_bound, std::nullopt, limits).has_value());
}

// Lines past one batch: every batch with its own pool, the memos of the reading starting afresh,
// and the report the same as when read whole; a refusal the same too.
TEST(StreamedLines, GivesTheWholeReadingsReportOverManyBatches) {
  const Template& example = builtin_templates().front();
  constexpr const char* kStores[] = {"Spotify", "Deezer", "iTunes", "Qobuz"};
  std::string text = "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";
  std::int64_t cents = 0;
  for (int i = 0; i < 40'000; ++i) {
    const int net = 1 + (i * 7919) % 50'000;
    cents += net;
    text += fmt::format("2025-{:02};FR-Z03-25-{:05};{};{};Stream abonnement;{};{},{:02};EUR\n", 1 + i % 6, i % 2000,
                        kStores[i % 4], i % 3 == 0 ? "BE" : "FR", 1 + i % 40, net / 100, net % 100);
  }
  const std::string total = fmt::format("Total;;;;;;{},{:02};\n", cents / 100, cents % 100);
  testing::expect_streamed_alike(example, text + total, {}, 4096);
  // A control total that differs is the callers' to report; one row of tracks after it refuses.
  testing::expect_streamed_alike(example, text + "Total;;;;;;1,00;\n", {}, 4096);
  testing::expect_streamed_alike(example, text + total + "2025-01;FR-Z03-25-00001;Deezer;FR;;1;1,00;EUR\n", {},
                                 4096);
  // An unreadable amount far down the file.
  testing::expect_streamed_alike(example, text + "2025-01;FR-Z03-25-00001;Deezer;FR;;1;n/a;EUR\n", {}, 4096);
}

}  // namespace
}  // namespace tallyhand::reports
