/*
 * Proves a freshly built template by running it over the table it was taught on, and maps whatever
 * stops it to a MappingError. Control goes from the header position, to the currency written in
 * the net column's header, to column recognition, to the file's control total, and last to the
 * number of lines; the first failing step returns. The text helpers work on UTF-8 bytes and serve
 * the currency search. The MappingError factories at the end each fill the details that belong to
 * their kind.
 */
#include "reports/recognise.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "reports/layout.hpp"
#include "reports/normalise.hpp"
#include "reports/totals.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

// Indexed by the numeric value of MappingError::Kind, so the order must be that of the enum. A
// kind added in the middle of one list but not the other would shift the codes after it.
constexpr std::array<std::string_view, 17> kMappingCodes = {
    "mapping_no_distributor",   "mapping_no_net",           "mapping_no_currency",
    "mapping_unnamed_column",   "mapping_personal_column",  "mapping_same_name",
    "mapping_header_elsewhere", "mapping_unreadable",       "mapping_needs_month",
    "mapping_total_differs",    "mapping_no_lines",         "mapping_no_table",
    "mapping_total_rows",       "mapping_several_currencies", "mapping_currency_named",
    "mapping_track_totals",     "mapping_lines_after_total",
};

struct WrittenCurrency {
  std::string_view written;  // upper case, as searched for in the upper-cased text
  std::string_view code;
};

// Several written forms may lead to one code; currency_in_text merges them. A bare "$" is not
// listed, so ‹Net ($)› names no currency.
constexpr std::array<WrittenCurrency, 14> kWrittenCurrencies = {{
    {"USD", "USD"}, {"US$", "USD"}, {"$US", "USD"}, {"EUR", "EUR"}, {"€", "EUR"},
    {"GBP", "GBP"}, {"£", "GBP"},   {"CAD", "CAD"}, {"AUD", "AUD"}, {"CHF", "CHF"},
    {"JPY", "JPY"}, {"SEK", "SEK"}, {"NOK", "NOK"}, {"DKK", "DKK"},
}};

// In UTF-8 the bytes after the first of a character have the form 10xxxxxx, 0x80 to 0xBF. The sign
// € is E2 82 AC: one lead byte and two of these.
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Whether the character that ends just before byte `end` of `text` is a letter; false at the start.
bool letter_before(std::string_view text, std::size_t end) {
  if (end == 0) return false;
  // Steps back from the last byte to the lead byte, since decoding has to begin there. After "é"
  // (C3 A9) it starts at A9 and moves to C3.
  std::size_t start = end - 1;
  while (start > 0 && is_continuation_byte(text[start])) --start;
  std::size_t pos = start;
  return is_alphabetic(next_char(text, pos));
}

// Whether the character that starts at byte `start` of `text` is a letter; false at the end.
bool letter_at(std::string_view text, std::size_t start) {
  if (start >= text.size()) return false;
  return is_alphabetic(next_char(text, start));
}

bool names_currency(std::string_view upper, std::string_view written) {
  // An occurrence inside a word does not end the search. In "EURO IN EUR" the one at byte 0 is
  // followed by the letter O and passed over, and the one at byte 8 counts. Digits and signs
  // beside the form do not matter.
  for (std::size_t at = upper.find(written); at != std::string_view::npos; at = upper.find(written, at + 1)) {
    if (!letter_before(upper, at) && !letter_at(upper, at + written.size())) return true;
  }
  return false;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool row_is_blank(const TableRows& rows, std::size_t row) {
  // A row without cells counts as blank too.
  for (std::size_t column = 0; column < cell_count(rows, row); ++column) {
    if (!is_blank(cell_text(rows, row, column))) return false;
  }
  return true;
}

std::optional<std::size_t> chosen_column(const MappingAnswers& answers, ReportColumn role) {
  const auto found = answers.columns.find(role);
  if (found == answers.columns.end()) return std::nullopt;
  return found->second;
}

// The currency named in the header of the net column, when the header row holds that cell.
std::optional<std::string> net_header_currency(const MappingAnswers& answers, const TableRows& rows) {
  const auto net = chosen_column(answers, ReportColumn::net);
  // A header row may hold fewer cells than the chosen column needs, so both indexes are checked
  // before the cell is read.
  if (!net || answers.header_row >= row_count(rows) || *net >= cell_count(rows, answers.header_row)) {
    return std::nullopt;
  }
  return currency_in_text(cell_text(rows, answers.header_row, *net));
}

// Every non-blank currency cell below the header row agrees with `named`; a repetition of the
// currency column's header inside the table is passed over.
bool currency_column_agrees(const TableRows& rows, std::size_t header_row, std::size_t column,
                            std::string_view named) {
  // Left empty when the header row is too short to reach the column.
  const std::string header = column < cell_count(rows, header_row)
                                 ? normalise_word(cell_text(rows, header_row, column))
                                 : std::string();
  for (std::size_t row = header_row + 1; row < row_count(rows); ++row) {
    // A row that ends before the currency column is treated like one with an empty currency cell:
    // it says nothing against `named`.
    if (row_is_blank(rows, row) || column >= cell_count(rows, row)) continue;
    const std::string_view cell = trim_white_space(cell_text(rows, row, column));
    if (cell.empty() || normalise_word(cell) == header) continue;
    // The cell has to spell the code itself: "eur" agrees with EUR, "€" does not. One cell that
    // disagrees settles the answer.
    if (!equal_ignoring_ascii_case(cell, named)) return false;
  }
  return true;
}

// A failure of column recognition as the mapping editor answers it.
MappingError mapping_error_of(const ReportError& error) {
  using Kind = MappingError::Kind;
  switch (error.kind()) {
    case ReportError::Kind::unreadable_cells: return MappingError::unreadable(error.cells());
    case ReportError::Kind::answer_needed:
      // An answer_needed error tells by its text which answer is lacking; anything but "currency"
      // is taken as the month.
      return MappingError::of(error.text() == "currency" ? Kind::no_currency : Kind::needs_month);
    case ReportError::Kind::unproven_totals: return MappingError::rows(Kind::total_rows, error.row_numbers());
    case ReportError::Kind::track_totals: return MappingError::rows(Kind::track_totals, error.row_numbers());
    case ReportError::Kind::tracks_after_total: return MappingError::rows(Kind::lines_after_total, error.row_numbers());
    case ReportError::Kind::bad_currency: return MappingError::of(Kind::no_currency);
    // Kinds without a case of their own end here, so a new ReportError kind that deserves its own
    // code needs a case above.
    default: return MappingError::of(Kind::header_elsewhere);
  }
}

}  // namespace

MappingError MappingError::unreadable(std::vector<UnreadableCell> cells) {
  MappingError error(Kind::unreadable);
  error.cells_ = std::move(cells);
  return error;
}

// The kind is taken as given, without a check against the three that carry row numbers.
MappingError MappingError::rows(Kind kind, std::vector<std::uint32_t> row_numbers) {
  MappingError error(kind);
  error.rows_ = std::move(row_numbers);
  return error;
}

MappingError MappingError::currency_named(std::string currency) {
  MappingError error(Kind::currency_named);
  error.currency_ = std::move(currency);
  return error;
}

MappingError MappingError::total_differs(std::optional<std::string> currency, base::Decimal sum,
                                         base::Decimal control_total) {
  MappingError error(Kind::total_differs);
  error.currency_ = std::move(currency);
  error.sum_ = sum;
  error.control_total_ = control_total;
  return error;
}

// The lookup has no range check; it relies on the kinds running from 0 without gaps.
std::string_view MappingError::code() const noexcept { return kMappingCodes[static_cast<std::size_t>(kind_)]; }

std::optional<std::string> currency_in_text(std::string_view text) {
  const std::string upper = upper_case_text(text);
  std::vector<std::string_view> codes;
  for (const WrittenCurrency& currency : kWrittenCurrencies) {
    if (names_currency(upper, currency.written)) codes.push_back(currency.code);
  }
  // std::unique drops equal neighbours only, so the codes are sorted first. "USD / US$" collects
  // USD twice and is left with one.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  // No currency and several currencies give the same empty answer.
  if (codes.size() != 1) return std::nullopt;
  return std::string(codes.front());
}

std::expected<ParsedReport, MappingError> recognise_with_template(const MappingAnswers& answers,
                                                                  const Template& tmpl, const ReportTable& table,
                                                                  const ReadingAnswers& file_answers) {
  using Kind = MappingError::Kind;
  const std::optional<TableLayout> layout = recognise_table_layout(table, tmpl);
  // Checked first because the answers' column numbers are read against this header row in the next
  // step.
  if (!layout || layout->header_row != answers.header_row) {
    return std::unexpected(MappingError::of(Kind::header_elsewhere));
  }

  // The comparison needs both a currency in the net header and a chosen currency column; when
  // either is lacking, nothing can contradict and recognition goes on.
  if (const std::optional<std::string> named = net_header_currency(answers, table.rows)) {
    const auto currency_column = chosen_column(answers, ReportColumn::currency);
    if (currency_column && !currency_column_agrees(table.rows, answers.header_row, *currency_column, *named)) {
      return std::unexpected(MappingError::currency_named(*named));
    }
  }

  auto report = recognise_columns(*layout, table, file_answers);
  if (!report) return std::unexpected(mapping_error_of(report.error()));

  const TotalCheck check = check_report_total(*report);
  switch (check.outcome) {
    case TotalCheck::Outcome::not_stated:
    case TotalCheck::Outcome::matches:
      break;
    case TotalCheck::Outcome::differs: {
      std::optional<std::string> currency;
      // Without any per-currency sum the error carries no currency, and the sums below fall back
      // to zero when the check holds none.
      if (!report->net_by_currency.empty()) currency = report->net_by_currency.begin()->first;
      // explained_by and with_hidden return a reference to the temporary error, which lives until
      // the end of this statement; std::unexpected copies it before that.
      return std::unexpected(MappingError::total_differs(std::move(currency), check.found.value_or(base::Decimal()),
                                                         check.stated.value_or(base::Decimal()))
                                 .explained_by(explain_total_difference(*report))
                                 .with_hidden(report->hidden, visible_rows_make_total(*report)));
    }
    case TotalCheck::Outcome::several_currencies:
      return std::unexpected(MappingError::of(Kind::several_currencies));
  }

  // Comes after the total check, so a report without lines whose stated total differs is answered
  // as total_differs, with the figures, rather than as no_lines.
  if (report->lines.empty()) return std::unexpected(MappingError::of(Kind::no_lines));
  // The result has another error type than `report`, so the parsed report is moved out explicitly;
  // returning the plain dereference would copy it.
  return std::move(*report);
}

}  // namespace tallyhand::reports
