#include "reports/text_file.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "reports/file_kind.hpp"

namespace tallyhand::reports {
namespace {

using Bytes = std::span<const std::uint8_t>;

// How much of a file the encoding detector is given in one call, and in its first call at most.
constexpr std::size_t kDetectedAtOnce = std::size_t{64} << 20;
constexpr std::size_t kFirstDetected = std::size_t{128} << 20;

bool starts_with(Bytes bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The first byte of a byte-order mark: the judgement of the first bytes then decodes them as
// `decode_report_text` does.
bool has_byte_order_mark(Bytes bytes) {
  return bytes.size() >= 2 && (bytes[0] == 0xEF || bytes[0] == 0xFF || bytes[0] == 0xFE);
}

// The byte-order mark that decides a text's encoding, if the bytes begin with one.
std::optional<TextForm> marked_form(Bytes bytes) {
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) return TextForm{Encoding::utf8, 3, false};
  if (starts_with(bytes, {0xFF, 0xFE})) return TextForm{Encoding::utf16_le, 2, false};
  if (starts_with(bytes, {0xFE, 0xFF})) return TextForm{Encoding::utf16_be, 2, false};
  return std::nullopt;
}

}  // namespace

bool HeldBytes::read(const Piece& piece) const {
  for (std::size_t at = 0; at < bytes_.size(); at += piece_bytes_) {
    if (!piece(bytes_.subspan(at, std::min(piece_bytes_, bytes_.size() - at)))) break;
  }
  return true;
}

bool first_bytes_read_as_text(std::span<const std::uint8_t> first, bool whole_valid_utf8) {
  if (has_byte_order_mark(first)) return reads_as_text(first, decode_report_text(first));
  if (whole_valid_utf8) {
    return reads_as_text(first, std::string_view(reinterpret_cast<const char*>(first.data()), first.size()));
  }
  return reads_as_text(first, decode(detect_encoding(first), first));
}

std::expected<std::optional<TextForm>, StreamedReadError> text_form_of(const ByteSource& bytes) {
  std::vector<std::uint8_t> first;
  if (!bytes.read([&](Bytes piece) {
        const std::size_t wanted = std::min(piece.size(), kTextJudgedBytes - first.size());
        first.insert(first.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(wanted));
        return first.size() < kTextJudgedBytes;
      })) {
    return std::unexpected(ReadingStopped{});
  }
  // Workbooks and archives are read whole.
  if (starts_with(first, {0x50, 0x4B, 0x03, 0x04}) || starts_with(first, {0xD0, 0xCF, 0x11, 0xE0})) {
    return std::optional<TextForm>();
  }
  if (const auto kind = foreign_file_kind(first)) return std::unexpected(ReportError::not_a_table(std::string(*kind)));

  const std::optional<TextForm> marked = marked_form(first);
  bool valid = false;
  if (!marked) {
    Utf8Check check;
    if (!bytes.read([&](Bytes piece) { return check.take(piece); })) return std::unexpected(ReadingStopped{});
    valid = check.valid();
  }
  if (!first_bytes_read_as_text(first, !has_byte_order_mark(first) && valid)) {
    return std::unexpected(ReportError::not_a_table("binary data"));
  }
  if (marked) return marked;
  if (valid) return std::optional<TextForm>(TextForm{Encoding::utf8, 0, true});
  // The detector is meant to be given the whole file at once: its probers start at the call that
  // brings the first byte outside ASCII, and judge words cut by the end of a call apart. It is
  // given the file in one call up to kDetectedAtOnce bytes (the first call holding that first
  // byte too, up to kFirstDetected), then in calls of kDetectedAtOnce: the whole reading's
  // verdict for every file of that size, and for a larger one the same but for the few words
  // that the ends of its calls cut.
  EncodingDetector detector;
  std::vector<std::uint8_t> held;
  bool first_call = true;
  bool high = false;  // a byte outside ASCII (other than a no-break space) is held
  if (!bytes.read([&](Bytes piece) {
        if (first_call && !high) {
          high = std::ranges::any_of(piece, [](std::uint8_t b) { return b >= 0x80 && b != 0xA0; });
        }
        held.insert(held.end(), piece.begin(), piece.end());
        const bool full = first_call ? (high && held.size() >= kDetectedAtOnce) || held.size() >= kFirstDetected
                                     : held.size() >= kDetectedAtOnce;
        if (full) {
          detector.take(held);
          held.clear();
          first_call = false;
        }
        return true;
      })) {
    return std::unexpected(ReadingStopped{});
  }
  detector.take(held);
  return std::optional<TextForm>(TextForm{detector.finish(), 0, false});
}

TextTableLimits streamed_table_limits(const ReadLimits& limits) {
  TextTableLimits bounds;
  bounds.row_cells = limits.row_cells;
  bounds.record_bytes = limits.row_bytes;
  return bounds;
}

TextFileRows::TextFileRows(const ByteSource& bytes, TextForm form, const TextTableLimits& limits)
    : bytes_(bytes), form_(form), limits_(limits) {}

bool TextFileRows::each_text(const std::function<bool(std::string_view)>& piece) const {
  TextDecoder decoder(form_.encoding, form_.valid_utf8);
  std::size_t to_skip = form_.mark;
  std::string text;
  bool stopped = false;
  const bool read = bytes_.read([&](Bytes bytes) {
    const std::size_t skipped = std::min(to_skip, bytes.size());
    to_skip -= skipped;
    text.clear();
    decoder.decode(bytes.subspan(skipped), false, text);
    if (!text.empty() && !piece(text)) {
      stopped = true;
      return false;
    }
    return true;
  });
  if (!read) return false;
  if (stopped) return true;
  text.clear();
  decoder.decode({}, true, text);
  if (!text.empty()) piece(text);
  return true;
}

std::expected<char, StreamedReadError> TextFileRows::choose_delimiter() {
  DelimiterVote vote;
  if (!each_text([&](std::string_view text) { return vote.take(text); })) return std::unexpected(ReadingStopped{});
  delimiter_ = vote.delimiter();
  return delimiter_;
}

std::expected<bool, ReportError> TextFileRows::each_row(const RowVisitor& visit) const {
  TextRowReader reader(delimiter_, limits_);
  std::size_t index = 0;
  bool stopped = false;
  std::optional<ReportError> failure;
  const RowReceiver receiver = [&](TableRow row) {
    if (visit(index++, row)) return true;
    stopped = true;
    return false;
  };
  const bool read = each_text([&](std::string_view text) {
    auto taken = reader.take(text, receiver);
    if (!taken) {
      failure = std::move(taken.error());
      return false;
    }
    return *taken;
  });
  if (failure) return std::unexpected(std::move(*failure));
  if (!read) return false;
  if (stopped) return true;
  auto done = reader.finish(receiver);
  if (!done) return std::unexpected(std::move(done.error()));
  return true;
}

}  // namespace tallyhand::reports
