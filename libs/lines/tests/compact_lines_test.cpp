#include "lines/compact_lines.hpp"

#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lines/lines_cache.hpp"
#include "lines/report_lines.hpp"
#include "lines/tests/lines_test_support.hpp"
#include "store/read.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::lines {
namespace {

using reports::Line;
using testing::json;
using testing::sale_line;
using testing::text;

using Bytes = std::vector<std::uint8_t>;

std::string fixture(const std::string& name) {
  std::ifstream in(tallyhand::test::source_dir() + "/libs/lines/tests/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes compact(std::span<const Line> lines) {
  auto bytes = write_compact_lines(lines);
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes.value_or(Bytes{});
}

std::expected<LineList, LinesBlobError> read(const Bytes& bytes) { return read_line(std::span<const std::uint8_t>(bytes)); }

// Lines that differ in every column from one line to the next: row numbers that go back, months
// of several years, texts seen once and texts repeated, every scale.
std::vector<Line> varied_lines(std::size_t count) {
  std::vector<Line> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Line line = sale_line(static_cast<std::uint32_t>(i % 97 == 0 ? 4294967295u - i : 2 + i));
    line.sale_month = {static_cast<std::int32_t>(1990 + i % 40), static_cast<std::uint8_t>(1 + i % 12)};
    line.isrc = text("FRZ03" + std::to_string(2600000 + i));
    if (i % 3 != 0) line.store = text(i % 2 ? "Deezer" : "Spotify");
    line.track_title = text("Titre " + std::to_string(i % 500));
    line.kind = static_cast<reports::LineKind>(i % 5);
    line.channel = static_cast<terms::Channel>(i % 5);
    line.usage = static_cast<terms::Usage>(i % 6);
    if (i % 4 == 1) line.product = reports::ProductLevel::release;
    line.quantity = *base::Decimal::from_parts(i % 1000, static_cast<int>(i % 29), i % 7 == 3);
    line.net = base::Decimal::from_cents(static_cast<std::int64_t>(i * 37 % 100000) - 5000);
    if (i % 5 == 0) line.gross = *base::Decimal::from_parts(base::Decimal::kMaxMantissa - i, 28, true);
    if (i % 9 == 0) line.fx_rate = *base::Decimal::parse("1.1700000000000000000000000001");
    lines.push_back(line);
  }
  return lines;
}

// Every blob written before the compact form, of which the fixture is one, still reads to the
// same lines: written back in the first form they give the fixture's bytes exactly, and the
// compact form keeps them all.
TEST(CompactLines, TheFirstFormStillReadsToTheSameLinesByteForByte) {
  const std::string first_form = fixture("lines_blob_v1.json");
  ASSERT_GT(first_form.size(), 20'000u);
  const auto lines = read_line(first_form);
  ASSERT_TRUE(lines) << lines.error().message();
  ASSERT_EQ(lines->size(), 48u);
  const auto written = write_lines(*lines);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, first_form);

  const Bytes bytes = compact(*lines);
  const auto again = read(bytes);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *lines);
  EXPECT_EQ(*write_lines(*again), first_form);
  EXPECT_LT(bytes.size() * 3, first_form.size()) << bytes.size();
}

TEST(CompactLines, RoundTripsEveryValueAndGivesTheSameBytesForTheSameLines) {
  EXPECT_EQ(compact({}), Bytes(kCompactLinesMark.begin(), kCompactLinesMark.end()));
  EXPECT_TRUE(read(compact({}))->empty());

  for (const std::size_t count : {std::size_t{1}, std::size_t{1000}, kCompactChunkLines, kCompactChunkLines + 1,
                                  std::size_t{70'000}}) {
    SCOPED_TRACE(count);
    const std::vector<Line> lines = varied_lines(count);
    const Bytes bytes = compact(lines);
    ASSERT_TRUE(is_compact_lines(bytes));
    const auto back = read(bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, lines);
    EXPECT_EQ(compact(*back), bytes);
  }
}

TEST(CompactLines, WritesBlobsOfAtMostTheLimitThatReadInOrderToTheLines) {
  const std::vector<Line> lines = varied_lines(100'000);
  const Bytes whole = compact(lines);
  const std::uint64_t limit = whole.size() / 2;
  std::vector<Bytes> blobs;
  CompactLinesWriter writer(limit, [&](Bytes&& blob) {
    blobs.push_back(std::move(blob));
    return true;
  });
  for (const Line& line : lines) ASSERT_TRUE(*writer.add(line));
  ASSERT_TRUE(*writer.finish());
  ASSERT_GE(blobs.size(), 2u);
  LineList joined;
  for (const Bytes& blob : blobs) {
    EXPECT_LE(blob.size(), limit);
    ASSERT_TRUE(read_lines_into(blob, joined));
  }
  EXPECT_EQ(joined, lines);

  // A sink that stops the writing stops it for good.
  std::size_t handed = 0;
  CompactLinesWriter stopped(1, [&](Bytes&&) { return ++handed < 1; });
  bool more = true;
  for (const Line& line : lines) {
    more = *stopped.add(line);
    if (!more) break;
  }
  EXPECT_FALSE(more);
  EXPECT_FALSE(*stopped.finish());
  EXPECT_EQ(handed, 1u);
}

TEST(CompactLines, RefusesToWriteTextThatIsNotUtf8) {
  Line line = sale_line();
  line.store_raw = text(std::string("caf\xe9"));
  EXPECT_FALSE(write_compact_lines(std::vector<Line>{line}));
  line = sale_line();
  line.sale_month.month = 13;
  EXPECT_FALSE(write_compact_lines(std::vector<Line>{line}));
}

// One chunk of `count` lines around the given columns, compressed as the writer does (or with
// the flags given).
Bytes chunk_of(const std::string& columns, std::uint32_t count, bool checksum = true) {
  Bytes out(kCompactLinesMark.begin(), kCompactLinesMark.end());
  std::string frame(ZSTD_compressBound(columns.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), columns.data(), columns.size()));
  ZSTD_freeCCtx(context);
  for (const std::uint32_t value : {count, static_cast<std::uint32_t>(frame.size())}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// The columns of one sale line (as `sale_line` makes it), with its parts replaceable.
struct OneLine {
  std::string dictionary = std::string("\x01\x03") + "EUR";
  std::string row = "\x04";                  // row 2
  std::string kind = std::string(1, '\0');   // sale
  std::string month = "\xf4\xfb\x02";        // zigzag(2026 * 12 + 2) = 48628
  std::string texts = std::string(13, '\0');  // none
  std::string enums = std::string("\x00\x00\x00\x00\x00", 5);  // home, streaming, subscription, track, none
  std::string quantity = std::string("\x00\x02", 2);             // 1
  std::string gross = "\xff";
  std::string net = std::string("\x02\x64", 2);  // 0.50
  std::string currency = "\x01";
  std::string rest = std::string("\x00\xff\xff", 3);  // no original currency, fx rate or fee

  std::string columns() const {
    return dictionary + row + kind + month + texts + enums + quantity + gross + net + currency + rest;
  }
};

TEST(CompactLines, RefusesTheWholeBlobOnAnyFault) {
  Line expected = sale_line();
  expected.channel = terms::Channel::streaming;
  expected.usage = terms::Usage::subscription;
  const auto good = read(chunk_of(OneLine().columns(), 1));
  ASSERT_TRUE(good) << good.error().message();
  ASSERT_EQ(good->size(), 1u);
  EXPECT_EQ((*good)[0], expected);

  const auto with = [](auto change) {
    OneLine line;
    change(line);
    return line.columns();
  };
  const std::vector<std::pair<const char*, Bytes>> cases{
      {"no checksum", chunk_of(OneLine().columns(), 1, false)},
      {"a count of 0", chunk_of(OneLine().columns(), 0)},
      {"a count past what the columns hold", chunk_of(OneLine().columns(), 2)},
      {"more lines than a chunk may hold", chunk_of(OneLine().columns(), kCompactChunkLines + 1)},
      {"bytes left over", chunk_of(OneLine().columns() + std::string(1, '\0'), 1)},
      {"an index past the dictionary", chunk_of(with([](OneLine& l) { l.currency = "\x02"; }), 1)},
      {"no currency", chunk_of(with([](OneLine& l) { l.currency = std::string(1, '\0'); }), 1)},
      {"a kind out of range", chunk_of(with([](OneLine& l) { l.kind = "\x05"; }), 1)},
      {"a product out of range", chunk_of(with([](OneLine& l) { l.enums[4] = '\x03'; }), 1)},
      {"a scale above 28", chunk_of(with([](OneLine& l) { l.quantity[0] = 29; }), 1)},
      {"an absent required decimal", chunk_of(with([](OneLine& l) { l.net = "\xff"; }), 1)},
      {"a zero with a sign", chunk_of(with([](OneLine& l) { l.quantity = std::string("\x00\x01", 2); }), 1)},
      {"a mantissa past 96 bits",
       chunk_of(with([](OneLine& l) { l.quantity = std::string("\x00", 1) + std::string(13, '\xff') + "\x7f"; }), 1)},
      {"a row number below 0", chunk_of(with([](OneLine& l) { l.row = "\x05"; }), 1)},
      {"a row number past 32 bits", chunk_of(with([](OneLine& l) { l.row = "\x80\x80\x80\x80\x20"; }), 1)},
      {"a varint past 64 bits", chunk_of(with([](OneLine& l) { l.row = std::string(10, '\xff') + "\x01"; }), 1)},
      {"a text that is not UTF-8", chunk_of(with([](OneLine& l) { l.dictionary = "\x02\x03" "EUR" "\x01\xe9"; }), 1)},
      {"a dictionary cut short", chunk_of(with([](OneLine& l) { l.dictionary = "\x01\x09" "EUR"; }), 1)},
  };
  for (const auto& [what, bytes] : cases) {
    EXPECT_FALSE(read(bytes)) << what;
  }

  // Any blob cut short, any byte changed, and anything after the last chunk.
  const Bytes blob = compact(varied_lines(200));
  for (std::size_t size = 1; size < blob.size(); size += 7) {
    if (size == kCompactLinesMark.size()) continue;  // the mark alone is the empty list
    EXPECT_FALSE(read(Bytes(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(size)))) << size;
  }
  for (std::size_t at = 0; at < blob.size(); at += 13) {
    Bytes changed = blob;
    changed[at] ^= 0x20;
    EXPECT_FALSE(read(changed)) << at;
  }
  Bytes longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(read(longer));
}

// Read a chunk at a time, a blob gives its lines in order, a chunk's worth at most in a piece;
// a fault is found when its chunk is reached, and a sink that stops the reading stops it.
TEST(CompactLines, ReadsAChunkAtATimeToTheSameLines) {
  const std::vector<Line> lines = varied_lines(3 * kCompactChunkLines + 11);
  const Bytes blob = compact(lines);
  std::size_t count = 0, at = 0, differ = 0;
  const auto read_all = read_compact_pieces(blob, [&](std::span<const Line> piece) {
    EXPECT_LE(piece.size(), kCompactChunkLines);
    // The lines (and the texts they view) live during the call only: compared here.
    for (const Line& line : piece) differ += at < lines.size() && line == lines[at++] ? 0 : 1;
    ++count;
    return true;
  });
  ASSERT_TRUE(read_all) << read_all.error().message();
  EXPECT_TRUE(*read_all);
  EXPECT_GE(count, 4u);
  EXPECT_EQ(at, lines.size());
  EXPECT_EQ(differ, 0u);

  std::size_t seen = 0;
  const auto stopped = read_compact_pieces(blob, [&](std::span<const Line>) { return ++seen < 2; });
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(*stopped);
  EXPECT_EQ(seen, 2u);

  Bytes broken = blob;
  broken[broken.size() - 3] ^= 0x20;  // inside the last chunk
  seen = 0;
  EXPECT_FALSE(read_compact_pieces(broken, [&](std::span<const Line>) { return ++seen > 0; }));
  EXPECT_GE(seen, 1u);
}

class StoredReportLinesTest : public testing::LinesDbTest {};

// An import group's lines handed on a piece at a time, from the blobs or from the lines cache,
// are its lines in order; a blob that does not read fails the reading as the whole load fails.
TEST_F(StoredReportLinesTest, AReportsLinesReadInPiecesAreItsLinesInOrder) {
  const std::vector<Line> lines = varied_lines(60'000);
  const auto stored = store_report_lines(blobs(), lines, compact(lines).size() / 2);
  ASSERT_TRUE(stored) << stored.error().message();
  ASSERT_GE(stored->ids.size(), 2u);
  json group = json::object();
  stored->name_in(group);

  const auto in_pieces = [&]() {
    std::vector<std::uint32_t> rows;
    const auto read = for_each_import_line_piece(blobs(), group, [&](std::span<const Line> piece) {
      EXPECT_LE(piece.size(), std::max(kLinePieceLines, kCompactChunkLines));
      for (const Line& line : piece) rows.push_back(line.row_no);
      return true;
    });
    EXPECT_TRUE(read && *read);
    return rows;
  };
  std::vector<std::uint32_t> expected;
  for (const Line& line : lines) expected.push_back(line.row_no);
  LinesCache::process().clear();
  EXPECT_EQ(in_pieces(), expected);
  EXPECT_EQ(LinesCache::process().size(), 0u);  // nothing kept
  ASSERT_TRUE(load_shared_import_lines(blobs(), group));  // now the cache holds them
  EXPECT_EQ(in_pieces(), expected);
  LinesCache::process().clear();

  const auto refused = for_each_import_line_piece(blobs(), json{{"lines_blob", "not an id"}},
                                                  [](std::span<const Line>) { return true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoredLinesError::Kind::bad_blob_id);
}

// A report whose lines pass one blob's bound is stored as several blobs that the row names in
// order, and loads back whole.
TEST_F(StoredReportLinesTest, LinesPastOneBlobGoIntoSeveralThatTheRowNamesInOrder) {
  const std::vector<Line> lines = varied_lines(100'000);
  const auto stored = store_report_lines(blobs(), lines, compact(lines).size() / 3);
  ASSERT_TRUE(stored) << stored.error().message();
  ASSERT_GE(stored->ids.size(), 3u);
  ASSERT_EQ(stored->sizes.size(), stored->ids.size());

  json group{{"rows", lines.size()}};
  stored->name_in(group);
  EXPECT_EQ(group["lines_blob"], stored->ids.front());
  EXPECT_EQ(group["lines_blobs"], json(stored->ids));
  EXPECT_EQ(lines_blob_ids(group), stored->ids);
  put("report", "r-1", "import", group);
  auto loaded = load_report_lines(db(), blobs(), "r-1");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, lines);

  // One blob: no "lines_blobs".
  const std::vector<Line> few = varied_lines(10);
  const auto one = store_report_lines(blobs(), few);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->ids.size(), 1u);
  json single{{"lines_blobs", "left from before"}};
  one->name_in(single);
  EXPECT_EQ(single, json({{"lines_blob", one->ids.front()}}));
  EXPECT_EQ(*load_import_lines(blobs(), single), few);
}

}  // namespace
}  // namespace tallyhand::lines
