// The stored lines of a report, as a blob that another computer wrote. The first byte picks what
// the rest is:
//   0  a lines blob in either form, read by `read_line`;
//   1  a lines blob that, when it reads, is written again in the compact form and read back;
//   2  the columns of one chunk of the compact form, framed here as the writer frames them (zstd
//      with its checksum), so that the column reader is reached past the checksum; the second
//      byte is the chunk's count of lines.
// Properties: lines that read, written compactly, read back equal and give the same bytes again;
// `read_lines_into` gives the same lines as `read_line`, appended after lines already held, and
// `read_compact_pieces` the same lines a chunk at a time.
#include <zstd.h>

#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "lines/compact_lines.hpp"
#include "lines/lines_blob.hpp"

using namespace tallyhand;

namespace {

std::vector<std::uint8_t> framed_chunk(std::span<const std::uint8_t> columns, std::uint32_t count) {
  std::vector<std::uint8_t> out(lines::kCompactLinesMark.begin(), lines::kCompactLinesMark.end());
  std::vector<std::uint8_t> frame(ZSTD_compressBound(columns.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), columns.data(), columns.size());
  ZSTD_freeCCtx(context);
  FUZZ_CHECK(!ZSTD_isError(size));
  for (const std::uint32_t value : {count, static_cast<std::uint32_t>(size)}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
  return out;
}

void check_round_trip(const lines::LineList& read) {
  const auto compact = lines::write_compact_lines(read.lines());
  FUZZ_CHECK(compact.has_value());
  const auto again = lines::read_line(std::span<const std::uint8_t>(*compact));
  FUZZ_CHECK(again.has_value() && *again == read);
  const auto rewritten = lines::write_compact_lines(again->lines());
  FUZZ_CHECK(rewritten.has_value() && *rewritten == *compact);
}

void read_blob(std::span<const std::uint8_t> blob, bool round_trip) {
  const auto read = lines::read_line(blob);
  lines::LineList appended;
  if (read && !read->empty()) appended.push_back((*read)[0]);
  const auto into = lines::read_lines_into(blob, appended);
  FUZZ_CHECK(into.has_value() == read.has_value());
  if (lines::is_compact_lines(blob)) {
    // Read a chunk at a time: the same lines in order, and the same verdict.
    std::size_t at = 0;
    bool same = true;
    const auto pieces = lines::read_compact_pieces(blob, [&](std::span<const reports::Line> piece) {
      for (const reports::Line& line : piece) same = same && read && at < read->size() && (*read)[at++] == line;
      return true;
    });
    FUZZ_CHECK(pieces.has_value() == read.has_value());
    if (read) FUZZ_CHECK(same && at == read->size());
  }
  if (!read) return;
  FUZZ_CHECK(appended.size() == read->size() + (read->empty() ? 0 : 1));
  for (std::size_t i = 0; i < read->size(); ++i) FUZZ_CHECK(appended[i + (read->empty() ? 0 : 1)] == (*read)[i]);
  if (round_trip || lines::is_compact_lines(blob)) check_round_trip(*read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: read_blob(rest, false); break;
    case 1: read_blob(rest, true); break;
    default:
      if (rest.empty()) return 0;
      read_blob(framed_chunk(rest.subspan(1), rest[0]), true);
      break;
  }
  return 0;
}
