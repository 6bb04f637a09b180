// Running a template just built from the mapping editor's answers over the table the label
// answered about, to prove that it reads the table as the label meant it; and finding the one
// currency that a short text (a column header) names.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "reports/lines.hpp"
#include "reports/table.hpp"
#include "reports/template.hpp"

namespace tallyhand::reports {

// The mapping editor's answers for one table, as the import operations prepare them.
struct MappingAnswers {
  std::string distributor;           // white space already trimmed
  std::vector<std::string> refunds;  // the line-type values that mark refunds
  // The currency the label gives for the file; none whenever `columns` has a `currency` entry.
  std::optional<std::string> currency;
  std::size_t header_row = 0;                     // the row holding the headers, from 0
  std::map<ReportColumn, std::size_t> columns;    // the chosen column of each role, from 0
  bool net_of_distributor_fee = false;
  bool after_distributor_splits = false;
  bool visible_rows_only = false;  // the rows a worksheet hides are not sales
  std::optional<NumberStyle> decimal;
  DateFormat date_format = DateFormat::year_month;
  std::optional<base::YearMonthParts> sale_month;  // used by the import only
  // The country of every line (ISO 3166 alpha-2) when `columns` has no `territory` entry.
  std::optional<std::string> territory;
  // The channel and usage of every line when `columns` has no `sales_type` entry.
  std::optional<std::pair<terms::Channel, terms::Usage>> sale_type;
};

// Why a format the label teaches is refused: one code with its details.
class MappingError {
 public:
  // In the order of the codes; `code()` gives "mapping_" and the name.
  enum class Kind : std::uint8_t {
    no_distributor,
    no_net,
    no_currency,
    unnamed_column,
    personal_column,
    same_name,
    header_elsewhere,
    unreadable,
    needs_month,
    total_differs,
    no_lines,
    no_table,
    total_rows,
    several_currencies,
    currency_named,
    track_totals,
    lines_after_total,
  };

  static MappingError of(Kind kind) { return MappingError(kind); }
  static MappingError unreadable(std::vector<UnreadableCell> cells);
  // `kind` is total_rows, track_totals or lines_after_total.
  static MappingError rows(Kind kind, std::vector<std::uint32_t> row_numbers);
  static MappingError currency_named(std::string currency);
  // `currency` is that of the first per-currency sum, when there is one.
  static MappingError total_differs(std::optional<std::string> currency, base::Decimal sum,
                                    base::Decimal control_total);

  Kind kind() const noexcept { return kind_; }
  // "mapping_no_distributor", ..., "mapping_lines_after_total".
  std::string_view code() const noexcept;

  // unreadable: the cells, as column recognition listed them.
  const std::vector<UnreadableCell>& cells() const noexcept { return cells_; }
  // total_rows, track_totals, lines_after_total: the row numbers, from 1.
  const std::vector<std::uint32_t>& row_numbers() const noexcept { return rows_; }
  // currency_named: the named currency; total_differs: the sum's currency, when there is one.
  const std::optional<std::string>& currency() const noexcept { return currency_; }
  // total_differs: the sum of the lines and the file's control total.
  const std::optional<base::Decimal>& sum() const noexcept { return sum_; }
  const std::optional<base::Decimal>& control_total() const noexcept { return control_total_; }
  // total_differs: what the program sees that explains the difference, when it sees something.
  const std::optional<TotalExplanation>& explanation() const noexcept { return explanation_; }
  MappingError& explained_by(std::optional<TotalExplanation> explanation) {
    explanation_ = std::move(explanation);
    return *this;
  }
  // total_differs: the sales rows the sheet hides, when it hides some, and whether the visible
  // rows' lines alone make the file's total (every row having been read).
  const std::optional<HiddenSalesRows>& hidden() const noexcept { return hidden_; }
  bool visible_rows_make_total() const noexcept { return visible_rows_make_total_; }
  MappingError& with_hidden(std::optional<HiddenSalesRows> hidden, bool visible_rows_make_total) {
    hidden_ = std::move(hidden);
    visible_rows_make_total_ = hidden_ && visible_rows_make_total;
    return *this;
  }

  bool operator==(const MappingError&) const = default;

 private:
  explicit MappingError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::vector<UnreadableCell> cells_;
  std::vector<std::uint32_t> rows_;
  std::optional<std::string> currency_;
  std::optional<base::Decimal> sum_;
  std::optional<base::Decimal> control_total_;
  std::optional<TotalExplanation> explanation_;
  std::optional<HiddenSalesRows> hidden_;
  bool visible_rows_make_total_ = false;
};

// The one currency a text names, or none: the text is upper-cased and searched for the written
// forms USD, US$, $US, EUR, €, GBP, £, CAD, AUD, CHF, JPY, SEK, NOK, DKK, each counting only
// where no letter stands just before or after it. ‹Net (EUR)› and ‹Montant net €› give EUR,
// ‹Revenue USD / US$› USD; ‹Net EUR/GBP› (two currencies), ‹EURO net› and ‹Net revenue› none.
std::optional<std::string> currency_in_text(std::string_view text);

// `tmpl`, built from `answers`, run over `table`, the table the answers were given on: the
// template must find its header at the answers' `header_row`; a currency named in the net
// column's header must agree with every currency cell below it; column recognition (with
// `file_answers`) and the file's control total must go through, and at least one line must be
// read. The first failure is answered with its code: header_elsewhere, currency_named,
// unreadable, no_currency, needs_month, total_rows, track_totals, lines_after_total,
// total_differs, several_currencies, no_lines. Pure; the inputs are only read.
std::expected<ParsedReport, MappingError> recognise_with_template(const MappingAnswers& answers,
                                                                  const Template& tmpl, const ReportTable& table,
                                                                  const ReadingAnswers& file_answers);

}  // namespace tallyhand::reports
