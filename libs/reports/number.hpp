// Amounts read from report cells as exact decimals.
//
// Reports write amounts with spaces, apostrophes and currency signs, a decimal comma or a
// decimal point, and parentheses or a trailing minus for credits. The decimal style (which of
// "." and "," separates decimals) is decided per column by the caller; these readers apply it.
// A value keeps the scale written in the cell (‹12.50› has scale 2). Nothing here fails: a cell
// that cannot be read gives nothing, and the caller decides what that means.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/decimal.hpp"
#include "reports/template.hpp"

namespace tallyhand::reports {

// `cell` without white space (no-break and thin spaces included) and without the characters
// "$", "%", "'", "’", "£", "¥" and "€". Letters stay: ‹12.50 EUR› gives ‹12.50EUR›.
std::string clean_amount_text(std::string_view cell);
// The same as a view: `cell` itself when it holds none of those characters (the usual case,
// without a copy), else the cleaned text kept in `buffer`.
std::string_view clean_amount_view(std::string_view cell, std::string& buffer);

// True when `text` split at every `separator` has a first piece of 1 to 3 characters not
// beginning with "0" and only further pieces of exactly 3 characters: ‹1.234.567› and ‹123›
// are grouped with "."; ‹1234.567›, ‹0.123›, ‹12.34›, "0" and "" are not.
bool is_digit_grouped(std::string_view text, char separator);

// The amount of a cell under `style`: cleaned (`clean_amount_text`); enclosing parentheses
// and then a trailing "-" each make it negative (together, still negative once); the grouping
// character is removed and the decimal separator read as "."; then read as a plain or
// scientific decimal. ‹(1 234,50)› under comma gives -1234.50, ‹5-› gives -5, ‹(-5)› gives 5,
// ‹1.5E3› under point gives 1500. More digits than the decimal holds are rounded away, ties to
// even; a value too large for it, "", "()", "-" and ‹12 EUR› give nothing.
std::optional<base::Decimal> parse_decimal(std::string_view cell, DecimalStyle style);

// The decimal style recorded for each amount role of one table.
class DecimalStyles {
 public:
  std::optional<DecimalStyle> find(ReportColumn role) const { return styles_[static_cast<std::size_t>(role)]; }
  void set(ReportColumn role, DecimalStyle style) { styles_[static_cast<std::size_t>(role)] = style; }

  bool operator==(const DecimalStyles&) const = default;

 private:
  std::array<std::optional<DecimalStyle>, kReportColumnCount> styles_{};
};

// One amount cell read: a number, a non-empty cell that cannot be read, or nothing to read.
struct AmountCell {
  enum class Kind : std::uint8_t { number, unreadable, absent };

  Kind kind = Kind::absent;
  base::Decimal value;  // for Number only

  static AmountCell number(const base::Decimal& value) { return {Kind::number, value}; }
  static AmountCell unreadable() { return {Kind::unreadable, {}}; }
  static AmountCell absent() { return {}; }
};

// The amount of `role` in `row`: Absent when the role has no column, the row has no such cell,
// the cell is empty after trimming, or no decimal style is recorded for the role; otherwise
// Number with `parse_decimal` of the trimmed cell, or Unreadable when that gives nothing.
AmountCell amount_cell(const ColumnMap& columns, const DecimalStyles& styles, Row row, ReportColumn role);

}  // namespace tallyhand::reports
