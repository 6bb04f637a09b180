/*
 * Packs report lines column by column into compressed chunks and reads them back, refusing a blob
 * at its first fault. CompactLinesWriter fills one Chunk line by line; a full chunk is compressed
 * and appended to the blob, which goes to the sink when the next chunk would not fit. `finish`
 * must follow the last `add`, or the lines still held in the open chunk and blob are lost.
 * Reading, walk_chunks checks and decompresses each frame and a ChunkReader fills lines from its
 * columns. Apart from kTexts the two directions share no list of columns, so their orders must
 * change together.
 */
#include "lines/compact_lines.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>

#include <simdjson.h>

#include "reports/line_text.hpp"

namespace tallyhand::lines {
namespace {

using reports::Line;
using reports::OptionalText;

using Mantissa = base::Decimal::Mantissa;

// A chunk closes once its columns pass this many bytes, so that a reader holds a few MiB.
constexpr std::size_t kChunkBytes = 4u << 20;
// zstd's level: fast, and with column data within a few per cent of the slower levels.
constexpr int kLevel = 3;
// The most a chunk's columns may take once decompressed: nothing the writer makes comes near.
constexpr std::uint64_t kMostChunkBytes = 256u << 20;
// Stands in the scale column for an absent decimal. It lies above base::Decimal::kMaxScale, so no
// real scale can be mistaken for it.
constexpr std::uint8_t kNoScale = 0xFF;

// The 13 optional texts of the columns, in their column order.
constexpr std::array<OptionalText Line::*, 13> kTexts{
    &Line::isrc,      &Line::upc,           &Line::track_title, &Line::track_artist, &Line::release_title,
    &Line::release_artist, &Line::catalogue_no, &Line::label,  &Line::sales_type,   &Line::store_raw,
    &Line::store,     &Line::territory_raw, &Line::country,
};

LinesBlobError fault(std::string_view what) {
  return LinesBlobError(std::string("the compact lines blob does not read: ") + std::string(what));
}

// Takes a Mantissa rather than 64 bits because a decimal's packed mantissa can need 97. 300 is
// written as 0xAC 0x02: its low seven bits (0x2C) with the high bit set, then 300 >> 7 = 2.
void put_varint(std::string& out, Mantissa value) {
  while (value >= 0x80) {
    out += static_cast<char>(static_cast<std::uint8_t>(value) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(static_cast<std::uint8_t>(value));
}

// Maps small differences of either sign to small numbers, so that they fit one varint byte: 0, -1,
// 1, -2 become 0, 1, 2, 3. The shift to the left is done unsigned, and `value >> 63` is all ones
// for a negative value, which flips the bits.
std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
// Undoes zigzag: the low bit is the sign, so 3 gives 1 ^ -1 = -2.
std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// Counts months on one scale so that neighbouring months differ by 1 across a year's end: March
// 2024 is 2024 * 12 + 2 = 24290. `read_columns` holds the inverse.
std::int64_t month_number(base::YearMonthParts month) { return std::int64_t{month.year} * 12 + (month.month - 1); }

// Written byte by byte so that the blob does not depend on the machine's byte order; `get_u32`
// reads it back.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

// The size is compared first, so that memcmp never reads past the end of a short input.
bool is_compact_lines(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kCompactLinesMark.size() &&
         std::memcmp(bytes.data(), kCompactLinesMark.data(), kCompactLinesMark.size()) == 0;
}

// The columns of the chunk being filled.
class CompactLinesWriter::Chunk {
 public:
  std::size_t lines() const { return lines_; }
  std::size_t bytes() const { return bytes_; }

  // Appends one value to every column, which is what lets the reader match values to lines by
  // position alone. The line is counted last, once all its columns are written.
  std::expected<void, LinesBlobError> add(const Line& line) {
    // Checked before any column is touched. A month of 0 would otherwise be stored as December of
    // the year before, since only the combined month number is kept.
    if (line.sale_month.month < 1 || line.sale_month.month > 12) {
      return std::unexpected(LinesBlobError("a month of the lines is outside 1 to 12"));
    }
    bytes_ += 8;  // the row, kind, month and enumeration columns, about
    // Widened to 64 signed bits because a row number may be lower than the one before it. Rows 5,
    // 6, 9 have differences 5, 1, 3 and are stored as 10, 2, 6.
    put_varint(row_no_, zigzag(std::int64_t{line.row_no} - std::int64_t{previous_row_}));
    previous_row_ = line.row_no;
    kind_ += static_cast<char>(line.kind);
    put_varint(month_, zigzag(month_number(line.sale_month) - previous_month_));
    previous_month_ = month_number(line.sale_month);
    // The order of the `text` calls, here and for the two currencies below, decides the
    // dictionary's order and so the blob's bytes.
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      if (!text(texts_[i], line.*kTexts[i])) return std::unexpected(not_utf8());
    }
    enums_[0] += static_cast<char>(line.territory);
    enums_[1] += static_cast<char>(line.channel);
    enums_[2] += static_cast<char>(line.usage);
    enums_[3] += static_cast<char>(line.product_level);
    // Shifted by one to leave 0 for an absent product; `read_columns` takes the one off again.
    enums_[4] += static_cast<char>(line.product ? 1 + static_cast<int>(*line.product) : 0);
    decimal(0, line.quantity);
    decimal(1, line.gross);
    decimal(2, line.net);
    if (!text(currency_, OptionalText(line.currency))) return std::unexpected(not_utf8());
    if (!text(original_currency_, line.original_currency)) return std::unexpected(not_utf8());
    decimal(3, line.fx_rate);
    decimal(4, line.fee);
    ++lines_;
    return {};
  }

  // The chunk's columns, compressed, after its count and size; the chunk starts anew.
  void close(std::vector<std::uint8_t>& out) {
    // The columns are joined into one buffer so that they are compressed as one frame. `bytes_` is
    // an estimate, so the reservation only saves reallocations and does not limit the size.
    std::string columns;
    columns.reserve(bytes_ + 16);
    // The dictionary goes first because the reader must hold it before it can resolve an index in
    // a text column.
    put_varint(columns, dictionary_.size());
    for (const std::string& entry : dictionary_) {
      put_varint(columns, entry.size());
      columns += entry;
    }
    for (const std::string* column : {&row_no_, &kind_, &month_}) columns += *column;
    for (const std::string& column : texts_) columns += column;
    for (const std::string& column : enums_) columns += column;
    // The scales go before the mantissas: the reader learns from them which lines have a mantissa
    // at all, since an absent value writes none.
    const auto decimal_columns = [&](std::size_t i) {
      columns += scales_[i];
      columns += mantissas_[i];
    };
    decimal_columns(0);
    decimal_columns(1);
    decimal_columns(2);
    columns += currency_;
    columns += original_currency_;
    decimal_columns(3);
    decimal_columns(4);

    // The chunk's head is 8 bytes: the count, then a size that is left 0 here and filled in below,
    // once the frame's length is known.
    const std::size_t start = out.size();
    put_u32(out, static_cast<std::uint32_t>(lines_));
    put_u32(out, 0);
    out.resize(start + 8 + ZSTD_compressBound(columns.size()));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kLevel);
    // walk_chunks refuses a frame without the checksum flag or without a content size, so both
    // settings are part of the format.
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
    const std::size_t written =
        ZSTD_compress2(context, out.data() + start + 8, out.size() - start - 8, columns.data(), columns.size());
    ZSTD_freeCCtx(context);
    // The bound is zstd's own: compressing into it cannot fail but for memory, which throws.
    if (ZSTD_isError(written)) throw std::bad_alloc();
    // Cuts off the unused part of zstd's bound, so that the next chunk follows directly on this
    // frame.
    out.resize(start + 8 + written);
    // Fills in the frame's size over the placeholder, at bytes 4 to 7 of the chunk, low byte first
    // as in put_u32.
    for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<std::uint8_t>(written >> (8 * i));
    *this = Chunk();
  }

 private:
  static LinesBlobError not_utf8() { return LinesBlobError("a text of the lines is not valid UTF-8"); }

  // Writes the text's dictionary index plus one, adding the text on its first use; the third
  // distinct text of a chunk is written as 3. Answers false only for a text that is not valid
  // UTF-8, which is then not added.
  bool text(std::string& column, const OptionalText& value) {
    if (!value) {
      column += '\0';
      bytes_ += 1;
      return true;
    }
    const std::string_view characters = value->view();
    auto found = index_.find(characters);
    if (found == index_.end()) {
      // Checked on first use only: a text found in the index passed this check when it was added.
      if (!simdjson::validate_utf8(characters.data(), characters.size())) return false;
      dictionary_.emplace_back(characters);
      // The key must view the dictionary's own string, not `characters`, which belongs to the
      // caller's line and may be gone before the chunk closes.
      found = index_.emplace(dictionary_.back(), static_cast<std::uint32_t>(dictionary_.size() - 1)).first;
      // The 2 is an allowance for the length in front of the dictionary's entry.
      bytes_ += characters.size() + 2;
    }
    const std::size_t before = column.size();
    put_varint(column, std::uint64_t{found->second} + 1);
    bytes_ += column.size() - before;
    return true;
  }

  // Writes a scale for every line but a mantissa only for a present value. The sign takes the low
  // bit: -12.5 as mantissa 125 at scale 1 gives scale byte 1 and the number 125 * 2 + 1 = 251.
  void decimal(std::size_t i, const base::OptionalDecimal& value) {
    if (!value) {
      scales_[i] += static_cast<char>(kNoScale);
      ++bytes_;
      return;
    }
    scales_[i] += static_cast<char>(value->scale());
    const std::size_t before = mantissas_[i].size();
    put_varint(mantissas_[i], (value->mantissa() << 1) | (value->is_negative() ? 1 : 0));
    bytes_ += 1 + mantissas_[i].size() - before;
  }

  std::size_t lines_ = 0;
  // A running estimate of the uncompressed columns, kept so that `add` can decide when to close
  // without summing the column strings for each line.
  std::size_t bytes_ = 0;
  // This and the month below start at 0 in each new chunk, as in the reader, so that a chunk can
  // be read without the ones before it.
  std::uint32_t previous_row_ = 0;
  std::int64_t previous_month_ = 0;
  // Texts in order of first use; the index views the deque's strings, which never move.
  std::deque<std::string> dictionary_;
  // From a text to its position in the dictionary. Its keys are views, so an entry must not be
  // removed from or changed in the deque while it is indexed.
  std::unordered_map<std::string_view, std::uint32_t> index_;
  std::string row_no_, kind_, month_, currency_, original_currency_;
  std::array<std::string, 13> texts_;
  std::array<std::string, 5> enums_;
  std::array<std::string, 5> scales_, mantissas_;  // quantity, gross, net, fx_rate, fee
};

// The blob starts out with the mark in place, so chunks are simply appended and a blob without
// lines is already complete.
CompactLinesWriter::CompactLinesWriter(std::uint64_t piece_limit, PieceSink piece)
    : piece_limit_(piece_limit), piece_(std::move(piece)), chunk_(std::make_unique<Chunk>()) {
  blob_.assign(kCompactLinesMark.begin(), kCompactLinesMark.end());
}

// Defined here because the header only declares Chunk, and unique_ptr needs the complete type to
// destroy it.
CompactLinesWriter::~CompactLinesWriter() = default;

// The line goes into the chunk before the limits are tested, so a chunk may pass the byte limit by
// one line. The test for equality is enough for the count, which rises by one and restarts at 0
// with each chunk.
std::expected<bool, LinesBlobError> CompactLinesWriter::add(const Line& line) {
  if (stopped_) return false;
  if (auto added = chunk_->add(line); !added) return std::unexpected(std::move(added.error()));
  if (chunk_->lines() == kCompactChunkLines || chunk_->bytes() >= kChunkBytes) return close_chunk();
  return true;
}

std::expected<bool, LinesBlobError> CompactLinesWriter::finish() {
  if (stopped_) return false;
  // An empty chunk is not written, since the reader refuses a count of 0. The blob is handed over
  // even so, which gives the mark alone when there were no lines.
  if (chunk_->lines() > 0 && !close_chunk()) return false;
  return hand_over();
}

bool CompactLinesWriter::close_chunk() {
  std::vector<std::uint8_t> closed;
  chunk_->close(closed);
  // The limit is tested against the compressed size, known only now. With a limit of 10 MB, a blob
  // of 6 MB and a chunk of 5 MB, the 6 MB are handed over and the chunk opens the next blob.
  // Without the test of `chunks_in_blob_`, a chunk over the limit would send an empty blob ahead
  // of itself.
  if (chunks_in_blob_ > 0 && blob_.size() + closed.size() > piece_limit_ && !hand_over()) return false;
  blob_.insert(blob_.end(), closed.begin(), closed.end());
  ++chunks_in_blob_;
  return true;
}

bool CompactLinesWriter::hand_over() {
  // The swap leaves a fresh mark in `blob_` before the sink runs, so the sink can take the full
  // vector for itself and the writer is ready for the next chunk.
  std::vector<std::uint8_t> full(kCompactLinesMark.begin(), kCompactLinesMark.end());
  full.swap(blob_);
  chunks_in_blob_ = 0;
  if (!piece_(std::move(full))) stopped_ = true;
  return !stopped_;
}

std::expected<std::vector<std::uint8_t>, LinesBlobError> write_compact_lines(std::span<const Line> lines) {
  std::vector<std::uint8_t> blob;
  // With the largest limit there is no hand-over between chunks, so the sink runs once, from
  // `finish`.
  CompactLinesWriter writer(std::numeric_limits<std::uint64_t>::max(), [&](std::vector<std::uint8_t>&& whole) {
    blob = std::move(whole);
    return true;
  });
  for (const Line& line : lines) {
    if (auto added = writer.add(line); !added) return std::unexpected(std::move(added.error()));
  }
  if (auto done = writer.finish(); !done) return std::unexpected(std::move(done.error()));
  return blob;
}

namespace {

// Reads one chunk's columns into lines appended to the list.
class ChunkReader {
 public:
  ChunkReader(std::string_view columns, LineList& into) : in_(columns), into_(into) {}

  // Lines are stored by column, so all `count` lines are made first and then filled one column at
  // a time.
  std::expected<void, LinesBlobError> read(std::size_t count) {
    if (!read_dictionary()) return std::unexpected(fault(fault_));
    const std::size_t first = into_.size();
    for (std::size_t i = 0; i < count; ++i) into_.emplace_back();
    // Taken only after the last emplace_back, because growth of the list may move its lines.
    const std::span<Line> lines(into_.data() + first, count);
    if (!read_columns(lines)) return std::unexpected(fault(fault_));
    if (!in_.empty()) return std::unexpected(fault("bytes are left after a chunk's columns"));
    return {};
  }

 private:
  // Keeps the message and answers false, so that a check can be written as `return fail(...)`.
  // Only the pointer is kept, so the message must be a string literal.
  bool fail(const char* what) {
    fault_ = what;
    return false;
  }

  bool varint(Mantissa& value, unsigned bits) {
    value = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (in_.empty()) return fail("a chunk's columns end inside a number");
      const auto byte = static_cast<std::uint8_t>(in_.front());
      in_.remove_prefix(1);
      // Refuses bits beyond the column's width instead of dropping them. For 64 bits the tenth
      // byte comes at shift 63 and may hold only 0 or 1; an eleventh is refused by the first test,
      // which also keeps `bits - shift` from going below zero.
      if (shift >= bits || (shift > 0 && (Mantissa{byte & 0x7Fu} >> (bits - shift)) != 0)) {
        return fail("a number is wider than its column");
      }
      value |= Mantissa{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
  }
  bool varint64(std::uint64_t& value) {
    // Most values of the columns take one byte.
    if (!in_.empty() && static_cast<std::uint8_t>(in_.front()) < 0x80) {
      value = static_cast<std::uint8_t>(in_.front());
      in_.remove_prefix(1);
      return true;
    }
    // Longer numbers come here, and so does an empty input, for which `varint` sets the fault.
    Mantissa wide = 0;
    if (!varint(wide, 64)) return false;
    value = static_cast<std::uint64_t>(wide);
    return true;
  }
  bool byte(std::uint8_t& value) {
    if (in_.empty()) return fail("a chunk's columns end early");
    value = static_cast<std::uint8_t>(in_.front());
    in_.remove_prefix(1);
    return true;
  }

  bool read_dictionary() {
    std::uint64_t count = 0;
    if (!varint64(count)) return false;
    // Each text takes at least the byte of its length, so a larger count cannot be true. Testing
    // it here also keeps a false count from reserving huge memory.
    if (count > in_.size()) return fail("the dictionary counts more texts than its bytes hold");
    texts_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t size = 0;
      if (!varint64(size)) return false;
      if (size > in_.size()) return fail("a text of the dictionary is cut short");
      const std::string_view text = in_.substr(0, size);
      in_.remove_prefix(size);
      if (!simdjson::validate_utf8(text.data(), text.size())) return fail("a text is not valid UTF-8");
      // Keeps the entry that the list's pool gives back, so a text used by many lines is interned
      // once per chunk.
      texts_.push_back(into_.texts().intern(text));
    }
    return true;
  }

  // The index counts from 1, so the last entry is `texts_.size()` itself and only a larger index
  // is refused.
  bool text(OptionalText& out) {
    std::uint64_t index = 0;
    if (!varint64(index)) return false;
    if (index == 0) {
      out.reset();
      return true;
    }
    if (index > texts_.size()) return fail("a text names no entry of the dictionary");
    out = texts_[index - 1];
    return true;
  }

  // `count` is the first value refused: with 2, the bytes 0 and 1 pass. An enumeration that gains
  // a value needs its count raised in `read_columns`, or lines with the new value will be refused.
  template <class Enum>
  bool enumeration(Enum& out, std::uint8_t count) {
    std::uint8_t value = 0;
    if (!byte(value)) return false;
    if (value >= count) return fail("an enumeration value is out of range");
    out = static_cast<Enum>(value);
    return true;
  }

  // A column of decimals: every line's scale, then the present values.
  template <class Set>
  bool decimals(std::span<Line> lines, bool required, Set set) {
    scales_.resize(lines.size());
    for (std::uint8_t& scale : scales_) {
      if (!byte(scale)) return false;
      // For the absent mark the answer is `required`, so it fails only in a column that must have
      // a value; any other byte fails when it exceeds the largest scale.
      if (scale == kNoScale ? required : scale > base::Decimal::kMaxScale) return fail("a decimal's scale is out of range");
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (scales_[i] == kNoScale) {
        set(lines[i], base::OptionalDecimal());
        continue;
      }
      Mantissa packed = 0;
      // 97 bits are the 96 of the mantissa and the sign bit below them.
      if (!varint(packed, 97)) return false;
      const bool negative = (packed & 1) != 0;
      const Mantissa mantissa = packed >> 1;
      // Zero has one accepted sign, so the packed number 1 (mantissa 0, negative) is refused.
      if (negative && mantissa == 0) return fail("a zero carries a sign");
      auto value = base::Decimal::from_parts(mantissa, scales_[i], negative);
      if (!value) return fail("a decimal is out of range");
      set(lines[i], base::OptionalDecimal(*value));
    }
    return true;
  }

  // Reads the columns in exactly the order in which Chunk::close joins them. Nothing in the data
  // names a column, so a swapped pair would be read as the wrong fields or fail at some later
  // check.
  bool read_columns(std::span<Line> lines) {
    std::int64_t row = 0;
    for (Line& line : lines) {
      std::uint64_t delta = 0;
      if (!varint64(delta)) return false;
      row += unzigzag(delta);
      if (row < 0 || row > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return fail("a row number is out of range");
      line.row_no = static_cast<std::uint32_t>(row);
    }
    for (Line& line : lines) {
      if (!enumeration(line.kind, 5)) return false;
    }
    std::int64_t month = 0;
    for (Line& line : lines) {
      std::uint64_t delta = 0;
      if (!varint64(delta)) return false;
      const std::int64_t step = unzigzag(delta);
      // Every month of a signed 32-bit year lies within ±2^36 of any other.
      if (step < -(std::int64_t{1} << 40) || step > (std::int64_t{1} << 40)) return fail("a month is out of range");
      month += step;
      // Rounds down where C++ division rounds toward zero, so that months before year 0 work too:
      // month -1 gives year -1, and below -1 + 12 + 1 = 12, December. Month 24290 gives 2024 and
      // 3.
      const std::int64_t year = month >= 0 ? month / 12 : -((-month + 11) / 12);
      if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max()) {
        return fail("a month is out of range");
      }
      line.sale_month = {static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month - year * 12 + 1)};
    }
    for (OptionalText Line::*member : kTexts) {
      for (Line& line : lines) {
        if (!text(line.*member)) return false;
      }
    }
    for (Line& line : lines) {
      if (!enumeration(line.territory, 2)) return false;
    }
    for (Line& line : lines) {
      if (!enumeration(line.channel, 5)) return false;
    }
    for (Line& line : lines) {
      if (!enumeration(line.usage, 6)) return false;
    }
    for (Line& line : lines) {
      if (!enumeration(line.product_level, 2)) return false;
    }
    for (Line& line : lines) {
      std::uint8_t product = 0;
      if (!enumeration(product, 3)) return false;
      line.product = product == 0 ? std::nullopt : std::optional(static_cast<reports::ProductLevel>(product - 1));
    }
    // The value can be taken without a test because `decimals`, called with `required` true, has
    // already refused an absent one.
    const auto required = [](base::Decimal Line::*member) {
      return [member](Line& line, base::OptionalDecimal value) { line.*member = *value; };
    };
    const auto optional = [](base::OptionalDecimal Line::*member) {
      return [member](Line& line, base::OptionalDecimal value) { line.*member = value; };
    };
    if (!decimals(lines, true, required(&Line::quantity)) || !decimals(lines, false, optional(&Line::gross)) ||
        !decimals(lines, true, required(&Line::net))) {
      return false;
    }
    for (Line& line : lines) {
      // Read through an optional because a line's currency is not one: index 0 is well formed as a
      // text but refused here.
      OptionalText currency;
      if (!text(currency)) return false;
      if (!currency) return fail("a line has no currency");
      line.currency = *currency;
    }
    for (Line& line : lines) {
      if (!text(line.original_currency)) return false;
    }
    return decimals(lines, false, optional(&Line::fx_rate)) && decimals(lines, false, optional(&Line::fee));
  }

  // The part of the columns not yet read; each read takes its bytes off the front, so what is left
  // at the end is surplus.
  std::string_view in_;
  LineList& into_;
  std::vector<reports::Text> texts_;
  std::vector<std::uint8_t> scales_;
  const char* fault_ = "";
};

// Needs at least 4 bytes; the callers test the size first.
std::uint32_t get_u32(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
  return value;
}

}  // namespace

namespace {

// Walks the chunks of a compact blob in order, each checked and decompressed, and hands each
// one's line count and columns to `chunk`; stops early when `chunk` answers false.
template <class Chunk>
std::expected<bool, LinesBlobError> walk_chunks(std::span<const std::uint8_t> bytes, Chunk&& chunk) {
  if (!is_compact_lines(bytes)) return std::unexpected(fault("it does not begin with the compact form's mark"));
  bytes = bytes.subspan(kCompactLinesMark.size());
  // The buffer and the context are reused from chunk to chunk, so the view given to `chunk` holds
  // only until it returns.
  std::string columns;
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context) throw std::bad_alloc();
  // Nothing after the mark is a valid blob without lines.
  while (!bytes.empty()) {
    if (bytes.size() < 8) return std::unexpected(fault("a chunk is cut short"));
    const std::uint32_t count = get_u32(bytes);
    const std::uint32_t size = get_u32(bytes.subspan(4));
    bytes = bytes.subspan(8);
    if (count == 0) return std::unexpected(fault("a chunk holds no line"));
    if (size > bytes.size()) return std::unexpected(fault("a chunk is cut short"));
    const std::span<const std::uint8_t> frame = bytes.first(size);
    bytes = bytes.subspan(size);
    if (count > kCompactChunkLines) return std::unexpected(fault("a chunk holds more lines than a chunk may"));
    // A frame of zstd's own magic number whose descriptor sets the checksum flag, once whole.
    const unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
    // The fifth byte is zstd's frame header descriptor, and 0x04 its checksum flag. The last
    // comparison refuses bytes or a second frame after the first; the limit on `content` keeps the
    // resize below bounded.
    if (frame.size() < 5 || get_u32(frame) != ZSTD_MAGICNUMBER || (frame[4] & 0x04) == 0 ||
        content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR || content > kMostChunkBytes ||
        ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) {
      return std::unexpected(fault("a chunk is not one whole checked frame"));
    }
    // A line takes at least a byte in each of its 28 columns.
    if (content < std::uint64_t{count} * 28) {
      // For a full chunk of 32,768 lines that is at least 917,504 bytes. The test comes before
      // decompression, so a false count costs no work and creates no lines.
      return std::unexpected(fault("a chunk counts more lines than its columns hold"));
    }
    columns.resize(content);
    const std::size_t got =
        ZSTD_decompressDCtx(context.get(), columns.data(), columns.size(), frame.data(), frame.size());
    if (ZSTD_isError(got) || got != columns.size()) {
      return std::unexpected(fault("a chunk does not decompress or fails its checksum"));
    }
    auto more = chunk(count, std::string_view(columns));
    if (!more) return std::unexpected(std::move(more.error()));
    // False means that the caller has seen enough, which is not a fault; the chunks after this one
    // stay unchecked.
    if (!*more) return false;
  }
  return true;
}

}  // namespace

std::expected<void, LinesBlobError> read_compact_lines(std::span<const std::uint8_t> bytes, LineList& into) {
  if (!is_compact_lines(bytes)) return std::unexpected(fault("it does not begin with the compact form's mark"));
  // Room for every line of the blob at once, found from the chunks' counts, so that the lines are
  // not moved while they are read; several blobs read into one list grow it at least twofold.
  // The counts are not checked yet, so the room is only a hint, bounded by 64 lines a byte of the
  // blob; past that (lines that repeat one another compress further) the list grows as they come.
  const std::span<const std::uint8_t> chunks = bytes.subspan(kCompactLinesMark.size());
  std::uint64_t total = 0;
  for (auto rest = chunks; rest.size() >= 8;) {
    // A count above the chunk limit is capped here and refused later by walk_chunks.
    total += std::min<std::uint32_t>(get_u32(rest), kCompactChunkLines);
    const std::uint64_t size = get_u32(rest.subspan(4));
    // A size that runs past the blob only ends the estimate; walk_chunks meets the same chunk and
    // reports it.
    if (size > rest.size() - 8) break;
    rest = rest.subspan(8 + size);
  }
  total = std::min<std::uint64_t>(total, 64 * std::uint64_t{chunks.size()});
  if (total > 0 && into.capacity() < into.size() + total) {
    // With 100,000 lines in the list and 10,000 to come, this reserves 200,000 and not 110,000, so
    // that reading many small blobs does not move all earlier lines each time.
    into.reserve(std::max<std::uint64_t>(into.size() + total, 2 * std::uint64_t{into.size()}));
  }
  auto read = walk_chunks(bytes, [&](std::uint32_t count, std::string_view columns) -> std::expected<bool, LinesBlobError> {
    // A new ChunkReader for each chunk starts with an empty dictionary, as indexes refer to their
    // own chunk's texts.
    if (auto chunk = ChunkReader(columns, into).read(count); !chunk) return std::unexpected(chunk.error());
    return true;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return {};
}

std::expected<bool, LinesBlobError> read_compact_pieces(std::span<const std::uint8_t> bytes, const LinePieceSink& piece) {
  return walk_chunks(bytes, [&](std::uint32_t count, std::string_view columns) -> std::expected<bool, LinesBlobError> {
    // A list of its own for each chunk: its texts go with it.
    LineList lines;
    // The count was held to kCompactChunkLines by walk_chunks before this call, so the room asked
    // for is bounded.
    lines.reserve(count);
    if (auto chunk = ChunkReader(columns, lines).read(count); !chunk) return std::unexpected(chunk.error());
    // The sink's answer becomes walk_chunks' signal to go on or stop. `lines` is destroyed on
    // return, which is why the sink must not keep the span.
    return piece(lines.lines());
  });
}

}  // namespace tallyhand::lines
