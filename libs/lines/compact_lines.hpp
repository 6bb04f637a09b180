// The compact lines blob: a report's lines in a versioned binary form, a small fraction of the
// JSON text of lines_blob.hpp, so that the lines of a large report are stored and travel.
//
// A compact blob is the 8-byte mark "\xF1" "TLINES" "\x02" (no JSON text starts with 0xF1, so
// a reader tells the two forms apart by the first byte, and a program that knows only the JSON
// form refuses the blob as a whole), then zero or more chunks. A chunk is:
//   u32 little-endian  the number of lines in it (1 or more)
//   u32 little-endian  the bytes of the frame that follows
//   one zstd frame     with its content size and its checksum, holding the chunk's columns
// Chunks are independent: each has its own dictionary of texts and its own checksum, so a
// reader needs one chunk in memory at a time. A chunk holds at most `kCompactChunkLines`
// lines and closes once its columns pass about 4 MiB.
//
// A chunk's columns, in this order, after the dictionary (a varint count, then each text as a
// varint length and its UTF-8 bytes, in order of first use):
//   row_no          zigzag varint of the difference from the line before (0 before the first)
//   kind            one byte: the `LineKind` value
//   sale_month      zigzag varint of the difference of year * 12 + month - 1 from the line before
//   13 texts        isrc, upc, track_title, track_artist, release_title, release_artist,
//                   catalogue_no, label, sales_type, store_raw, store, territory_raw, country:
//                   varint 0 for absent, i + 1 for the dictionary's text i
//   territory, channel, usage, product_level   one byte each: the value
//   product         one byte: 0 for absent, 1 + the value
//   quantity, gross, net   per decimal, first every line's scale byte (0xFF for absent), then
//                   the present values' varint of mantissa * 2 + sign
//   currency        varint i + 1 (never 0)
//   original_currency   as a text
//   fx_rate, fee    as decimals
// A varint is 7 bits a byte, low bits first, the high bit set on every byte but the last. The
// same lines always give the same bytes (the dictionary follows line order; zstd runs at one
// fixed level), hence the same blob id.
//
// The reader refuses the whole blob on any fault: a mark that is not this one, a chunk cut
// short, a frame that does not decompress or whose checksum or size differs, a count of 0, a
// varint past its width, a dictionary index out of range, a text that is not UTF-8, an
// enumeration value out of range, a scale above 28, a mantissa past 96 bits, a row number or
// month outside its range, or bytes left over in a chunk's columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lines/line_list.hpp"
#include "lines/lines_blob.hpp"
#include "reports/lines.hpp"

namespace tallyhand::lines {

inline constexpr std::string_view kCompactLinesMark{"\xF1TLINES\x02", 8};
inline constexpr std::size_t kCompactChunkLines = 32'768;

// Whether the bytes begin with the compact form's mark.
bool is_compact_lines(std::span<const std::uint8_t> bytes);

// Writes lines into compact blobs as they come, never holding more than one chunk and the
// blob being filled. Each blob handed to `piece` is whole (mark and chunks) and holds the next
// lines in order; a blob is closed before the chunk that would take it past `piece_limit`
// bytes (a chunk alone past the limit makes a blob of its own). `finish` closes the last
// chunk and hands over the last blob, which for no line at all is the mark alone. A `piece`
// that answers false stops the writing: every later call answers false.
class CompactLinesWriter {
 public:
  using PieceSink = std::function<bool(std::vector<std::uint8_t>&& blob)>;

  CompactLinesWriter(std::uint64_t piece_limit, PieceSink piece);
  ~CompactLinesWriter();
  CompactLinesWriter(const CompactLinesWriter&) = delete;
  CompactLinesWriter& operator=(const CompactLinesWriter&) = delete;

  // Adds one line. Fails when a text of the line is not valid UTF-8 (such a blob would not
  // read back); answers false when the sink stopped the writing.
  std::expected<bool, LinesBlobError> add(const reports::Line& line);
  std::expected<bool, LinesBlobError> finish();

 private:
  class Chunk;
  bool close_chunk();
  bool hand_over();

  std::uint64_t piece_limit_;
  PieceSink piece_;
  std::unique_ptr<Chunk> chunk_;
  std::vector<std::uint8_t> blob_;
  std::size_t chunks_in_blob_ = 0;
  bool stopped_ = false;
};

// The lines as one compact blob, whatever its size: for tests and tools.
std::expected<std::vector<std::uint8_t>, LinesBlobError> write_compact_lines(std::span<const reports::Line> lines);

// Appends the lines of a compact blob to `into`, their texts into its pool. On failure `into`
// may hold some of the blob's lines: callers drop it (`read_line` gives no partial list).
// Memory: one chunk's frame decompressed at a time.
std::expected<void, LinesBlobError> read_compact_lines(std::span<const std::uint8_t> bytes, LineList& into);

// Some lines as a reader hands them on, valid during the call only; false stops the reading.
using LinePieceSink = std::function<bool(std::span<const reports::Line>)>;

// Hands the lines of a compact blob to `piece` one chunk at a time, in order, each checked as
// `read_compact_lines` checks it; answers false when `piece` stopped the reading. A fault is
// found only when its chunk is reached, after the chunks before it were handed on: callers
// drop what they made of those. Memory: one chunk's frame and lines at a time.
std::expected<bool, LinesBlobError> read_compact_pieces(std::span<const std::uint8_t> bytes, const LinePieceSink& piece);

}  // namespace tallyhand::lines
