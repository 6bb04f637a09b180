// The figures of the label's own past statements, exported from the tool it used before as a
// table: one row per artist (or account) and period, headed in English or French.
//
//   normalise_phrase         the folding under header matching and name comparison
//   read_statement_figures   which column of the header row holds which figure
//   read_figure              one figure of one data row, as the reconciliation reads it
//   parse_statement_amount   the grammar of an amount cell of such a statement
//
// All of them are pure and never fail: a cell that does not read gives no value, and the
// caller decides whether that is a problem.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"

namespace tallyhand::reports {

// The nine figures of a past statement, in the order of matching and of reading.
enum class FigureKind : std::uint8_t {
  artist,
  period,
  gross,
  rate,
  royalty,
  costs_charged,
  advance_recouped,
  balance_carried,
  amount_paid,
};

inline constexpr std::array<FigureKind, 9> kFigureKinds = {
    FigureKind::artist,        FigureKind::period,           FigureKind::gross,
    FigureKind::rate,          FigureKind::royalty,          FigureKind::costs_charged,
    FigureKind::advance_recouped, FigureKind::balance_carried, FigureKind::amount_paid};

// "artist", "period", "gross", "rate", "royalty", "costs_charged", "advance_recouped",
// "balance_carried", "amount_paid": the names operation inputs and answers use.
std::string_view figure_kind_name(FigureKind kind);
// The kind of one of those names, byte for byte; nothing for any other text.
std::optional<FigureKind> figure_kind_of_name(std::string_view name);

// Figure kind -> 0-based column position. A kind occurs once; `read_statement_figures` never
// gives one column to two kinds (a caller's own mapping may).
using FigureColumns = std::map<FigureKind, std::size_t>;

// Lower-cases every character (the first character of its lower-case mapping), folds à á â ä,
// ç, è é ê ë, í î ï, ó ô ö, ù ú û ü to their base letter (ã å æ ì ð ñ ò õ ø stay), keeps
// letters and digits of any script and turns every run of other characters into one space,
// with no space at either end. ‹Chiffre d'affaires (€)› gives ‹chiffre d affaires›; a text of
// symbols only gives "".
std::string normalise_phrase(std::string_view text);

// The figure columns of a header row. Exact pass: kind by kind, the leftmost unclaimed column
// whose normalised text is one of the kind's synonyms. Then a contains pass for the kinds
// still unclaimed: the leftmost unclaimed column whose normalised text contains a synonym of
// four bytes or more. An empty header gives an empty map.
FigureColumns read_statement_figures(std::span<const std::string_view> header);

// A cell of a figure column that holds text but no number.
struct BadNumber {
  FigureKind kind = FigureKind::gross;
  std::uint32_t row = 0;

  friend bool operator==(const BadNumber&, const BadNumber&) = default;
};

// The figure `kind` of one data row: no value without a column, past the row's last cell or
// for a cell that trims to nothing; the cell read with `parse_statement_amount` otherwise. A
// cell that does not read appends a `BadNumber` with `row` to `problems` and gives no value. A
// rate above 1 is a percentage and is divided by 100 (‹15 %› and ‹0.15› both give 0.15; ‹1›
// stays 1).
std::optional<base::Decimal> read_figure(const FigureColumns& columns, std::span<const std::string_view> cells,
                                         FigureKind kind, std::uint32_t row, std::vector<BadNumber>& problems);

// An amount cell: negative when a minus ("-" or U+2212) stands before its figure or after it
// (‹1,250.00-›, as accounting exports write a negative), or when it is wrapped in parentheses;
// an exponent at the end of the figure is read as one (‹1.25E+03› gives 1250, ‹1E+05› 100000).
// Of the figure only ASCII digits, commas and points are kept; the last of a comma and a point
// is the decimal separator when both occur; one point alone is decimal, several are thousands
// separators; one comma alone is a thousands separator when exactly three digits follow it, the
// kept text has at least five characters and does not begin with "0", and decimal otherwise;
// several commas and no point are thousands separators, as several points are. ‹1 234,56 €›
// gives 1234.56, ‹(0)› zero; "", "-", ‹n/a› and ‹--› give nothing, and so does a cell that reads
// two ways: two signs (‹-12-›) or a minus between the digits (‹12-34›).
std::optional<base::Decimal> parse_statement_amount(std::string_view text);

}  // namespace tallyhand::reports
