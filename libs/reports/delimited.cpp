#include "reports/delimited.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

constexpr std::string_view kMarkLine("\x01", 1);

std::size_t count_quotes(std::string_view piece) {
  std::size_t count = 0;
  const char* at = piece.data();
  const char* const end = at + piece.size();
  while ((at = static_cast<const char*>(std::memchr(at, '"', static_cast<std::size_t>(end - at)))) != nullptr) {
    ++count;
    ++at;
  }
  return count;
}

// The candidate's occurrences outside double quotes; the quote state starts closed on each line.
std::size_t count_outside_quotes(std::string_view line, char candidate) {
  std::size_t count = 0;
  bool in_quotes = false;
  for (const char c : line) {
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == candidate && !in_quotes) {
      ++count;
    }
  }
  return count;
}

struct Score {
  std::size_t agreement = 0;
  std::size_t modal_count = 0;

  auto operator<=>(const Score&) const = default;
};

// The score of one candidate from its count on each sample line.
template <typename CountOf>
Score score(std::size_t lines, CountOf count_of) {
  std::map<std::size_t, std::size_t> lines_by_count;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t count = count_of(i);
    if (count != 0) ++lines_by_count[count];
  }
  Score best;
  // Ascending counts: a later count with as many lines replaces the earlier, so the larger
  // count wins ties.
  for (const auto& [count, lines] : lines_by_count) {
    if (lines >= best.agreement) best = {lines, count};
  }
  return best;
}

// The candidate with the greatest score; a later one only when strictly greater.
template <typename CountOf>
char vote(std::size_t lines, CountOf count_of) {
  char chosen = ',';
  Score best;
  for (std::size_t c = 0; c < std::size(kDelimiterCandidates); ++c) {
    const Score s = score(lines, [&](std::size_t line) { return count_of(line, c); });
    if (s > best) {
      best = s;
      chosen = kDelimiterCandidates[c];
    }
  }
  return chosen;
}

bool is_terminator(char c) { return c == '\r' || c == '\n'; }

// Where the piece (a line with its line feed) that starts at `start` ends.
std::size_t piece_end(std::string_view text, std::size_t start) {
  const std::size_t newline = text.find('\n', start);
  return newline == std::string_view::npos ? text.size() : newline + 1;
}

// The start of the run of blank pieces that ends the text, when they are placeholders (an even
// number of quotes before them); else the text's size. Read where a record would start, their
// placeholders give empty rows at the end, which are removed again, and they only follow every
// line of the delimiter's sample: the reading stops there. (Inside a quoted field that is still
// open, the placeholders are part of its text, and the reading goes on to the end.)
std::size_t end_before_trailing_blank_lines(std::string_view text) {
  std::size_t cut = text.size();
  while (cut > 0) {
    const std::size_t newline = cut >= 2 ? text.rfind('\n', cut - 2) : std::string_view::npos;
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    if (!is_blank(text.substr(start, cut - start))) break;
    cut = start;
  }
  // A piece's quote state is the parity of the quotes before it (blank pieces hold none).
  if (cut == text.size() || count_quotes(text.substr(0, cut)) % 2 == 1) return text.size();
  return cut;
}

// Bytes that end an unquoted field.
struct FieldEnds {
  std::array<bool, 256> ends{};

  explicit FieldEnds(char delimiter) {
    ends[static_cast<unsigned char>(delimiter)] = true;
    ends['\r'] = true;
    ends['\n'] = true;
  }

  std::size_t find(std::string_view text, std::size_t pos) const {
    const std::size_t n = text.size();
    while (pos < n && !ends[static_cast<unsigned char>(text[pos])]) ++pos;
    return pos;
  }
};

}  // namespace

namespace detail {

// One pass over the text, straight into a compact table. It reads the text as if each blank
// piece outside a quoted field (by the parity rule of `mark_blank_lines`) had been replaced by
// kBlankLineMark and a line feed: it keeps the parity of the quotes it has passed, and at the
// start of each piece where that parity is even, a blank piece is taken as that placeholder.
// Such a piece starts either where a record would start (it becomes an empty row) or inside a
// quoted field (the placeholder becomes part of the field's text).
//
// The text may be the whole text (`final`) or the part of it that has arrived: then, where the
// parser would need to look past its end to finish a record, it goes back to where that record
// (or blank piece) started, drops what it had of it and answers that place, the rows before it
// complete. The caller gives the text again from there (one character before it kept, for the
// line start) with more after it.
class DelimitedParser {
 public:
  DelimitedParser(char delimiter, const TextTableLimits& limits) : delimiter_(delimiter), ends_(delimiter), limits_(limits) {}

  // Reads records of `text` from `pos`; `stop` is where a record can no longer start (see
  // end_before_trailing_blank_lines; the end of the text when it is not known). Answers where
  // the reading stopped: the text's end, `stop`, or the start of a record the text does not
  // finish yet.
  std::expected<std::size_t, ReportError> run(std::string_view text, std::size_t pos, std::size_t stop, bool final) {
    text_ = text;
    pos_ = pos;
    stop_ = stop;
    final_ = final;
    mark();
    const std::size_t n = text_.size();
    try {
      while (pos_ < n) {
        auto more = skip_to_record();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto read = read_record(); !read) return std::unexpected(std::move(read.error()));
      }
    } catch (const Starved&) {
      rows_.drop_open_row();
      pos_ = marked_pos_;
      odd_quotes_ = marked_odd_quotes_;
      return pos_;
    } catch (const TooLong&) {
      rows_.drop_open_row();
      return std::unexpected(too_long());
    }
    return pos_;
  }

  // Room for the most cells and rows the text can hold (every delimiter and line end may end
  // one), bounded by what the limits allow; memory that is reserved but never written is not
  // taken from the machine.
  void reserve(std::string_view text) {
    std::size_t ends = 0;
    for (const char c : text) ends += c == delimiter_ || is_terminator(c);
    const std::uint64_t most = std::min<std::uint64_t>(ends + 2, limits_.memory_bytes / 4 + 2);
    rows_.reserve(0, static_cast<std::size_t>(most), text.size() + 2);
  }

  TableRows& rows() { return rows_; }
  std::uint64_t rows_ended() const { return row_no_; }

  ReportError too_long() const {
    return ReportError::too_large(
        fmt::format("row {} holds more than {} bytes", row_no_ + 1, limits_.record_bytes));
  }

 private:
  // Thrown where the text ends before a record does, when more text is to come.
  struct Starved {};
  // Thrown as soon as the record being read reaches past `limits_.record_bytes`, before its
  // text is copied: whether the text is whole or arrives in pieces, and whatever follows.
  struct TooLong {};

  // The record being read runs at least to `end` of the text.
  void check_record_reaches(std::size_t end) const {
    if (end - marked_pos_ > limits_.record_bytes) throw TooLong{};
  }

  // What the reading goes back to when the text runs out: the state after the last row ended.
  void mark() {
    marked_pos_ = pos_;
    marked_odd_quotes_ = odd_quotes_;
  }
  void need_more() const {
    if (!final_) throw Starved{};
  }

  bool at_piece_start(std::size_t pos) const { return pos == 0 || text_[pos - 1] == '\n'; }

  // The end of the piece starting at `pos` when it is blank; 0 otherwise.
  std::size_t blank_piece_at(std::size_t pos) const {
    const std::size_t newline = text_.find('\n', pos);
    const std::size_t end = newline == std::string_view::npos ? text_.size() : newline + 1;
    if (!is_blank(text_.substr(pos, end - pos))) return 0;
    if (newline == std::string_view::npos) need_more();  // blank so far: what follows decides
    return end;
  }

  // Passes over line ends to the start of the next record, taking each blank piece outside
  // quotes as an empty row; false at the end of the text.
  std::expected<bool, ReportError> skip_to_record() {
    const std::size_t n = text_.size();
    while (pos_ < n && pos_ < stop_) {
      if (!odd_quotes_ && at_piece_start(pos_)) {
        if (const std::size_t end = blank_piece_at(pos_); end != 0) {
          pos_ = end;
          if (auto ended = end_row(0); !ended) return std::unexpected(std::move(ended.error()));
          continue;
        }
      }
      if (!is_terminator(text_[pos_])) return true;
      ++pos_;
    }
    if (pos_ >= n) need_more();
    return false;
  }

  std::expected<void, ReportError> read_record() {
    const std::size_t n = text_.size();
    std::size_t cells = 0;
    for (;;) {
      if (pos_ < n && text_[pos_] == '"') {
        read_quoted_field();
      } else {
        read_plain_field();
      }
      if (++cells > limits_.row_cells) return std::unexpected(too_wide());
      if (pos_ >= n) {
        need_more();
        break;
      }
      if (text_[pos_] == delimiter_) {
        ++pos_;
        if (pos_ >= n) {
          need_more();
          rows_.add_cell({});  // a delimiter at the very end opens one last empty field
          if (++cells > limits_.row_cells) return std::unexpected(too_wide());
          break;
        }
        continue;
      }
      ++pos_;  // the line end; a following line feed is passed over as an empty line
      break;
    }
    return end_row(cells);
  }

  void count_quotes_in(std::string_view part) {
    if (count_quotes(part) % 2 == 1) odd_quotes_ = !odd_quotes_;
  }

  void read_plain_field() {
    const std::size_t end = ends_.find(text_, pos_);
    check_record_reaches(end);
    if (end >= text_.size()) need_more();
    const std::string_view field = text_.substr(pos_, end - pos_);
    count_quotes_in(field);
    rows_.add_cell(trim_white_space(field));
    pos_ = end;
  }

  // Up to the closing quote, "" standing for ", then any bytes up to the next delimiter or
  // line end, taken as they are; trimmed in place once whole.
  void read_quoted_field() {
    std::string& out = rows_.open_text();
    const std::size_t start = out.size();
    const std::size_t n = text_.size();
    odd_quotes_ = !odd_quotes_;
    ++pos_;
    for (;;) {
      const std::size_t quote = text_.find('"', pos_);
      const std::size_t content_end = quote == std::string_view::npos ? n : quote;
      check_record_reaches(content_end);
      if (quote == std::string_view::npos) need_more();
      append_content(out, content_end);
      if (quote == std::string_view::npos) {
        pos_ = n;
        break;
      }
      odd_quotes_ = !odd_quotes_;
      pos_ = quote + 1;
      if (pos_ >= n) need_more();  // a quote that the next piece may double
      if (pos_ < n && text_[pos_] == '"') {
        out.push_back('"');
        odd_quotes_ = !odd_quotes_;
        ++pos_;
        continue;
      }
      const std::size_t end = ends_.find(text_, pos_);
      check_record_reaches(end);
      if (end >= n) need_more();
      const std::string_view tail = text_.substr(pos_, end - pos_);
      count_quotes_in(tail);
      out.append(tail);
      pos_ = end;
      break;
    }
    trim_tail(out, start);
    rows_.close_cell();
  }

  // The text from pos_ to `end` (which holds no quote) into a quoted field. Where the quote
  // parity is even, the pieces in it that are blank are placeholders. (A piece that reaches
  // `end` holds the quote there, so it is not blank.)
  void append_content(std::string& out, std::size_t end) {
    std::size_t from = pos_;  // just after a quote: never the start of a piece
    if (!odd_quotes_) {
      std::size_t newline = text_.find('\n', from);
      std::size_t piece = newline == std::string_view::npos ? end : newline + 1;
      while (piece < end) {
        if (const std::size_t stop = blank_piece_at(piece); stop != 0) {
          out.append(text_.substr(from, piece - from));
          out.push_back(kBlankLineMark);
          out.push_back('\n');
          from = stop;
          piece = stop;  // the next piece starts right after the blank one
          continue;
        }
        newline = text_.find('\n', piece);
        piece = newline == std::string_view::npos ? end : newline + 1;
      }
    }
    if (end > from) out.append(text_.substr(from, end - from));
    pos_ = end;
  }

  // Trims the cell text that starts at `start` of `out` (the end of the buffer) in place.
  static void trim_tail(std::string& out, std::size_t start) {
    const std::string_view cell(out.data() + start, out.size() - start);
    const std::string_view trimmed = trim_white_space(cell);
    if (trimmed.size() == cell.size()) return;
    const std::size_t lead = static_cast<std::size_t>(trimmed.data() - cell.data());
    if (lead > 0) std::memmove(out.data() + start, trimmed.data(), trimmed.size());
    out.resize(start + trimmed.size());
  }

  // Closes the row of `cells` cells; a record that is only the placeholder is an empty row.
  std::expected<void, ReportError> end_row(std::size_t cells) {
    if (cells == 1 && rows_.open_row()[0] == kMarkLine) rows_.drop_open_row();
    rows_.end_row();
    ++row_no_;
    mark();
    if (rows_.memory_bytes() > limits_.memory_bytes) return std::unexpected(too_much_memory());
    return {};
  }

  ReportError too_wide() const {
    return ReportError::too_large(fmt::format("row {} holds more than {} cells", row_no_ + 1, limits_.row_cells));
  }

  ReportError too_much_memory() const {
    if (limits_.memory_bytes < limits_.memory_limit) {
      return ReportError::too_large(
          fmt::format("a text of {} bytes takes the tables of the file past {} bytes of memory at row {}",
                      text_.size(), limits_.memory_limit, row_no_));
    }
    return ReportError::too_large(fmt::format("a text of {} bytes takes more than {} bytes of memory at row {}",
                                              text_.size(), limits_.memory_limit, row_no_));
  }

  std::string_view text_;
  std::size_t stop_ = 0;
  bool final_ = true;
  char delimiter_;
  FieldEnds ends_;
  TextTableLimits limits_;
  TableRows rows_;
  std::size_t pos_ = 0;
  bool odd_quotes_ = false;  // an odd number of quotes lies before pos_
  std::uint64_t row_no_ = 0;  // rows ended so far
  std::size_t marked_pos_ = 0;
  bool marked_odd_quotes_ = false;
};

}  // namespace detail

namespace {

// --- The rule as a copy, for mark_blank_lines ---

struct Piece {
  std::size_t start;
  std::size_t end;  // past the piece's line feed, if it has one
};

std::vector<Piece> blank_pieces(std::string_view text) {
  std::vector<Piece> blanks;
  bool inside_quotes = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = piece_end(text, start);
    const std::string_view piece = text.substr(start, end - start);
    if (!inside_quotes && is_blank(piece)) {
      blanks.push_back({start, end});
    } else if (count_quotes(piece) % 2 == 1) {
      inside_quotes = !inside_quotes;
    }
    start = end;
  }
  return blanks;
}

}  // namespace

std::string mark_blank_lines(std::string_view text) {
  const std::vector<Piece> blanks = blank_pieces(text);
  std::string out;
  out.reserve(text.size() + blanks.size());
  std::size_t copied = 0;
  for (const Piece& blank : blanks) {
    out.append(text.substr(copied, blank.start - copied));
    out.push_back(kBlankLineMark);
    out.push_back('\n');
    copied = blank.end;
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<std::string_view> sample_lines(std::string_view marked) {
  std::vector<std::string_view> sample;
  std::size_t start = 0;
  while (start < marked.size() && sample.size() < kDelimiterSampleLines) {
    const std::size_t newline = marked.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? marked.size() : newline;
    std::string_view line = marked.substr(start, end - start);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!is_blank(line)) sample.push_back(line);
    start = newline == std::string_view::npos ? marked.size() : newline + 1;
  }
  return sample;
}

char choose_delimiter(std::span<const std::string_view> sample) {
  return vote(sample.size(), [&](std::size_t line, std::size_t candidate) {
    return count_outside_quotes(sample[line], kDelimiterCandidates[candidate]);
  });
}

// The sample lines of `mark_blank_lines` and `sample_lines`, counted line by line as the text
// goes by. A line (a piece up to and with its line feed) is blank when it is only White_Space;
// outside a quoted field of the placeholder rule, a blank line is a placeholder, which takes a
// place in the sample and counts no candidate; any other line that is not blank is a sample
// line, and one with an odd number of quotes opens or closes the quoted field.
bool DelimiterVote::take(std::string_view text) {
  while (!text.empty() && sample_.size() < kDelimiterSampleLines) {
    const std::size_t newline = text.find('\n');
    const std::string_view part = text.substr(0, newline == std::string_view::npos ? text.size() : newline + 1);
    text.remove_prefix(part.size());
    started_ = true;
    if (blank_ && !is_blank(part)) blank_ = false;
    for (const char c : part) {
      if (c == '"') {
        line_quoted_ = !line_quoted_;
        odd_quotes_ = !odd_quotes_;
        continue;
      }
      if (line_quoted_) continue;
      for (std::size_t k = 0; k < counts_.size(); ++k) counts_[k] += c == kDelimiterCandidates[k];
    }
    if (newline != std::string_view::npos) end_line();
  }
  return sample_.size() < kDelimiterSampleLines;
}

void DelimiterVote::end_line() {
  if (!inside_quotes_ && blank_) {
    sample_.push_back({});  // a placeholder
  } else {
    if (!blank_) sample_.push_back(counts_);
    if (odd_quotes_) inside_quotes_ = !inside_quotes_;
  }
  counts_ = {};
  line_quoted_ = false;
  odd_quotes_ = false;
  blank_ = true;
  started_ = false;
}

char DelimiterVote::delimiter() const {
  // A last line without its line feed counts as the text's end would make it count.
  std::vector<Counts> sample = sample_;
  if (started_ && sample.size() < kDelimiterSampleLines) {
    if (!inside_quotes_ && blank_) {
      sample.push_back({});
    } else if (!blank_) {
      sample.push_back(counts_);
    }
  }
  return vote(sample.size(), [&](std::size_t line, std::size_t candidate) { return sample[line][candidate]; });
}

std::expected<std::optional<ReportTable>, ReportError> read_text_table(std::string_view text,
                                                                       std::optional<std::string> archive_member,
                                                                       const TextTableLimits& limits) {
  const std::size_t stop = end_before_trailing_blank_lines(text);
  DelimiterVote vote;
  vote.take(text.substr(0, stop));
  detail::DelimitedParser parser(vote.delimiter(), limits);
  parser.reserve(text);
  if (auto read = parser.run(text, 0, stop, true); !read) return std::unexpected(std::move(read.error()));
  TableRows& rows = parser.rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  if (rows.empty()) return std::nullopt;
  return ReportTable{std::move(rows), std::move(archive_member), std::nullopt};
}

std::optional<ReportTable> read_text_table(std::string_view text, std::optional<std::string> archive_member) {
  return *read_text_table(text, std::move(archive_member), TextTableLimits{});
}

}  // namespace tallyhand::reports

namespace tallyhand::reports {

TextRowReader::TextRowReader(char delimiter, const TextTableLimits& limits) {
  TextTableLimits streamed = limits;
  streamed.memory_bytes = streamed.memory_limit = UINT64_MAX;  // rows are handed on, not kept
  parser_ = std::make_unique<detail::DelimitedParser>(delimiter, streamed);
  limits_record_ = limits.record_bytes;
}

TextRowReader::~TextRowReader() = default;

std::expected<bool, ReportError> TextRowReader::take(std::string_view text, const RowReceiver& receiver) {
  if (stopped_) return false;
  window_.append(text);
  if (window_.size() - start_ < wanted_) return true;
  return parse(false, receiver);
}

std::expected<bool, ReportError> TextRowReader::finish(const RowReceiver& receiver) {
  if (stopped_) return false;
  return parse(true, receiver);
}

std::expected<bool, ReportError> TextRowReader::parse(bool final, const RowReceiver& receiver) {
  auto reached = parser_->run(window_, start_, window_.size(), final);
  if (!reached) return std::unexpected(std::move(reached.error()));
  if (!hand_over(receiver)) {
    stopped_ = true;
    return false;
  }
  if (final) return true;
  const std::size_t left = window_.size() - *reached;
  if (left > limits_record_) return std::unexpected(parser_->too_long());
  // One character before the record stays, for the line start; the record's text is parsed
  // again once twice as much text has come, so that a long record costs its length only a few
  // times over, and at the latest once it passes the record bound, so that a record longer than
  // that is refused there whatever the text's end would leave of it.
  const std::size_t keep_from = *reached == 0 ? 0 : *reached - 1;
  window_.erase(0, keep_from);
  start_ = *reached - keep_from;
  const std::uint64_t past_bound = limits_record_ == UINT64_MAX ? UINT64_MAX : limits_record_ + 1;
  wanted_ = left == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(2 * std::uint64_t{left}, past_bound));
  return true;
}

bool TextRowReader::hand_over(const RowReceiver& receiver) {
  TableRows& rows = parser_->rows();
  for (const TableRow row : rows) {
    if (row.empty()) {
      ++empty_rows_;
      continue;
    }
    for (; empty_rows_ > 0; --empty_rows_) {
      if (!receiver(TableRow())) return false;
    }
    if (!receiver(row)) return false;
  }
  rows.clear();
  return true;
}

}  // namespace tallyhand::reports
