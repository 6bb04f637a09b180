/*
 * Cuts a marked passage and its surroundings out of a document's stored text.
 * document_passage_view loads the record through text_record, checks the byte offsets against the
 * text, then lets before_part and after_part choose where the context begins and ends. Both look
 * for a sentence stop within a fixed window and otherwise cut at a space and add an ellipsis. The
 * cuts work on byte positions in the raw text, and normalise_spaces runs only on the pieces, since
 * collapsing white space first would shift the offsets.
 */
#include "contracts/document_passage.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "reports/unicode.hpp"
#include "store/error.hpp"
#include "terms/characters.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;

constexpr std::size_t kWindow = 220;
// These are all single-byte characters, so a byte search for them cannot hit the middle of a
// longer UTF-8 character. A line break ends a sentence too.
constexpr std::string_view kStops = ".!?;\n";
constexpr std::string_view kEllipsis = "\u2026";

// UTF-8 continuation bytes have 10 as their top two bits. In a character stored as C3 A9, the
// second byte masked with C0 gives 80, so a cut before it is refused. The end of the text counts
// as a boundary.
bool is_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Tested before the blob store is asked, so a column value of another form reads as no text
// instead of a store error.
bool is_text_blob_id(std::string_view id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The character that ends at `at` (before) or starts at `at` (after) is white space.
bool white_space_before(std::string_view text, std::size_t at) {
  // Needs `at` above zero, or the subtraction wraps round; before_part tests this first.
  std::size_t from = at - 1;
  while (from > 0 && !is_boundary(text, from)) --from;
  return reports::is_blank(text.substr(from, at - from));
}
bool white_space_at(std::string_view text, std::size_t at) {
  // Needs `at` to lie inside the text; after_part tests this first.
  std::size_t to = at + 1;
  while (to < text.size() && !is_boundary(text, to)) ++to;
  return reports::is_blank(text.substr(at, to - at));
}

// The text record's "text" member, or nothing when this computer has no record to read.
std::expected<std::optional<json>, periods::PeriodsError> text_record(store::WorkspaceDb& db,
                                                                      const store::BlobStore& blobs,
                                                                      std::string_view document) {
  auto statement = db.prepare("SELECT text_blob FROM local_document WHERE hash = ?1");
  if (!statement) return std::unexpected(periods::PeriodsError::from_store(std::move(statement.error())));
  statement->bind_text(1, document);
  auto row = statement->step();
  if (!row) return std::unexpected(periods::PeriodsError::from_store(std::move(row.error())));
  // No row and a null column both mean there is no text here, which is a normal answer and not a
  // failure.
  if (!*row || statement->column_is_null(0)) return std::optional<json>();
  const std::string blob(statement->column_text(0));
  if (!is_text_blob_id(blob)) return std::optional<json>();
  auto bytes = store::read_blob(blobs, blob);
  if (!bytes) return std::unexpected(periods::PeriodsError::from_store(std::move(bytes.error())));
  json record = base::parse_json_text(*bytes);
  // The parser reports bad JSON as a discarded value, which is turned into an error naming the
  // document, not the blob.
  if (record.is_discarded()) return std::unexpected(periods::PeriodsError::unreadable_row(std::string(document), "document"));
  // The whole parsed record is handed back, since the caller reads both "text" and "pages" from
  // it.
  return std::optional<json>(std::move(record));
}

std::string before_part(std::string_view text, std::size_t s) {
  // Avoids wrapping below zero near the start of the text. With s at 500 the window begins at 280,
  // then moves forward to the next character boundary if needed.
  std::size_t lower = s >= kWindow ? s - kWindow : 0;
  while (lower > 0 && !is_boundary(text, lower)) ++lower;
  const bool reaches_beginning = lower == 0;
  const std::string_view window = text.substr(lower, s - lower);
  const std::size_t stop = window.find_last_of(kStops);
  std::size_t start = lower;
  bool ellipsis = false;
  // Context begins just after the last stop: a window from 280 with its last stop at index 100
  // starts at 381. A stop on the window's first byte counts only if the window begins the text;
  // otherwise the cut falls to the branch below.
  if (stop != std::string_view::npos && (stop > 0 || reaches_beginning)) {
    start = lower + stop + 1;
  } else if (!reaches_beginning) {
    // The window may open in the middle of a word, so everything up to the first space is dropped.
    // Without a space the whole window is kept.
    const std::size_t space = window.find(' ');
    start = space == std::string_view::npos ? lower : lower + space + 1;
    ellipsis = true;
  }
  std::string before = normalise_spaces(text.substr(start, s - start));
  if (ellipsis && !before.empty()) before = std::string(kEllipsis) + " " + before;
  // Normalising removed the space next to the mark. One is put back if the text had white space
  // there, so that joining the parts does not run two words together.
  if (s > 0 && !before.empty() && white_space_before(text, s)) before += ' ';
  return before;
}

std::string after_part(std::string_view text, std::size_t e) {
  std::size_t upper = std::min(text.size(), e + kWindow);
  while (upper > e && !is_boundary(text, upper)) --upper;
  const std::string_view window = text.substr(e, upper - e);
  // The first stop after the mark ends the context and is included in it.
  const std::size_t stop = window.find_first_of(kStops);
  std::size_t end = upper;
  bool ellipsis = false;
  if (stop != std::string_view::npos) {
    end = e + stop + 1;
  } else if (upper != text.size()) {
    // The last word may be cut by the window, so the text ends before the last space. When the
    // window reaches the end of the text, neither this cut nor the ellipsis applies.
    const std::size_t space = window.rfind(' ');
    end = space == std::string_view::npos ? upper : e + space;
    ellipsis = true;
  }
  std::string after = normalise_spaces(text.substr(e, end - e));
  if (e < text.size() && !after.empty() && white_space_at(text, e)) after = " " + after;
  if (ellipsis && !after.empty()) after += " " + std::string(kEllipsis);
  return after;
}

}  // namespace

std::string normalise_spaces(std::string_view text) {
  std::string out;
  std::string word;
  // A space is written only between two words, which is what keeps both ends free of them.
  const auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  terms::for_each_character(text, [&](UChar32 c, std::size_t from, std::size_t to) {
    // A negative character value is not classified; its bytes stay part of the current word, so no
    // input is lost.
    if (c >= 0 && reports::is_white_space(static_cast<char32_t>(c))) {
      flush();
    } else {
      word.append(text.substr(from, to - from));
    }
  });
  flush();
  return out;
}

std::optional<std::uint64_t> page_of_offset(const json& pages, std::uint64_t offset) {
  if (!pages.is_array()) return std::nullopt;
  const auto whole = [](const json& value) -> std::optional<std::uint64_t> {
    // Unsigned values are taken first, as those above the signed 64-bit range must not go through
    // the signed read below.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
  };
  for (const json& entry : pages) {
    if (!entry.is_array() || entry.size() < 3) continue;
    const auto page = whole(entry[0]);
    const auto from = whole(entry[1]);
    const auto to = whole(entry[2]);
    // The end is excluded, so with [1, 0, 100] and [2, 100, 180] the offset 100 lies on page 2.
    if (page && from && to && *from <= offset && offset < *to) return page;
  }
  return std::nullopt;
}

std::expected<json, periods::PeriodsError> document_passage_view(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                                 std::string_view document, std::uint64_t start,
                                                                 std::uint64_t end) {
  auto record = text_record(db, blobs, document);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return json(nullptr);
  // A view into the record, which must outlive it. If "text" is missing or not a string the view
  // stays empty, and the range test below then answers null.
  std::string_view text;
  if ((*record)->is_object()) {
    const auto member = (*record)->find("text");
    if (member != (*record)->end() && member->is_string()) text = member->get_ref<const std::string&>();
  }
  // The size test comes before the boundary tests, so the offsets are known to fit the text when
  // they are narrowed to size_t.
  if (!(start < end && end <= text.size() && is_boundary(text, start) && is_boundary(text, end))) return json(nullptr);
  const std::size_t s = start;
  const std::size_t e = end;
  json page = nullptr;
  if ((*record)->is_object()) {
    const auto pages = (*record)->find("pages");
    if (pages != (*record)->end()) {
      // The page is that of the first marked byte, even if the passage runs on to the next page.
      if (const auto number = page_of_offset(*pages, s)) page = *number;
    }
  }
  return json{{"after", after_part(text, e)},
              {"before", before_part(text, s)},
              {"mark", normalise_spaces(text.substr(s, e - s))},
              {"page", std::move(page)}};
}

}  // namespace tallyhand::contracts
