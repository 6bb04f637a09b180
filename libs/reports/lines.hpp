// Report lines from a table: the rows under a template's header row read into `Line` records.
//
// `recognise_columns` is the one place where a distributor's cells become amounts, months,
// currencies, countries, stores, channels and usages. It settles, once for the whole table,
// which decimal separator each amount column uses, where the sale month and the currency come
// from, and which rows are sales, totals, the control total or rows after it. It refuses the
// table as a whole, rather than import something doubtful, when cells cannot be read, when rows
// read as totals and nothing shows they are not sales, or when tracks follow the file's total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "reports/layout.hpp"
#include "reports/number.hpp"
#include "reports/table.hpp"
#include "reports/template.hpp"
#include "reports/texts.hpp"
#include "reports/totals.hpp"
#include "terms/sale.hpp"

namespace tallyhand::reports {

// The level of a product a line sells: a track or a release (written "track", "release").
enum class ProductLevel : std::uint8_t { track, release };
std::string_view name_of(ProductLevel level);

// One report line: one sales row of a report. Its texts are views (Text, OptionalText) into
// the TextPool of the report it was read with (ParsedReport::texts), which holds each distinct
// text of the report once: a line is valid while that pool lives, and is copied, moved and
// compared as a small plain value. Numbers and months are held in the line itself. The members
// are laid out widest first so that a line takes 160 bytes (a report holds a million of them).
struct Line {
  base::Decimal quantity;
  base::Decimal net;
  base::OptionalDecimal gross;
  base::OptionalDecimal fx_rate;
  base::OptionalDecimal fee;
  base::YearMonthParts sale_month;
  std::uint32_t row_no = 0;  // the row's number in the table, from 1
  OptionalText isrc;  // folded by `normalise_code`
  OptionalText upc;   // folded by `normalise_code`
  OptionalText track_title;
  OptionalText track_artist;
  OptionalText release_title;
  OptionalText release_artist;
  OptionalText catalogue_no;
  OptionalText label;
  OptionalText sales_type;
  OptionalText store_raw;  // the store cell as written
  OptionalText store;      // the template's name for that store, else as written
  OptionalText territory_raw;
  OptionalText country;  // ISO 3166-1 alpha-2
  Text currency;         // a currency code
  OptionalText original_currency;
  LineKind kind = LineKind::sale;
  terms::Territory territory = terms::Territory::home;
  terms::Channel channel = terms::Channel::other;
  terms::Usage usage = terms::Usage::other;
  ProductLevel product_level = ProductLevel::track;
  std::optional<ProductLevel> product;  // the level the report's own product column names

  bool operator==(const Line&) const = default;
};

// The label's answers for a template that asks before it can run.
struct ReadingAnswers {
  std::optional<std::string> currency;      // trimmed and upper-cased; must then be a code
  std::optional<std::string> home_country;  // trimmed and upper-cased; used when 2 bytes long
  std::optional<base::YearMonthParts> sale_month;
};

// A row that carries a net amount but is no sale (a tax row, a row after the control total).
struct NonSaleRow {
  std::optional<std::string> currency;
  base::Decimal net;
  std::uint32_t row_no = 0;

  bool operator==(const NonSaleRow&) const = default;
};

// What the label should know about a reading.
struct ReadingNote {
  // In the order of the type.
  enum class Kind : std::uint8_t {
    decimals_unclear,          // an amount column's decimal separator could not be settled
    no_country,                // `count` lines have no country
    after_distributor_splits,  // the amounts are after the distributor's splits
    dropped_columns,           // `count` columns were dropped
    supplementary,             // the template is supplementary
    skipped_rows,              // `count` rows had no net amount or were payouts
    unknown_line_kinds,        // `count` rows took the default line kind
    other_tables,              // `count` other tables in the file (added by callers only)
    total_rows_matched,        // `count` total rows, and the control total matches the lines
    non_sale_rows,             // `rows`
    sums_rounded,              // the sums of `count` currencies kept only the places that fit
  };

  Kind kind = Kind::decimals_unclear;
  std::uint64_t count = 0;
  std::vector<NonSaleRow> rows;

  static ReadingNote of(Kind kind, std::uint64_t count = 0) { return {kind, count, {}}; }
  static ReadingNote non_sale_rows(std::vector<NonSaleRow> rows) {
    return {Kind::non_sale_rows, 0, std::move(rows)};
  }

  bool operator==(const ReadingNote&) const = default;
};

// The written name of a note kind ("DecimalsUnclear", ...).
std::string_view name_of(ReadingNote::Kind kind);

// The sales rows a worksheet hides (by a filter or by hand), as a reading found them.
struct HiddenSalesRows {
  std::uint64_t lines = 0;     // lines read from hidden rows (every row imported)
  std::uint64_t left_out = 0;  // hidden sales rows left out (visible rows only)
  // The net of the lines read from hidden rows, by currency.
  std::map<std::string, base::Decimal> net_by_currency;
  bool filter = false;              // the sheet holds an AutoFilter
  bool total_visible_only = false;  // the control total's cell totals the visible rows only

  bool operator==(const HiddenSalesRows&) const = default;
};

// A table read through its template.
struct ParsedReport {
  std::string template_id;
  std::string distributor;
  std::uint32_t template_version = 0;
  bool supplementary = false;
  std::optional<std::string> archive_member;
  std::optional<std::string> sheet;
  std::vector<Line> lines;  // one per sales row, in row order
  // The texts the lines view, each distinct text once; shared by every copy of the report, so
  // lines stay valid as long as some copy (or this pointer) is kept.
  std::shared_ptr<TextPool> texts;
  // The sum of the lines' `net` by currency.
  std::map<std::string, base::Decimal> net_by_currency;
  // The amount read in the control-total row.
  std::optional<base::Decimal> control_total;
  // That amount is one a spreadsheet computed: the cached value of a formula, or an amount with
  // more decimal places than any line's (check_control_total).
  bool control_total_computed = false;
  std::vector<ReadingNote> notes;
  // Present when the table hides some of its sales rows.
  std::optional<HiddenSalesRows> hidden;
};

// The control total checked against the lines (check_control_total), with the hidden rows
// taken into account: when every row is imported and the file's total counts the visible rows
// only (a SUBTOTAL cell, or a filter), a total that the visible rows' lines make matches, with
// `visible_rows_only` set.
TotalCheck check_report_total(const ParsedReport& report);

// Whether the lines of the rows the sheet shows make the file's control total, every row having
// been read (the hidden rows' lines among them), whatever the sheet says about its filter and its
// total. What the label is asked about when a total differs and the sheet hides rows.
bool visible_rows_make_total(const ParsedReport& report);

// What the program can see that explains a control total that differs from the lines.
struct TotalExplanation {
  enum class Kind : std::uint8_t {
    refunds,  // the file's total leaves out its refund rows (negative amounts)
    column,   // the file's total is the sum of another amount column (`role`)
    fee,      // the file's total is the lines' amounts with their fee column added
  };
  Kind kind = Kind::refunds;
  std::uint64_t count = 0;                 // refunds: the refund lines
  std::optional<base::Decimal> amount;     // refunds: their net; column, fee: that column's sum
  std::optional<ReportColumn> role;        // column: the column summed

  bool operator==(const TotalExplanation&) const = default;
};

// "refunds", "column" or "fee".
std::string_view name_of(TotalExplanation::Kind kind);

// For a report whose control total differs from its lines (one currency), the first of: the
// lines without their refunds make the total; the gross column's sum makes it; the lines with
// their fee added make it. Nothing when none does.
std::optional<TotalExplanation> explain_total_difference(const ParsedReport& report);

// The decimal style chosen for each amount column of a table (`quantity`, `gross`, `net`,
// `fx_rate`, `fee` that have a column), and whether some column could not be settled.
struct AmountStyles {
  DecimalStyles styles;
  bool unclear = false;
};

// Judges each amount column from its values in every row after `header_row`: a separator seen
// before the last two or one digits (‹12,50›, ‹1.234,56›) or an exponent decides the column;
// a column whose values only group thousands (‹1.234›) or mix both is unclear and takes the
// style of the columns that were decided when they agree, else `template_decimal` or its own
// guess; a column without separators is `template_decimal`, else `point`. One pass per column.
AmountStyles judge_amount_styles(const TableRows& rows, std::size_t header_row,
                                 const ColumnMap& columns, std::optional<DecimalStyle> template_decimal);

// Reads the rows of `table` under `layout` (made by `recognise_table_layout` for this table;
// its template is the one read) into report lines. Fails, before any row is read, with
// template_invalid (a fixed sale period that cannot be read), answer_needed ("sale month", then
// "currency") or bad_currency (a fixed currency that is not three capital letters, or an
// answered one that is not once trimmed and upper-cased); after the rows, with unreadable_cells
// (reading stops once 50 problems are listed), then track_totals, then tracks_after_total, then
// unproven_totals. A sum of net amounts is exact while the decimal can hold it, and rounded to
// the places that fit (ties to even) when it cannot, with the sums_rounded note; a sum past the
// decimal's range is a problem ("net amount") of the row that overflowed it. Pure.
std::expected<ParsedReport, ReportError> recognise_columns(const TableLayout& layout, const ReportTable& table,
                                                           const ReadingAnswers& answers);

// The rows of one table, gone through from the first as often as a reading needs: a table
// held in memory, or one read again from its file each time, too large to hold.
class TableRowPasses {
 public:
  using RowVisitor = std::function<bool(std::size_t index, TableRow row)>;

  virtual ~TableRowPasses() = default;
  // Gives every row in order, with its index from 0, to `visit` until it answers false; the row
  // is valid during the call only. True when every row was given or `visit` stopped; false when
  // the rows could not all be read (their source says why); the reading's own error (a row too
  // long or too wide) otherwise.
  virtual std::expected<bool, ReportError> each_row(const RowVisitor& visit) const = 0;
};

// Gets a report's lines while it is read, in order, a batch at a time; the lines and the texts
// they view are valid during the call only. False stops the reading.
class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  virtual bool take(std::span<const Line> lines, const TextPool& texts) = 0;
};

// A reading that something other than the rows stopped: their source could not be read again,
// or the receiver of the lines said stop. Whoever stopped it knows why.
struct ReadingStopped {};
using StreamedReadError = std::variant<ReportError, ReadingStopped>;

// A report read as it streams: everything `recognise_columns` gives but the lines, which went to
// the receiver (`report.lines` is empty), and their number.
struct StreamedReport {
  ParsedReport report;
  std::uint64_t lines = 0;
};

// `recognise_columns` over rows that are read again rather than held (the table's archive
// member and sheet are none): the same checks, notes, sums and refusals, the same lines in the
// same order, handed to `receiver` a batch at a time instead of kept. The rows are gone
// through twice, and of each row one byte is kept in between. No line reaches the receiver when
// the rows alone refuse the report (a track worded as a total, a track after the total), nor
// once a cell cannot be read; a report refused once every row has been read (its total rows
// unproven) has had its lines handed on all the same.
std::expected<StreamedReport, StreamedReadError> read_streamed_lines(const TableLayout& layout,
                                                                     const TableRowPasses& rows,
                                                                     const ReadingAnswers& answers,
                                                                     LineReceiver& receiver);

}  // namespace tallyhand::reports
