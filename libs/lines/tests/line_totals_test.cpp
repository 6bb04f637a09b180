// A report's line totals: lines of one ISRC, codes, title, artist, currency and month become one
// total in the place of the first; lines without an ISRC stay as they are; the blob text reads
// back as the totals written, and nothing else reads.
#include "lines/line_totals.hpp"

#include "lines/compact_lines.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lines/tests/lines_test_support.hpp"
#include "reports/tests/line_texts.hpp"

namespace tallyhand::lines {
namespace {

using reports::Line;
using reports::testing::text;
using testing::isrc_line;
using testing::sale_line;

Line sold(const char* isrc, std::uint32_t row, std::int64_t cents, int month = 2) {
  Line line = isrc_line(isrc, row);
  line.net = base::Decimal::from_cents(cents);
  line.quantity = base::Decimal::from_int(row);
  line.sale_month = {2025, static_cast<std::uint8_t>(month)};
  return line;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(LineTotals, LinesOfOneIsrcCodesTitleArtistCurrencyAndMonthAddUpInThePlaceOfTheFirst) {
  Line titled = sold("FRZ000000001", 5, 100);
  titled.track_title = text("Nuit");
  Line dollars = sold("FRZ000000001", 6, 100);
  dollars.currency = text("USD");
  Line album = sale_line(7);
  album.upc = text("3760000000001");
  album.product = reports::ProductLevel::release;
  Line same_album = album;
  same_album.row_no = 8;
  const std::vector<Line> lines{sold("FRZ000000001", 2, 150), sold("FRZ000000002", 3, 20), sold("FRZ000000001", 4, -25),
                                titled, dollars, sold("FRZ000000001", 9, 5, 3), album, same_album,
                                sold("FRZ000000002", 10, 1)};
  const auto totals = fold_line_totals(lines);
  ASSERT_TRUE(totals);
  ASSERT_EQ(totals->lines.size(), 7u);
  EXPECT_EQ(totals->rows, (std::vector<std::uint64_t>{2, 2, 1, 1, 1, 1, 1}));
  EXPECT_EQ(totals->lines[0].row_no, 2u);
  EXPECT_EQ(totals->lines[0].net, base::Decimal::from_cents(125));
  EXPECT_EQ(totals->lines[0].quantity, base::Decimal::from_int(6));
  EXPECT_EQ(totals->lines[1].net, base::Decimal::from_cents(21));
  EXPECT_EQ(totals->lines[2].track_title->view(), "Nuit");
  EXPECT_EQ(totals->lines[3].currency.view(), "USD");
  EXPECT_EQ(totals->lines[4].sale_month, (base::YearMonthParts{2025, 3}));
  // Album lines stay lines of their own, with their row numbers.
  EXPECT_EQ(totals->lines[5], album);
  EXPECT_EQ(totals->lines[6], same_album);

  const auto text_form = write_line_totals(*totals);
  ASSERT_TRUE(text_form);
  const auto read = read_line_totals(bytes_of(*text_form));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, *totals);
  // The lines are written in the compact form, after the mark and the counts.
  const std::string_view body = std::string_view(*text_form).substr(text_form->find('\n', 14) + 1);
  EXPECT_TRUE(is_compact_lines(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
  // Totals written before, their lines as JSON text, still read the same.
  const std::string first_form =
      "line-totals/1\n" + nlohmann::json(totals->rows).dump() + "\n" + write_lines(totals->lines).value();
  const auto read_first = read_line_totals(bytes_of(first_form));
  ASSERT_TRUE(read_first) << read_first.error().message();
  EXPECT_EQ(*read_first, *totals);
}

TEST(LineTotals, ASumThatNoLongerFitsGivesNoTotals) {
  Line big = sold("FRZ000000001", 2, 0);
  big.net = *base::Decimal::parse("79228162514264337593543950335");
  EXPECT_FALSE(fold_line_totals(std::vector<Line>{big, big}).has_value());
}

// An import folds at most so many totals (more would not fit a blob): past them the folder lets
// go of what it held and the report keeps none, so lines of codes that never repeat (or no
// codes at all) cost the import no memory.
TEST(LineTotals, PastTheMostTotalsTheFolderGivesUpAndHoldsNothing) {
  LineTotalsFolder folder(3);
  EXPECT_TRUE(folder.add(sold("FRZ000000001", 2, 1)));
  EXPECT_TRUE(folder.add(sold("FRZ000000002", 3, 1)));
  EXPECT_TRUE(folder.add(sale_line(4)));
  EXPECT_TRUE(folder.add(sold("FRZ000000001", 5, 1))) << "a line of a total already held";
  EXPECT_FALSE(folder.add(sale_line(6)));
  EXPECT_TRUE(folder.failed());
  EXPECT_FALSE(folder.add(sold("FRZ000000001", 7, 1)));
  EXPECT_TRUE(folder.take().lines.empty());

  LineTotalsFolder isrcs(2);
  EXPECT_TRUE(isrcs.add(sold("FRZ000000001", 2, 1)));
  EXPECT_TRUE(isrcs.add(sold("FRZ000000002", 3, 1)));
  EXPECT_FALSE(isrcs.add(sold("FRZ000000003", 4, 1)));
  EXPECT_TRUE(isrcs.failed());
}

TEST(LineTotals, OnlyTheirOwnFormReads) {
  const std::string lines = write_lines(std::vector<Line>{sold("FRZ000000001", 2, 1)}).value();
  for (const std::string& bad : {std::string(), std::string("line-totals/1"), std::string("line-totals/2\n[1]\n") + lines,
                                 std::string("line-totals/1\n[0]\n") + lines, std::string("line-totals/1\n[1,1]\n") + lines,
                                 std::string("line-totals/1\n{}\n") + lines, std::string("line-totals/1\n[-1]\n") + lines,
                                 std::string("line-totals/1\n[1.5]\n") + lines, std::string("line-totals/1\n[1]\n[{]"),
                                 lines}) {
    EXPECT_FALSE(read_line_totals(bytes_of(bad)).has_value()) << bad;
  }
  EXPECT_TRUE(read_line_totals(bytes_of("line-totals/1\n[1]\n" + lines)).has_value());
}

}  // namespace
}  // namespace tallyhand::lines
