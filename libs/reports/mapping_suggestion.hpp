// The mapping editor's first guess for a table no template reads: which role each header names,
// how the sale period is written, which values of a line-type column mark refunds, the currency
// the net header names and the decimal mark the file's own numbers show. The label usually only
// confirms it. Pure; none of these fails.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/table.hpp"
#include "reports/template.hpp"

namespace tallyhand::reports {

// A column index for each role, in role order.
using RoleMap = std::map<ReportColumn, std::size_t>;

// The roles the header cells name, from a fixed table of header words per role: an exact word
// scores 3000 minus its place in the list, a prefix word 2000 minus its place, a contained word
// 1000 minus its place; an exclusion word rules the role out and a weakening word divides the
// score by 100. The best scores are taken first (ties: the role's place in the table, then the
// column), each role and each column at most once. Blank and personal-data headers take no role.
// `line_kind`, `gross`, `original_currency`, `fx_rate` and `fee` are never guessed.
RoleMap header_roles(TableRow header);

// Whether a line-type value reads as a refund, a return or a cancellation: its folded form
// contains a refund word (‹void›, ‹refund›, ‹return›, ‹rembours›, ‹retour›, ‹chargeback›,
// ‹annul›, ‹cancel›, ‹storno›, ‹creditnote›) or is ‹avoir›, and contains no exception word
// (‹reversal›, ‹reversed›, ‹annulation›, ‹cancellation›).
bool is_refund_text(std::string_view text);

// The maximal runs of ASCII digits of `text` once its time of day is cut off, in order.
// Points into `text`.
std::vector<std::string_view> digit_groups(std::string_view text);

// Whether every text has exactly three digit groups and its day group (the first under
// day_month_year, the second under any other format) is the number 1. False for no texts.
bool day_is_always_one(const std::vector<std::string>& texts, DateFormat format);

// The decimal mark a number cell shows, when it shows one: a cell of digits with points, commas,
// blanks or apostrophes between them (a sign, parentheses and a €, $ or £ sign around them
// allowed) whose last separator is followed by other than three digits, or whose whole part
// cannot be a group of thousands (empty, "0" or longer than three digits), or that holds both
// marks (the last one is the decimal mark) or one of them twice (the other one is). Nothing for
// another text and for a cell such as "1,234" that reads either way.
std::optional<DecimalStyle> decimal_mark_in(std::string_view cell);

// The decimal mark most number cells below the header show (up to 500 rows; the column at
// `skip`, the sale period's, left out since its dates are no amounts); nothing when no cell
// shows one or both marks are shown as often.
std::optional<DecimalStyle> decimal_mark_of(const TableRows& rows, std::size_t header_row,
                                            std::optional<std::size_t> skip);

// Whether a table shows money anywhere in its first 2,000 rows: a cell written as an amount with
// two or more decimals (‹0.45›, ‹1 234,50›, ‹-0.0034›, ‹$3.20›), or a cell of its first 50 rows
// that names an amount (‹Revenue›, ‹Royalty›, ‹Net payable›, ‹Montant›: the amount words of the
// header table, without the words ‹total›, ‹subtotal› and ‹net› that name counts as often).
// A report that only counts plays or downloads shows none; the import says so in words
// instead of offering to teach its columns.
bool table_holds_money(const TableRows& rows);

// The suggestion for one table, field by field in the order the editor shows it.
struct MappingSuggestion {
  std::string distributor;           // always empty: the label types it
  std::vector<std::string> refunds;  // the refund values of the line-type column
  std::optional<std::string> currency;  // the currency the net column's header names
  std::size_t header_row = 0;
  RoleMap columns;
  bool net_of_distributor_fee = true;
  bool after_distributor_splits = false;
  bool decimal_comma = false;
  DateFormat date_format = DateFormat::year_month;

  DecimalStyle decimal() const { return decimal_comma ? DecimalStyle::comma : DecimalStyle::point; }
};

// The suggestion for the table `rows` with its header at `header_row` (which may lie past the
// last row: no header cells then) for a label of country `country` as typed (may be empty):
// - the header roles, checked against the values below them: a title or a type of sale over a
//   column of product kinds (‹Song›, ‹Album›, ‹Single›) goes to the next column its words name,
//   a title otherwise to none; a country over countries' names goes to a column of their codes
//   when there is one;
// - the amount being the column the label is paid (`net` words: a column of money before one
//   of whole numbers when the file has money, then a header naming the label's pay ‹Net total›,
//   ‹Payable›, ‹Royalty›, ‹Earnings›, ‹Amount due›, then the words' score) and
//   `net_of_distributor_fee` false when that header names neither a net amount nor the label's
//   pay while another column names the distributor's fee;
// - the date format that reads most of the first 500 sale-period cells (none read: no
//   sale-period role and year_month), day-first before month-first unless the cells and the
//   country say otherwise;
// - the first line-type column (a line-type header, then the sales type) with refund values
//   among its first 40 distinct values; no `line_kind` when none has one (refunds are then
//   negative amounts);
// - the currency named by the net header, else the one a calculation on every sales row comes
//   to (‹$19.99 × 50% × 0.7957 £/$ = £›), else the one currency the file's own total rows and
//   notes name (‹Total = £12.40›, ‹All values are in US Dollars›), which drops the currency role
//   (a column of each sale's own currency);
// - the decimal mark the number cells show (`decimal_mark_of`), and only when they show none, a
//   decimal comma for the 42 countries that write one.
MappingSuggestion suggest_mapping(const TableRows& rows, std::size_t header_row, std::string_view country);

}  // namespace tallyhand::reports
