// Total rows of a report: which rows below the header are totals, tax rows, rows without a
// net amount or ordinary detail rows, which row states the report's control total, and whether
// that total matches the summed amounts.
//
// Reports mix sales rows with totals and subtotals (‹Total›, ‹Sous-total TTC›, ‹Grand Total›),
// tax rows, blank rows, headers repeated after a page break and rows without a net amount.
// The word tests below read labels as words folded by `normalise_word`; a row is a total only
// when nothing on it names a sale (a code or a title) and some cell reads as total wording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"
#include "reports/template.hpp"

namespace tallyhand::reports {

// The words of a label: the maximal runs of alphabetic or numeric characters, each folded by
// `normalise_word`, with "sub", "sous" and "grand" joined to a total word that follows them.
// ‹Sous-total TTC› gives [‹soustotal›, ‹ttc›]; ‹Total 2024-03› gives [‹total›, ‹2024›, ‹03›].
std::vector<std::string> label_words(std::string_view text);

// The first word of `label_words` is a total word (‹sum›, ‹total›, ‹somme›, ‹subtotal›,
// ‹soustotal›, ‹grandtotal›, their plurals and French forms).
bool starts_with_total_word(std::string_view text);

// The first word is a total word and every further word is a filler word (‹net›, ‹général›,
// ‹TTC›, ‹EUR›, ‹royalties›, ‹due›, ‹période›, ...) or ASCII digits only: ‹Total›, ‹Total général
// TTC›, ‹Sous-total 2024› are total labels; ‹Total France› and ‹Total TVA› are not.
bool is_total_label(std::string_view text);

// The first word is ‹subtotal›, ‹subtotals›, ‹soustotal› or ‹soustotaux›.
bool is_subtotal_label(std::string_view text);

// Some word is ‹tvac› or ‹ttc›, or some word is an inclusion word (‹incl›, ‹inclus›,
// ‹compris›, ...) and some word a tax word (‹taxes›, ‹vat›, ‹tax›, ‹tva›), in any order.
bool mentions_tax_included(std::string_view text);

// What nothing but its cells shows a row to be a sales row: a code (ISRC, UPC or catalogue
// number) or a title that is not itself a total label. Ordered: none < title < code.
enum class DetailEvidence : std::uint8_t { none, title, code };

// The kind of a classified row.
struct RowKind {
  enum class Type : std::uint8_t {
    total,               // no detail evidence, total wording
    labelled_total,      // first non-empty cell equals the control-total label
    detail,              // an ordinary row
    worded_detail,       // detail evidence, and total wording too
    store_total_detail,  // detail evidence, store cell a single total word; only while classifying
    tax,                 // no detail evidence, first word "tva" or "vat"
    no_net,              // no net amount
  };

  Type type = Type::detail;
  // Flags of the total kinds.
  bool grand = false;
  bool subtotal = false;
  bool tax_included = false;
  // Evidence of the detail kinds.
  DetailEvidence evidence = DetailEvidence::none;

  bool is_total() const { return type == Type::total || type == Type::labelled_total; }
  bool is_detail() const {
    return type == Type::detail || type == Type::worded_detail || type == Type::store_total_detail;
  }

  bool operator==(const RowKind&) const = default;
};

// One row below the header row, classified.
struct ClassifiedRow {
  Row cells;                // the row's cells as they stand in the table
  std::uint32_t row_no = 0;  // position in the table from 1; saturates at 4,294,967,295
  RowKind kind;
};

// Classifies every row after `header_row` in table order. Blank rows (every cell the empty
// text) and rows repeating the header (every mapped cell folds to its header cell; with an
// empty column map, every row) are left out. `label`, already folded, is the template's
// control-total row label. A row whose store cell alone reads as a single total word becomes
// `detail` when the table has a main total and the row fills every column that every complete
// detail row fills, `worded_detail` otherwise. Never fails; one pass over the rows. The
// classified rows view `rows`.
std::vector<ClassifiedRow> find_total_rows(const TableRows& rows, std::size_t header_row, const ColumnMap& columns,
                                           std::optional<std::string_view> label);
std::vector<ClassifiedRow> find_total_rows(std::span<const std::vector<std::string>> rows, std::size_t header_row,
                                           const ColumnMap& columns, std::optional<std::string_view> label);

// The classification of `find_total_rows` one row at a time, for a table that streams by and
// is never held whole. `classify` gives each row after the header its kind, or nothing for a
// row left out; a row whose store cell alone reads as a single total word is a
// `store_total_detail`, with the mark of the columns it fills, until `settle` (once every row
// has been classified) says what it becomes. `header` is the table's header row (an empty row
// when the table has none).
class RowClassifier {
 public:
  struct Classified {
    RowKind kind;
    std::uint32_t filled = 0;  // for a store total: the columns it fills, for `settle`
  };

  RowClassifier(TableRow header, const ColumnMap& columns, std::optional<std::string_view> label);
  ~RowClassifier();
  RowClassifier(const RowClassifier&) = delete;
  RowClassifier& operator=(const RowClassifier&) = delete;

  std::optional<Classified> classify(Row row);
  // Whether `classify` leaves the row out (blank, or repeating the header).
  bool left_out(Row row) const;
  // What a store total becomes: `detail` when the table has a main total and the row fills
  // every column that every complete detail row fills, `worded_detail` otherwise.
  RowKind settle(const Classified& row) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The kinds of a table's classified rows in order, one byte each: what a reading of a report
// of millions of rows keeps of them while it goes through the rows again.
class ClassifiedKinds {
 public:
  std::size_t size() const { return packed_.size(); }
  RowKind operator[](std::size_t i) const { return unpack(packed_[i]); }
  void push_back(const RowKind& kind) { packed_.push_back(pack(kind)); }
  void set(std::size_t i, const RowKind& kind) { packed_[i] = pack(kind); }

 private:
  static std::uint8_t pack(const RowKind& kind);
  static RowKind unpack(std::uint8_t byte);
  std::vector<std::uint8_t> packed_;
};

// Where rows can first lie after a control total: one past the last detail-kind row with the
// strongest evidence present when that is title or code; otherwise one past the last `detail`
// row, or 0 when there is none.
std::size_t control_total_start(std::span<const ClassifiedRow> rows);
std::size_t control_total_start_of(const ClassifiedKinds& kinds);

// The position of the row that states the control total, or nothing. Preferred, in order:
// the first labelled total at or after `start`; the last labelled total; the first grand total
// at or after `start`; the last non-subtotal total at or after `start`; the first non-subtotal
// total before the first `detail` row. A chosen total that includes tax gives way to a total
// without tax just before it (passing over tax rows).
std::optional<std::size_t> pick_control_total_row(std::span<const ClassifiedRow> rows, std::size_t start);
std::optional<std::size_t> pick_control_total_of(const ClassifiedKinds& kinds, std::size_t start);

// The outcome of comparing a stated control total with the summed amounts.
struct TotalCheck {
  enum class Outcome : std::uint8_t { not_stated, matches, differs, several_currencies };

  Outcome outcome = Outcome::not_stated;
  std::optional<base::Decimal> found;   // the sum, for `differs`
  std::optional<base::Decimal> stated;  // the stated total, for `matches` and `differs`
  // `matches` only once the lines of rows the sheet hides are left out: the file's total counts
  // the visible rows only (see check_report_total).
  bool visible_rows_only = false;

  // "not_stated", "matches", "differs" or "several_currencies".
  std::string_view name() const;

  bool operator==(const TotalCheck&) const = default;
};

// Compares `stated` with `sums` (summed net amounts by currency): no stated total is
// "not_stated"; more than one currency "several_currencies"; one sum matches when it equals the
// total or does once rounded (ties to even) to the total's places; no currency matches a zero
// total. Equality is numeric (1.50 equals 1.5).
//
// A total that a spreadsheet `computed` (a formula's cached value, or a total with more places
// than any line's amount) is a binary floating-point sum written with up to 17 significant
// digits, so its last places are not the exact sum's: it also matches a sum that agrees with it
// to the cent and within what a double's summation can lose (2^-32 of the larger of the two,
// and at least 2^-32). 42.957665086443285 so matches 42.957665086443337317645.
TotalCheck check_control_total(const std::optional<base::Decimal>& stated,
                               const std::map<std::string, base::Decimal>& sums, bool computed = false);

// The row numbers of the `detail` rows with evidence that lie after `position` in the list.
std::vector<std::uint32_t> line_rows_after(std::span<const ClassifiedRow> rows, std::size_t position);

}  // namespace tallyhand::reports
