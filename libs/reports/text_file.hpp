// Text report files read as they stream, never held whole: a distributor's CSV of hundreds of
// megabytes is read from its file again at each step that needs it (its kind and characters,
// its delimiter, its rows), a piece at a time, and gives the same table `read_report_table`
// would give, row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "reports/charset.hpp"
#include "reports/delimited.hpp"
#include "reports/limits.hpp"
#include "reports/lines.hpp"
#include "reports/table.hpp"

namespace tallyhand::reports {

// The bytes of one file, read from the start as often as needed, in pieces: a file on disk
// read again each time, or bytes held in memory.
class ByteSource {
 public:
  using Piece = std::function<bool(std::span<const std::uint8_t>)>;

  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Hands every byte in order to `piece`, in pieces valid during the call only, until it answers
  // false. False when the bytes could not all be read (the source keeps why); true when every
  // byte was handed over or `piece` stopped.
  virtual bool read(const Piece& piece) const = 0;
  // Why the last read failed, in words for the label; empty when none failed.
  virtual std::string failure() const { return {}; }
};

// Bytes held in memory, handed over in pieces of `piece_bytes`.
class HeldBytes final : public ByteSource {
 public:
  explicit HeldBytes(std::span<const std::uint8_t> bytes, std::size_t piece_bytes = std::size_t{1} << 20)
      : bytes_(bytes), piece_bytes_(piece_bytes == 0 ? 1 : piece_bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(const Piece& piece) const override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t piece_bytes_;
};

// How a text table's characters come from its file's bytes, as `read_report_table` decodes
// them: a byte-order mark decides and is dropped; else UTF-8 valid throughout is taken as it
// is; else the encoding the detector names over the whole file decodes it.
struct TextForm {
  Encoding encoding = Encoding::utf8;
  std::size_t mark = 0;     // the bytes of the byte-order mark
  bool valid_utf8 = false;  // no mark, and valid UTF-8 throughout

  bool operator==(const TextForm&) const = default;
};

// What `read_report_table` makes of the file, found without holding it: nothing for a file it
// reads whole (a ZIP file: a workbook or an archive; a compound file: an xls workbook); the
// text form of a text table; not_a_table for a file of a kind that holds no table, and for
// bytes that read as text in no encoding (judged on the first 64 KiB as that reading judges
// them). Reads the first 64 KiB, then (without a byte-order mark) every byte to tell whether
// the file is UTF-8, and when it is not every byte again for the detector, which is given the
// file in one call up to 64 MiB (and in calls of 64 MiB past that, the first holding the first
// byte outside ASCII when that comes within 128 MiB: the detector's verdict may then differ
// from the one over the file in one call only through the few words the calls' ends cut); it
// holds those bytes meanwhile. ReadingStopped when the source could not be read. An empty file
// is a text of no characters.
std::expected<std::optional<TextForm>, StreamedReadError> text_form_of(const ByteSource& bytes);

// How much of a file decides whether it is text or binary data.
inline constexpr std::size_t kTextJudgedBytes = 65'536;

// Whether the first bytes of a file (up to 64 KiB) read as text, as the reading of a text table
// judges them before it decodes anything: by the byte-order mark's encoding when the first byte
// is one's, as UTF-8 when the whole file is valid UTF-8 (`whole_valid_utf8`), else in the
// encoding the detector names for these bytes alone.
bool first_bytes_read_as_text(std::span<const std::uint8_t> first, bool whole_valid_utf8);

// The bounds of a text table read as it streams: the row width of every reading of a table
// (`limits.row_cells`), so that a text of delimiters alone without a line end is refused within
// its first piece, as `read_report_table` refuses it, instead of being gathered up to the
// record's byte limit; no memory limit for the table, which is never held.
TextTableLimits streamed_table_limits(const ReadLimits& limits = {});

// The rows of a text table, read from its file again at each pass (`TableRowPasses`): the rows
// of `read_text_table` over the decoded text, as `TextRowReader` gives them. The source must
// outlive this.
class TextFileRows final : public TableRowPasses {
 public:
  TextFileRows(const ByteSource& bytes, TextForm form, const TextTableLimits& limits = streamed_table_limits());

  // The delimiter the text's first lines choose: one pass over as much of the text as they
  // take. ReadingStopped when the source could not be read. Called before `each_row`.
  std::expected<char, StreamedReadError> choose_delimiter();

  std::expected<bool, ReportError> each_row(const RowVisitor& visit) const override;

  // The decoded text, piece after piece, until `piece` answers false: false when the source
  // could not be read.
  bool each_text(const std::function<bool(std::string_view)>& piece) const;

 private:
  const ByteSource& bytes_;
  TextForm form_;
  TextTableLimits limits_;
  char delimiter_ = ',';
};

}  // namespace tallyhand::reports
