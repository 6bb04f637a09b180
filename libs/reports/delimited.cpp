#include "reports/delimited.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

std::size_t count_quotes(std::string_view piece) {
  return static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '"'));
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

Score score(std::span<const std::string_view> sample, char candidate) {
  std::map<std::size_t, std::size_t> lines_by_count;
  for (const std::string_view line : sample) {
    const std::size_t count = count_outside_quotes(line, candidate);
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

bool is_terminator(char c) { return c == '\r' || c == '\n'; }

std::vector<std::string> to_row(std::vector<std::string>&& fields) {
  if (fields.size() == 1 && fields.front().size() == 1 && fields.front()[0] == kBlankLineMark) {
    return {};
  }
  return std::move(fields);
}

struct Piece {
  std::size_t start;
  std::size_t end;  // past the piece's line feed, if it has one
};

// The pieces (lines with their line feed) that are blank outside a quoted field, in order.
std::vector<Piece> blank_pieces(std::string_view text) {
  std::vector<Piece> blanks;
  bool inside_quotes = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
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

// `text` with each blank piece replaced by a line holding only kBlankLineMark.
std::string marked_copy(std::string_view text, const std::vector<Piece>& blanks) {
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

}  // namespace

std::string mark_blank_lines(std::string_view text) {
  return marked_copy(text, blank_pieces(text));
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
  char chosen = ',';
  Score best;
  for (const char candidate : kDelimiterCandidates) {
    const Score s = score(sample, candidate);
    if (s > best) {
      best = s;
      chosen = candidate;
    }
  }
  return chosen;
}

std::optional<std::vector<std::vector<std::string>>> parse_delimited(std::string_view text, char delimiter,
                                                                     std::uint64_t max_cells) {
  std::vector<std::vector<std::string>> rows;
  std::uint64_t cells = 0;
  const FieldEnds field_ends(delimiter);
  const std::size_t n = text.size();
  std::size_t pos = 0;
  std::string quoted;
  std::vector<std::string> fields;
  while (pos < n) {
    while (pos < n && is_terminator(text[pos])) ++pos;  // empty lines between records
    if (pos >= n) break;
    fields.clear();
    bool record_done = false;
    while (!record_done) {
      if (pos < n && text[pos] == '"') {
        // Quoted field: up to the closing quote, "" standing for ", then any bytes up to the
        // next delimiter or line end, taken as they are.
        quoted.clear();
        ++pos;
        for (;;) {
          const std::size_t quote = text.find('"', pos);
          if (quote == std::string_view::npos) {
            quoted.append(text.substr(pos));
            pos = n;
            break;
          }
          quoted.append(text.substr(pos, quote - pos));
          pos = quote + 1;
          if (pos < n && text[pos] == '"') {
            quoted.push_back('"');
            ++pos;
            continue;
          }
          const std::size_t end = field_ends.find(text, pos);
          quoted.append(text.substr(pos, end - pos));
          pos = end;
          break;
        }
        fields.emplace_back(trim_white_space(quoted));
      } else {
        const std::size_t end = field_ends.find(text, pos);
        fields.emplace_back(trim_white_space(text.substr(pos, end - pos)));
        pos = end;
      }
      if (++cells > max_cells) return std::nullopt;
      if (pos >= n) {
        record_done = true;
      } else if (text[pos] == delimiter) {
        ++pos;
        if (pos >= n) {
          fields.emplace_back();  // a delimiter at the very end opens one last empty field
          if (++cells > max_cells) return std::nullopt;
          record_done = true;
        }
      } else {
        ++pos;  // the line end; a following line feed is passed over as an empty line
        record_done = true;
      }
    }
    const std::size_t width = fields.size();
    rows.push_back(to_row(std::move(fields)));
    fields = {};
    // Records of a table are mostly of one width; a record of millions of empty fields must
    // not make every later record reserve as much.
    fields.reserve(std::min<std::size_t>(width, 1024));
  }
  return rows;
}

std::expected<std::optional<ReportTable>, TooManyCells> read_text_table(std::string_view text,
                                                                        std::optional<std::string> archive_member,
                                                                        std::uint64_t max_cells) {
  std::vector<Piece> blanks = blank_pieces(text);
  // Blank lines at the end become empty rows that are removed again, and a placeholder never
  // counts in the delimiter vote: cutting them off gives the same table without copying the
  // text, which for most reports then needs no copy at all.
  while (!blanks.empty() && blanks.back().end == text.size()) {
    text = text.substr(0, blanks.back().start);
    blanks.pop_back();
  }
  std::string marked;
  if (!blanks.empty()) {
    marked = marked_copy(text, blanks);
    text = marked;
  }
  const std::vector<std::string_view> sample = sample_lines(text);
  const char delimiter = choose_delimiter(sample);
  std::optional<std::vector<std::vector<std::string>>> parsed = parse_delimited(text, delimiter, max_cells);
  if (!parsed) return std::unexpected(TooManyCells{max_cells});
  std::vector<std::vector<std::string>>& rows = *parsed;
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  if (rows.empty()) return std::nullopt;
  return ReportTable{std::move(rows), std::move(archive_member), std::nullopt};
}

std::optional<ReportTable> read_text_table(std::string_view text, std::optional<std::string> archive_member) {
  return *read_text_table(text, std::move(archive_member), kNoCellLimit);
}

}  // namespace tallyhand::reports
