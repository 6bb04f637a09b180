#include "reports/lines.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/decimal_sum.hpp"
#include "reports/countries.hpp"
#include "reports/months.hpp"
#include "reports/normalise.hpp"
#include "reports/text_memo.hpp"
#include "reports/totals.hpp"
#include "reports/unicode.hpp"
#include "terms/values.hpp"

namespace tallyhand::reports {
namespace {

using base::Decimal;
using Type = RowKind::Type;

// Reading stops before the next row once this many problems are listed.
constexpr std::size_t kProblemCap = 50;

// The amount roles, in the order in which their decimal style is judged.
constexpr std::array<ReportColumn, 5> kAmountRoles = {ReportColumn::quantity, ReportColumn::gross, ReportColumn::net,
                                                      ReportColumn::fx_rate, ReportColumn::fee};

constexpr std::string_view kHomeCountry = "FR";

// Words of a product column that name a track, tried first, and those that name a release.
constexpr std::array<std::string_view, 7> kTrackWords = {"track", "asset",     "titre",  "song",
                                                         "piste", "recording", "morceau"};
constexpr std::array<std::string_view, 7> kReleaseWords = {"album",       "release", "product", "produit",
                                                           "bundle",      "compilation", "sortie"};

// What the separators of one amount column showed.
struct SeparatorFlags {
  bool point_decimal = false;  // P: a point separates decimals somewhere
  bool comma_decimal = false;  // C: a comma separates decimals somewhere
  bool has_point = false;      // D
  bool has_comma = false;      // K
};

void look_at_amount(std::string_view cell, SeparatorFlags& flags, std::string& buffer) {
  std::string_view t = clean_amount_view(cell, buffer);
  const auto is_sign = [](char c) { return c == '(' || c == ')' || c == '+' || c == '-'; };
  while (!t.empty() && is_sign(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_sign(t.back())) t.remove_suffix(1);
  if (t.find_first_of("eE") != std::string_view::npos) {
    flags.point_decimal = true;  // scientific notation is written with a decimal point
    return;
  }
  const std::size_t point = t.rfind('.');
  const std::size_t comma = t.rfind(',');
  const bool has_point = point != std::string_view::npos;
  const bool has_comma = comma != std::string_view::npos;
  if (has_point && has_comma) {
    (point > comma ? flags.point_decimal : flags.comma_decimal) = true;
  } else if (has_point) {
    if (!is_digit_grouped(t, '.')) flags.point_decimal = true;
  } else if (has_comma) {
    if (!is_digit_grouped(t, ',')) flags.comma_decimal = true;
  }
  flags.has_point = flags.has_point || has_point;
  flags.has_comma = flags.has_comma || has_comma;
}

struct ColumnStyle {
  bool comma = false;
  bool clear = true;
  bool evidence = false;
};

ColumnStyle style_of(const SeparatorFlags& f, std::optional<DecimalStyle> template_decimal) {
  const bool p = f.point_decimal, c = f.comma_decimal;
  if (p && !c) return {false, true, true};
  if (c && !p) return {true, true, true};
  if (p || f.has_point || f.has_comma) {
    const bool comma = template_decimal ? *template_decimal == DecimalStyle::comma : f.has_comma && !f.has_point;
    return {comma, false, false};
  }
  return {template_decimal == DecimalStyle::comma, true, false};
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

std::optional<ProductLevel> product_of(std::optional<std::string_view> cell) {
  if (!cell) return std::nullopt;
  const std::string w = normalise_word(*cell);
  if (contains_any(w, kTrackWords)) return ProductLevel::track;
  if (contains_any(w, kReleaseWords) || w == "lp" || w == "ep") return ProductLevel::release;
  return std::nullopt;
}


bool contains_folded(std::string_view text, const std::vector<std::string>& words) {
  return words.empty() || std::any_of(words.begin(), words.end(), [&](const std::string& w) {
           return text.find(w) != std::string_view::npos;
         });
}

// A classification rule with its words folded once for the whole table.
struct FoldedRule {
  std::vector<std::string> store_contains;
  std::vector<std::string> sales_type_contains;
  terms::Channel channel;
  terms::Usage usage;
};

std::vector<std::string> folded(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const std::string& word : words) out.push_back(normalise_word(word));
  return out;
}

// The store of a row as the reading keeps it for each distinct store cell: the texts of the
// line, the store folded for the classification rules, and the channel and usage already found
// for each folded sales type seen with it.
struct StoreCell {
  OptionalText raw;
  OptionalText named;
  std::string folded;
  std::vector<std::pair<std::size_t, std::pair<terms::Channel, terms::Usage>>> classified;  // by sales type
};

// The folded sales type of a row, numbered for the classification memo of each store.
struct SalesTypeCell {
  std::string folded;
  std::size_t id = 0;
};

struct KindCell {
  LineKind kind = LineKind::sale;
  bool unknown = false;  // no word of the template matched: the default kind
};

struct PlaceCell {
  OptionalText territory_raw;
  OptionalText country;
  terms::Territory territory = terms::Territory::home;
  bool without_country = false;
};

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The decimal style of each amount column from what its values showed (`flags[i]` for the
// i-th amount role when that role has a column), the columns without evidence settled by the
// consensus of the others.
AmountStyles settle_styles(const std::array<std::optional<SeparatorFlags>, kAmountRoles.size()>& flags,
                           std::optional<DecimalStyle> template_decimal) {
  std::array<std::optional<ColumnStyle>, kAmountRoles.size()> styles;
  for (std::size_t i = 0; i < kAmountRoles.size(); ++i) {
    if (flags[i]) styles[i] = style_of(*flags[i], template_decimal);
  }

  // The consensus: the style every column with evidence shares, if they agree.
  std::optional<bool> consensus;
  bool disagree = false;
  for (const auto& style : styles) {
    if (!style || !style->evidence) continue;
    if (consensus && *consensus != style->comma) disagree = true;
    consensus = style->comma;
  }
  if (disagree) consensus.reset();

  AmountStyles judged;
  for (std::size_t i = 0; i < kAmountRoles.size(); ++i) {
    if (!styles[i]) continue;
    ColumnStyle style = *styles[i];
    if (!style.clear) {
      if (consensus) {
        style.comma = *consensus;
      } else {
        judged.unclear = true;
      }
    }
    judged.styles.set(kAmountRoles[i], style.comma ? DecimalStyle::comma : DecimalStyle::point);
  }
  return judged;
}

// The rows of a table held in memory.
class HeldRows final : public TableRowPasses {
 public:
  explicit HeldRows(const TableRows& rows) : rows_(rows) {}
  std::expected<bool, ReportError> each_row(const RowVisitor& visit) const override {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (!visit(i, rows_[i])) break;
    }
    return true;
  }

 private:
  const TableRows& rows_;
};

std::uint32_t row_number(std::size_t index) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(index + 1, std::numeric_limits<std::uint32_t>::max()));
}

// How many lines a reading hands on at a time, when it hands them on.
constexpr std::size_t kLineBatch = 16'384;

// One reading of a table: its settled inputs and what the row walk collects. It goes through
// the rows twice: once to judge the decimal style of each amount column and to classify every
// row (keeping one byte of each), once to read them. With a receiver, the lines go to it a
// batch at a time, each batch with a pool of its own, and are not kept.
class Reading {
 public:
  Reading(const TableLayout& layout, const TableRowPasses& rows, std::optional<std::string> archive_member,
          std::optional<std::string> sheet, std::string home_country,
          std::optional<base::YearMonthParts> fixed_month, std::optional<std::string> fixed_currency,
          LineReceiver* receiver, const ReportTable* sheet_rows = nullptr)
      : tmpl_(*layout.template_),
        sheet_rows_(sheet_rows != nullptr && !sheet_rows->hidden_rows.empty() ? sheet_rows : nullptr),
        formula_rows_(sheet_rows != nullptr ? &sheet_rows->formula_rows : nullptr),
        layout_(layout),
        rows_(rows),
        archive_member_(std::move(archive_member)),
        sheet_(std::move(sheet)),
        columns_(layout.columns),
        home_country_(std::move(home_country)),
        fixed_month_(fixed_month),
        fixed_currency_(std::move(fixed_currency)),
        receiver_(receiver),
        texts_(std::make_shared<TextPool>()) {
    if (fixed_currency_) fixed_currency_text_ = texts_->intern(*fixed_currency_);
    for (const auto& [word, kind] : tmpl_.row_kinds.values) kind_words_.emplace_back(normalise_word(word), kind);
    for (const ClassifyRule& rule : tmpl_.classify.rules) {
      rules_.push_back({folded(rule.store_contains), folded(rule.sales_type_contains), rule.channel, rule.usage});
    }
  }

  std::expected<ParsedReport, StreamedReadError> run() {
    if (auto surveyed = survey(); !surveyed) return std::unexpected(std::move(surveyed.error()));
    const ControlTotalRow total = control_total_row(kinds_);
    const std::optional<std::size_t> last_grand = last_grand_total(total);
    // Rows that refuse the report whatever the rest: its lines need not go anywhere.
    hand_on_ = receiver_ != nullptr && !refused_by_kinds(total);
    if (receiver_ == nullptr) reserve_lines();
    std::size_t pos = 0;
    auto read = rows_.each_row([&](std::size_t index, TableRow row) {
      if (index <= layout_.header_row || classifier_->left_out(row)) return true;
      if (problems_.size() >= kProblemCap) return false;
      const ClassifiedRow classified{row, row_number(index), kinds_[pos]};
      if (sheet_rows_ != nullptr && sheet_rows_->row_hidden(index) && classified.kind.type == Type::detail &&
          !total.after(pos)) {
        read_hidden_row(classified, pos, total);
      } else {
        read_row(classified, pos, total);
      }
      if (!total.chosen && last_grand && pos > *last_grand && classified.kind.type == Type::detail &&
          classified.kind.evidence != DetailEvidence::none) {
        after_last_grand_.push_back(classified.row_no);
      }
      ++pos;
      return receiver_ == nullptr || lines_.size() < kLineBatch || hand_lines();
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read || stopped_) return std::unexpected(ReadingStopped{});
    if (auto refused = refusal_of_rows()) return std::unexpected(std::move(*refused));
    if (receiver_ != nullptr && !lines_.empty() && !hand_lines()) return std::unexpected(ReadingStopped{});
    auto proven = prove_total_rows(report_with_notes(amount_unclear_));
    if (!proven) return std::unexpected(std::move(proven.error()));
    return std::move(*proven);
  }

  std::uint64_t line_count() const { return line_count_; }

 private:
  // The row chosen as the control total, if any, and whether it closes the sales (it comes
  // after the last detail row of the strongest evidence).
  struct ControlTotalRow {
    std::optional<std::size_t> chosen;
    bool valid = false;

    bool is(std::size_t pos) const { return chosen && pos == *chosen; }
    bool after(std::size_t pos) const { return valid && pos > *chosen; }
  };

  // The first pass: the separators of the amount columns, and the kind of every row after the
  // header (the store totals settled once every row is known).
  std::expected<void, StreamedReadError> survey() {
    std::optional<std::string> label;
    if (tmpl_.control_total) label = normalise_word(tmpl_.control_total->row_label);
    std::array<std::optional<std::size_t>, kAmountRoles.size()> amount_columns;
    std::array<std::optional<SeparatorFlags>, kAmountRoles.size()> flags;
    for (std::size_t i = 0; i < kAmountRoles.size(); ++i) {
      amount_columns[i] = columns_.find(kAmountRoles[i]);
      if (amount_columns[i]) flags[i].emplace();
    }
    std::vector<std::pair<std::size_t, std::uint32_t>> store_totals;
    std::string buffer;
    auto surveyed = rows_.each_row([&](std::size_t index, TableRow row) {
      if (index < layout_.header_row) return true;
      if (index == layout_.header_row) {
        classifier_.emplace(row, columns_, label);
        return true;
      }
      for (std::size_t i = 0; i < kAmountRoles.size(); ++i) {
        if (amount_columns[i] && *amount_columns[i] < row.size()) look_at_amount(row[*amount_columns[i]], *flags[i], buffer);
      }
      const auto classified = classifier_->classify(row);
      if (!classified) return true;
      if (classified->kind.type == Type::store_total_detail) store_totals.emplace_back(kinds_.size(), classified->filled);
      kinds_.push_back(classified->kind);
      return true;
    });
    if (!surveyed) return std::unexpected(std::move(surveyed.error()));
    if (!*surveyed) return std::unexpected(ReadingStopped{});
    if (!classifier_) classifier_.emplace(TableRow(), columns_, label);  // no header row: no rows to read
    for (const auto& [pos, filled] : store_totals) kinds_.set(pos, classifier_->settle({kinds_[pos], filled}));
    const AmountStyles amount_styles = settle_styles(flags, tmpl_.decimal);
    styles_ = amount_styles.styles;
    amount_unclear_ = amount_styles.unclear;
    return {};
  }

  static ControlTotalRow control_total_row(const ClassifiedKinds& kinds) {
    const std::size_t start = control_total_start_of(kinds);
    const std::optional<std::size_t> chosen = pick_control_total_of(kinds, start);
    return {chosen, chosen && *chosen >= start};
  }

  // The last grand total among the total rows the reading lists (neither the control total
  // nor after it).
  std::optional<std::size_t> last_grand_total(const ControlTotalRow& total) const {
    for (std::size_t pos = kinds_.size(); pos > 0; --pos) {
      const RowKind kind = kinds_[pos - 1];
      if (kind.is_total() && kind.grand && !total.is(pos - 1) && !total.after(pos - 1)) return pos - 1;
    }
    return std::nullopt;
  }

  // Whether some row refuses the report, whatever its cells hold: a track worded as a total, or
  // a track after the total.
  bool refused_by_kinds(const ControlTotalRow& total) const {
    for (std::size_t pos = 0; pos < kinds_.size(); ++pos) {
      const RowKind kind = kinds_[pos];
      if (kind.type == Type::worded_detail || kind.type == Type::store_total_detail) return true;
      if (kind.type == Type::detail && kind.evidence == DetailEvidence::code && total.after(pos)) return true;
    }
    return false;
  }

  // A line is a few hundred bytes: growing the list by moving them would cost more than
  // reading the rows.
  void reserve_lines() {
    std::size_t details = 0;
    for (std::size_t pos = 0; pos < kinds_.size(); ++pos) details += kinds_[pos].type == Type::detail;
    lines_.reserve(details);
  }

  // Hands the lines read so far on and starts the next batch with a pool of its own; the memos
  // that view the old pool's texts forget them. Nothing is handed on once the report is sure to
  // be refused. False when the receiver stopped the reading.
  bool hand_lines() {
    if (hand_on_ && problems_.empty()) {
      if (!receiver_->take(lines_, *texts_)) {
        stopped_ = true;
        return false;
      }
    }
    line_count_ += lines_.size();
    lines_.clear();
    texts_ = std::make_shared<TextPool>();
    if (fixed_currency_) fixed_currency_text_ = texts_->intern(*fixed_currency_);
    kinds_memo_.clear();
    sales_types_.clear();
    stores_.clear();
    places_.clear();
    currencies_.clear();
    original_currencies_.clear();
    months_.clear();
    products_.clear();
    no_store_.classified.clear();
    last_sum_ = nullptr;
    last_wide_sum_ = nullptr;
    return true;
  }

  // A sales row the sheet hides: left out when the template takes the visible rows only, else
  // read with its net kept apart as well.
  void read_hidden_row(const ClassifiedRow& row, std::size_t pos, const ControlTotalRow& total) {
    if (!hidden_) hidden_.emplace();
    if (tmpl_.visible_rows_only) {
      ++hidden_->left_out;
      return;
    }
    const std::size_t before = lines_.size();
    read_row(row, pos, total);
    if (lines_.size() == before) return;
    const Line& line = lines_.back();
    ++hidden_->lines;
    auto [at, added] = hidden_->net_by_currency.try_emplace(std::string(line.currency.view()), line.net);
    if (added) return;
    if (auto sum = at->second.add(line.net)) {
      at->second = *sum;
    } else {
      hidden_sums_lost_ = true;
    }
  }

  void read_row(const ClassifiedRow& row, std::size_t pos, const ControlTotalRow& total) {
    const bool after_total = total.after(pos);
    switch (row.kind.type) {
      case Type::detail:
        if (!after_total) {
          read_sales_row(row);
        } else if (row.kind.evidence == DetailEvidence::code) {
          tracks_after_total_.push_back(row.row_no);
        } else {
          read_non_sale_row(row);
        }
        return;
      case Type::worded_detail:
      case Type::store_total_detail:  // find_total_rows leaves none; kept safe all the same
        track_totals_.push_back(row.row_no);
        return;
      case Type::total:
      case Type::labelled_total:
        if (total.is(pos)) {
          read_control_total(row);
        } else if (!after_total) {
          total_rows_.push_back(row.row_no);
          if (row.kind.grand) last_grand_total_ = pos;
        } else {
          read_non_sale_row(row);
        }
        return;
      case Type::tax: read_non_sale_row(row); return;
      case Type::no_net:
        ++skipped_;
        if (starts_with_total_word(first_filled(row.cells))) ++worded_without_net_;
        return;
    }
  }

  // The refusal the rows read call for, in order: unreadable cells, tracks worded as totals,
  // tracks after the total.
  std::optional<ReportError> refusal_of_rows() {
    if (!problems_.empty()) return ReportError::unreadable_cells(std::move(problems_));
    if (!track_totals_.empty()) return ReportError::track_totals(std::move(track_totals_));
    if (!tracks_after_total_.empty()) return ReportError::tracks_after_total(std::move(tracks_after_total_));
    return std::nullopt;
  }

  // The report when nothing shows that its total rows are sales: a control total that matches
  // the lines proves them; one that differs is the callers' to report; otherwise they are
  // refused (as tracks after the last grand total when there are some).
  std::expected<ParsedReport, ReportError> prove_total_rows(ParsedReport report) {
    if (total_rows_.empty()) return report;
    const TotalCheck check = check_report_total(report);
    switch (check.outcome) {
      case TotalCheck::Outcome::matches:
        report.notes.push_back(ReadingNote::of(ReadingNote::Kind::total_rows_matched, total_rows_.size()));
        return report;
      case TotalCheck::Outcome::differs: return report;
      case TotalCheck::Outcome::not_stated:
      case TotalCheck::Outcome::several_currencies: break;
    }
    if (!report.control_total && last_grand_total_ && !after_last_grand_.empty()) {
      return std::unexpected(ReportError::tracks_after_total(std::move(after_last_grand_)));
    }
    return std::unexpected(ReportError::unproven_totals(std::move(total_rows_)));
  }

  void problem(std::uint32_t row_no, std::string_view field) { problems_.push_back({row_no, std::string(field)}); }

  std::optional<std::string_view> cell(Row row, ReportColumn role) const { return trimmed_cell(columns_, row, role); }

  void read_control_total(const ClassifiedRow& row) {
    control_total_row_ = row.row_no - 1;
    AmountCell net = amount_cell(columns_, styles_, row.cells, ReportColumn::net);
    if (net.kind == AmountCell::Kind::absent && row.kind.type == Type::labelled_total) {
      net = amount_beside_label(row.cells);
      total_beside_label_ = net.kind == AmountCell::Kind::number;
    }
    if (net.kind == AmountCell::Kind::number) {
      control_total_ = net.value;
    } else {
      problem(row.row_no, "control total");
    }
  }

  // The first cell of a row that is not empty after trimming; empty when there is none.
  static std::string_view first_filled(Row cells) {
    for (std::string_view cell : cells) {
      if (const std::string_view text = trim_white_space(cell); !text.empty()) return text;
    }
    return {};
  }

  // The amount a trailer row states in the cell after its label rather than in the amount
  // column (‹Total_Amount›, ‹34.65›), read as the amount column's numbers are: the first
  // non-empty cell after the label.
  AmountCell amount_beside_label(Row cells) const {
    bool label = false;
    for (std::size_t column = 0; column < cells.size(); ++column) {
      if (trim_white_space(cells[column]).empty()) continue;
      if (!label) {
        label = true;
        continue;
      }
      ColumnMap beside;
      beside.set(ReportColumn::net, column);
      return amount_cell(beside, styles_, cells, ReportColumn::net);
    }
    return AmountCell::absent();
  }

  void read_non_sale_row(const ClassifiedRow& row) {
    const AmountCell net = amount_cell(columns_, styles_, row.cells, ReportColumn::net);
    if (net.kind != AmountCell::Kind::number) {
      problem(row.row_no, "net amount");
      return;
    }
    const auto currency = row_currency(fixed_currency_, columns_, row.cells);
    non_sale_rows_.push_back({currency, net.value, row.row_no});
  }

  // amount_cell of the sales row's trimmed cells.
  AmountCell amount_of(const RoleCells& cells, ReportColumn role) const {
    const auto text = cells[role];
    if (!text) return AmountCell::absent();
    const auto style = styles_.find(role);
    if (!style) return AmountCell::absent();
    const auto value = parse_decimal(*text, *style);
    return value ? AmountCell::number(*value) : AmountCell::unreadable();
  }

  // An optional amount of a sales row; an unreadable one adds the problem `field`.
  std::optional<Decimal> optional_amount(const ClassifiedRow& row, const RoleCells& cells, ReportColumn role,
                                         std::string_view field) {
    const AmountCell amount = amount_of(cells, role);
    if (amount.kind == AmountCell::Kind::unreadable) problem(row.row_no, field);
    if (amount.kind != AmountCell::Kind::number) return std::nullopt;
    return amount.value;
  }

  OptionalText intern(std::optional<std::string_view> text) {
    return text ? OptionalText(texts_->intern(*text)) : OptionalText();
  }

  LineKind line_kind_of(const RoleCells& cells) {
    const auto text = cells[ReportColumn::line_kind];
    if (!text) return tmpl_.row_kinds.default_;
    const KindCell& found = kinds_memo_.get(*text, [&](std::string_view t) {
      const std::string word = normalise_word(t);
      for (const auto& [kind_word, kind] : kind_words_) {
        if (kind_word == word) return KindCell{kind, false};
      }
      return KindCell{tmpl_.row_kinds.default_, true};
    });
    if (found.unknown) ++unknown_line_kinds_;
    return found.kind;
  }

  std::pair<terms::Channel, terms::Usage> classification(std::string_view s, std::string_view y) const {
    for (const FoldedRule& rule : rules_) {
      if (contains_folded(s, rule.store_contains) && contains_folded(y, rule.sales_type_contains)) {
        return {rule.channel, rule.usage};
      }
    }
    return {tmpl_.classify.default_channel, tmpl_.classify.default_usage};
  }

  // The channel and usage of the first classification rule that the folded store and sales type
  // match, else the template's defaults; found once per (store, sales type).
  void classify(Line& line, StoreCell& store, const RoleCells& cells) {
    const auto sales_type = cells[ReportColumn::sales_type];
    const SalesTypeCell& type = sales_type ? sales_types_.get(*sales_type, [&](std::string_view t) {
      return SalesTypeCell{normalise_word(t), ++sales_type_count_};
    }) : kNoSalesType;
    for (const auto& [id, found] : store.classified) {
      if (id == type.id) {
        std::tie(line.channel, line.usage) = found;
        return;
      }
    }
    const auto found = classification(store.folded, type.folded);
    store.classified.emplace_back(type.id, found);
    std::tie(line.channel, line.usage) = found;
  }

  // The line of a sales row with its net amount and kind; false for a row without a net amount
  // or a payout (both skipped) and for an unreadable net amount (a problem).
  bool start_line(const ClassifiedRow& row, const RoleCells& cells, Line& line) {
    const AmountCell net = amount_of(cells, ReportColumn::net);
    if (net.kind == AmountCell::Kind::absent) {
      ++skipped_;
      return false;
    }
    if (net.kind == AmountCell::Kind::unreadable) {
      problem(row.row_no, "net amount");
      return false;
    }
    line.row_no = row.row_no;
    line.net = net.value;
    net_places_ = std::max(net_places_, net.value.scale());
    line.kind = line_kind_of(cells);
    if (line.kind == LineKind::payout) {
      ++skipped_;
      return false;
    }
    return true;
  }

  // The fixed sale month, or the row's own; false (a problem) when the row's does not read.
  bool read_sale_month(const ClassifiedRow& row, const RoleCells& cells, Line& line) {
    if (fixed_month_) {
      line.sale_month = *fixed_month_;
      return true;
    }
    const auto period = cells[ReportColumn::sale_period];
    const auto month = period ? months_.get(*period, [&](std::string_view t) { return parse_sale_month(t, tmpl_.date_format); })
                              : std::nullopt;
    if (!month) {
      problem(row.row_no, "sale period");
      return false;
    }
    line.sale_month = *month;
    return true;
  }

  // The fixed currency, or the row's code (the cell upper-cased when it is three capitals).
  bool read_currency(const ClassifiedRow& row, const RoleCells& cells, Line& line) {
    if (fixed_currency_) {
      line.currency = fixed_currency_text_;
      return true;
    }
    const auto text = cells[ReportColumn::currency];
    const OptionalText code = text ? currencies_.get(*text, [&](std::string_view t) {
      std::string upper = upper_case_text(t);
      return terms::currency_code_from_str(upper) ? OptionalText(texts_->intern(upper)) : OptionalText();
    }) : OptionalText();
    if (!code) {
      problem(row.row_no, "currency");
      return false;
    }
    line.currency = *code;
    return true;
  }

  // The optional amounts; each unreadable one is a problem of its own.
  void read_other_amounts(const ClassifiedRow& row, const RoleCells& cells, Line& line) {
    line.quantity = optional_amount(row, cells, ReportColumn::quantity, "quantity").value_or(Decimal());
    line.gross = optional_amount(row, cells, ReportColumn::gross, "gross amount");
    line.fx_rate = optional_amount(row, cells, ReportColumn::fx_rate, "exchange rate");
    line.fee = optional_amount(row, cells, ReportColumn::fee, "fee");
  }

  void read_territory(const RoleCells& cells, Line& line) {
    // A format that maps no territory column may give every line the same country.
    std::optional<std::string_view> text = cells[ReportColumn::territory];
    if (!columns_.contains(ReportColumn::territory) && tmpl_.fixed_territory) text = *tmpl_.fixed_territory;
    const PlaceCell place = text ? places_.get(*text, [&](std::string_view t) { return place_of(t); }) : place_of(std::nullopt);
    if (place.without_country) ++no_country_;
    line.territory_raw = place.territory_raw;
    line.country = place.country;
    line.territory = place.territory;
  }

  PlaceCell place_of(std::optional<std::string_view> text) {
    const TerritoryReading reading = row_territory(text, home_country_);
    return {intern(reading.territory_raw), intern(reading.country), reading.territory, reading.without_country};
  }

  // The store as written and under the template's name for it, then the channel and usage.
  void read_store(const RoleCells& cells, Line& line) {
    const auto text = cells[ReportColumn::store];
    StoreCell& store = text ? stores_.get(*text, [&](std::string_view t) { return store_of(t); }) : no_store_;
    line.store_raw = store.raw;
    line.store = store.named;
    classify(line, store, cells);
  }

  StoreCell store_of(std::string_view text) {
    const auto named = tmpl_.stores.find(lower_case_text(text));
    const Text raw = texts_->intern(text);
    return {raw, named != tmpl_.stores.end() ? texts_->intern(named->second) : raw, normalise_word(text), {}};
  }

  // `normalise_code` of the cell, made without allocating for a code of ASCII characters.
  OptionalText code_of(std::optional<std::string_view> text, ColumnTexts& column) {
    if (!text) return {};
    char folded[64];
    if (text->size() <= sizeof folded && std::all_of(text->begin(), text->end(), [](char c) { return c >= 0; })) {
      std::size_t n = 0;
      for (const char c : *text) {
        if (c == '.' || is_ascii_alphanumeric(c)) folded[n++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      }
      if (n >= 2 && folded[n - 2] == '.' && folded[n - 1] == '0') n -= 2;
      if (n == 0) return {};
      return column.keep(*texts_, std::string_view(folded, n));
    }
    const std::string code = normalise_code(*text);
    if (code.empty()) return {};
    return column.keep(*texts_, code);
  }

  // The codes, titles and names that identify what was sold, and the product's level.
  void read_identity(const RoleCells& cells, Line& line) {
    line.isrc = code_of(cells[ReportColumn::isrc], column_texts_[0]);
    line.upc = code_of(cells[ReportColumn::upc], column_texts_[1]);
    line.track_title = column_texts_[2].keep(*texts_, cells[ReportColumn::track_title]);
    line.track_artist = column_texts_[3].keep(*texts_, cells[ReportColumn::track_artist]);
    line.release_title = column_texts_[4].keep(*texts_, cells[ReportColumn::release_title]);
    line.release_artist = column_texts_[5].keep(*texts_, cells[ReportColumn::release_artist]);
    line.catalogue_no = column_texts_[6].keep(*texts_, cells[ReportColumn::catalogue_no]);
    line.label = column_texts_[7].keep(*texts_, cells[ReportColumn::label]);
    line.sales_type = intern(cells[ReportColumn::sales_type]);
    if (!line.sales_type) line.sales_type = intern(cells[ReportColumn::line_kind]);  // line_kind_text
    line.product_level = !line.isrc && line.upc ? ProductLevel::release : ProductLevel::track;
    const auto product = cells[ReportColumn::product_level];
    line.product = product ? products_.get(*product, [](std::string_view t) { return product_of(t); }) : std::nullopt;
  }

  // Returns given as positive amounts made negative, when the template says so.
  void negate_return(Line& line) const {
    if (line.kind != LineKind::return_ || !tmpl_.row_kinds.negate_returns) return;
    line.quantity = -line.quantity.abs();
    line.net = -line.net.abs();
    if (line.gross) line.gross = -line.gross->abs();
  }

  // The original currency when it is a currency code once upper-cased.
  void read_original_currency(const RoleCells& cells, Line& line) {
    const auto original = cells[ReportColumn::original_currency];
    if (!original) return;
    line.original_currency = original_currencies_.get(*original, [&](std::string_view t) {
      const std::string code = upper_case_text(t);
      return terms::currency_code_from_str(code) ? OptionalText(texts_->intern(code)) : OptionalText();
    });
  }

  // The line is made in place at the end of the list, and taken back when the row gives none.
  void read_sales_row(const ClassifiedRow& row) {
    const RoleCells cells(columns_, row.cells);
    Line& line = lines_.emplace_back();
    if (!start_line(row, cells, line) || !read_sale_month(row, cells, line) || !read_currency(row, cells, line)) {
      lines_.pop_back();
      return;
    }
    read_other_amounts(row, cells, line);
    read_territory(cells, line);
    read_store(cells, line);
    read_identity(cells, line);
    negate_return(line);
    read_original_currency(cells, line);
    if (!add_to_sums(line)) {
      problem(row.row_no, "net amount");
      lines_.pop_back();
    }
  }

  // Adds the line's net to the sum of its currency. The sum is exact while one decimal holds
  // it; past that the currency's exact sum is kept wide and its decimal keeps the places that
  // fit (rounded once, ties to even). False, changing nothing, only when the sum would leave the
  // decimal's range even without decimal places.
  bool add_to_sums(const Line& line) {
    if (!last_sum_ || !line.currency.same_as(last_currency_)) {
      const auto [at, added] = net_by_currency_.try_emplace(std::string(line.currency.view()), line.net);
      last_sum_ = &at->second;
      last_currency_ = line.currency;
      const auto wide = wide_sums_.find(line.currency.view());
      last_wide_sum_ = wide == wide_sums_.end() ? nullptr : &wide->second;
      if (added) return true;
    }
    Decimal& sum_of_currency = *last_sum_;
    if (last_wide_sum_ == nullptr) {
      const auto sum = sum_of_currency.add(line.net);
      if (sum && sum->scale() >= std::max(sum_of_currency.scale(), line.net.scale())) {
        sum_of_currency = *sum;
        return true;
      }
      base::DecimalSum wide;
      wide.add(sum_of_currency);
      wide.add(line.net);
      const auto value = wide.value();
      if (!value) return false;
      last_wide_sum_ = &wide_sums_.emplace(std::string(line.currency.view()), wide).first->second;
      sum_of_currency = *value;
      return true;
    }
    last_wide_sum_->add(line.net);
    const auto value = last_wide_sum_->value();
    if (!value) {
      last_wide_sum_->sub(line.net);
      return false;
    }
    sum_of_currency = *value;
    return true;
  }

  std::uint64_t rounded_sums() const {
    return static_cast<std::uint64_t>(
        std::ranges::count_if(wide_sums_, [](const auto& entry) { return entry.second.rounded(); }));
  }

  ParsedReport report_with_notes(bool decimals_unclear) {
    ParsedReport report;
    report.template_id = tmpl_.id;
    report.distributor = tmpl_.distributor;
    report.template_version = tmpl_.version;
    report.supplementary = tmpl_.supplementary;
    report.archive_member = archive_member_;
    report.sheet = sheet_;
    report.lines = std::move(lines_);
    report.texts = texts_;
    report.net_by_currency = std::move(net_by_currency_);
    report.control_total = control_total_;
    report.control_total_computed =
        control_total_ && ((control_total_row_ && formula_rows_ != nullptr &&
                            std::ranges::binary_search(*formula_rows_, *control_total_row_)) ||
                           control_total_->scale() > net_places_);
    if (hidden_) {
      report.hidden = std::move(*hidden_);
      report.hidden->filter = sheet_rows_->auto_filter;
      report.hidden->total_visible_only = control_total_row_ && sheet_rows_ != nullptr &&
                                          std::ranges::binary_search(sheet_rows_->visible_total_rows, *control_total_row_);
      if (hidden_sums_lost_) report.hidden->net_by_currency.clear();
    }

    using Kind = ReadingNote::Kind;
    auto& notes = report.notes;
    if (decimals_unclear) notes.push_back(ReadingNote::of(Kind::decimals_unclear));
    if (no_country_ > 0) notes.push_back(ReadingNote::of(Kind::no_country, no_country_));
    if (tmpl_.amounts.after_distributor_splits) notes.push_back(ReadingNote::of(Kind::after_distributor_splits));
    if (layout_.drop_count > 0) notes.push_back(ReadingNote::of(Kind::dropped_columns, layout_.drop_count));
    if (tmpl_.supplementary) notes.push_back(ReadingNote::of(Kind::supplementary));
    // A trailer that states the total beside its label states its counts so too (‹Total_Rows›,
    // ‹Total_Units›): those rows are the file's own, not sales rows without an amount.
    const std::uint64_t skipped = total_beside_label_ ? skipped_ - worded_without_net_ : skipped_;
    if (skipped > 0) notes.push_back(ReadingNote::of(Kind::skipped_rows, skipped));
    if (!non_sale_rows_.empty()) notes.push_back(ReadingNote::non_sale_rows(std::move(non_sale_rows_)));
    if (unknown_line_kinds_ > 0) notes.push_back(ReadingNote::of(Kind::unknown_line_kinds, unknown_line_kinds_));
    if (const std::uint64_t rounded = rounded_sums(); rounded > 0) notes.push_back(ReadingNote::of(Kind::sums_rounded, rounded));
    return report;
  }

  const Template& tmpl_;
  const ReportTable* const sheet_rows_;  // the worksheet's hidden rows, when it hides some
  const std::vector<std::uint32_t>* const formula_rows_;  // the worksheet's rows of formulas
  const TableLayout& layout_;
  const TableRowPasses& rows_;
  const std::optional<std::string> archive_member_;
  const std::optional<std::string> sheet_;
  const ColumnMap& columns_;
  const std::string home_country_;
  const std::optional<base::YearMonthParts> fixed_month_;
  const std::optional<std::string> fixed_currency_;
  LineReceiver* const receiver_;
  std::vector<std::pair<std::string, LineKind>> kind_words_;  // folded, in the map's order
  std::vector<FoldedRule> rules_;
  DecimalStyles styles_;

  std::shared_ptr<TextPool> texts_;
  Text fixed_currency_text_;
  // What each distinct cell gave, by column.
  TextMemo<KindCell> kinds_memo_;
  TextMemo<SalesTypeCell> sales_types_;
  TextMemo<StoreCell> stores_;
  TextMemo<PlaceCell> places_;
  TextMemo<OptionalText> currencies_;
  TextMemo<OptionalText> original_currencies_;
  std::array<ColumnTexts, 8> column_texts_;  // isrc, upc, titles, artists, catalogue number, label
  TextMemo<std::optional<base::YearMonthParts>> months_;
  TextMemo<std::optional<ProductLevel>> products_;
  StoreCell no_store_;
  std::size_t sales_type_count_ = 0;  // sales type 0: no cell
  inline static const SalesTypeCell kNoSalesType{};
  Decimal* last_sum_ = nullptr;  // the sum of the currency of the line before
  base::DecimalSum* last_wide_sum_ = nullptr;  // its exact sum, when kept wide
  Text last_currency_;

  std::vector<Line> lines_;
  std::map<std::string, Decimal> net_by_currency_;
  // The exact sums of the currencies whose sum no longer fits one decimal exactly.
  std::map<std::string, base::DecimalSum, std::less<>> wide_sums_;
  std::optional<Decimal> control_total_;
  std::optional<std::uint32_t> control_total_row_;  // its index in the table, from 0
  int net_places_ = 0;  // the most decimal places of a line's amount
  std::optional<HiddenSalesRows> hidden_;
  bool hidden_sums_lost_ = false;  // a hidden rows' sum left the decimal's range
  std::vector<UnreadableCell> problems_;
  std::vector<std::uint32_t> track_totals_;
  std::vector<std::uint32_t> tracks_after_total_;
  std::vector<std::uint32_t> total_rows_;
  std::optional<std::size_t> last_grand_total_;
  std::vector<NonSaleRow> non_sale_rows_;
  std::vector<std::uint32_t> after_last_grand_;  // detail rows with evidence after the last grand total
  std::optional<RowClassifier> classifier_;
  ClassifiedKinds kinds_;  // of the rows after the header that are not left out
  bool amount_unclear_ = false;
  bool hand_on_ = false;   // the lines go to the receiver
  bool stopped_ = false;   // the receiver stopped the reading
  std::uint64_t line_count_ = 0;  // lines handed on (or dropped) in batches
  std::uint64_t skipped_ = 0;
  std::uint64_t worded_without_net_ = 0;  // of the skipped rows, those whose first cell is a total word
  bool total_beside_label_ = false;       // the control total was read beside its label
  std::uint64_t no_country_ = 0;
  std::uint64_t unknown_line_kinds_ = 0;
};

}  // namespace

std::string_view name_of(ProductLevel level) { return level == ProductLevel::track ? "track" : "release"; }

std::string_view name_of(ReadingNote::Kind kind) {
  constexpr std::array<std::string_view, 11> kNames = {
      "DecimalsUnclear", "NoCountry",        "AfterDistributorSplits", "DroppedColumns", "Supplementary",
      "SkippedRows",     "UnknownLineKinds", "OtherTables",            "TotalRowsMatched", "NonSaleRows",
      "SumsRounded",
  };
  return kNames[static_cast<std::size_t>(kind)];
}

AmountStyles judge_amount_styles(const TableRows& rows, std::size_t header_row,
                                 const ColumnMap& columns, std::optional<DecimalStyle> template_decimal) {
  std::array<std::optional<SeparatorFlags>, kAmountRoles.size()> flags;
  std::string buffer;
  for (std::size_t i = 0; i < kAmountRoles.size(); ++i) {
    const auto column = columns.find(kAmountRoles[i]);
    if (!column) continue;
    flags[i].emplace();
    for (std::size_t r = header_row + 1; r < rows.size() && r > header_row; ++r) {
      const TableRow row = rows[r];
      if (*column < row.size()) look_at_amount(row[*column], *flags[i], buffer);
    }
  }
  return settle_styles(flags, template_decimal);
}

namespace {

// The inputs a reading settles before any row is looked at: the home country, the fixed sale
// month and the fixed currency, or the error that stops it.
struct SettledInputs {
  std::string home_country;
  std::optional<base::YearMonthParts> fixed_month;
  std::optional<std::string> fixed_currency;
};

std::expected<SettledInputs, ReportError> settle_inputs(const Template& tmpl, const ReadingAnswers& answers) {
  std::string home_country(kHomeCountry);
  if (answers.home_country) {
    std::string code = upper_case_text(trim_white_space(*answers.home_country));
    if (code.size() == 2) home_country = std::move(code);
  }

  std::optional<base::YearMonthParts> fixed_month;
  switch (tmpl.sale_period.from) {
    case Source::From::column:
      break;
    case Source::From::fixed:
      fixed_month = parse_sale_month(tmpl.sale_period.value, tmpl.date_format);
      if (!fixed_month) return std::unexpected(ReportError::template_invalid("the fixed sale period cannot be read"));
      break;
    case Source::From::ask:
      if (!answers.sale_month) return std::unexpected(ReportError::answer_needed("sale month"));
      fixed_month = answers.sale_month;
      break;
  }

  std::optional<std::string> fixed_currency;
  switch (tmpl.currency.from) {
    case Source::From::column:
      break;
    case Source::From::fixed:
      if (!terms::currency_code_from_str(tmpl.currency.value)) {
        return std::unexpected(ReportError::bad_currency(tmpl.currency.value));
      }
      fixed_currency = tmpl.currency.value;
      break;
    case Source::From::ask:
      if (!answers.currency) return std::unexpected(ReportError::answer_needed("currency"));
      // The label's answer is trimmed and upper-cased, then must be a code: a code in another
      // form would split the report's sums by currency ("eur" beside "EUR").
      fixed_currency = upper_case_text(trim_white_space(*answers.currency));
      if (!terms::currency_code_from_str(*fixed_currency)) {
        return std::unexpected(ReportError::bad_currency(*answers.currency));
      }
      break;
  }

  return SettledInputs{std::move(home_country), fixed_month, std::move(fixed_currency)};
}

}  // namespace

std::expected<ParsedReport, ReportError> recognise_columns(const TableLayout& layout, const ReportTable& table,
                                                           const ReadingAnswers& answers) {
  auto inputs = settle_inputs(*layout.template_, answers);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  const HeldRows rows(table.rows);
  Reading reading(layout, rows, table.archive_member, table.sheet, std::move(inputs->home_country),
                  inputs->fixed_month, std::move(inputs->fixed_currency), nullptr, &table);
  auto report = reading.run();
  if (!report) {
    // Rows held in memory are always all given, and nothing receives the lines.
    if (auto* error = std::get_if<ReportError>(&report.error())) return std::unexpected(std::move(*error));
    return std::unexpected(ReportError::text_unreadable("unknown position"));
  }
  return std::move(*report);
}

std::expected<StreamedReport, StreamedReadError> read_streamed_lines(const TableLayout& layout,
                                                                     const TableRowPasses& rows,
                                                                     const ReadingAnswers& answers,
                                                                     LineReceiver& receiver) {
  auto inputs = settle_inputs(*layout.template_, answers);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  Reading reading(layout, rows, std::nullopt, std::nullopt, std::move(inputs->home_country), inputs->fixed_month,
                  std::move(inputs->fixed_currency), &receiver);
  auto report = reading.run();
  if (!report) return std::unexpected(std::move(report.error()));
  return StreamedReport{std::move(*report), reading.line_count()};
}

}  // namespace tallyhand::reports

namespace tallyhand::reports {

namespace {

// The control total checked against the lines of the visible rows only (the lines less those of
// the hidden rows); nothing when no hidden row was read into lines or their sums are not known.
std::optional<TotalCheck> check_visible_rows(const ParsedReport& report) {
  if (!report.hidden || report.hidden->lines == 0 || report.hidden->net_by_currency.empty()) return std::nullopt;
  std::map<std::string, Decimal> visible = report.net_by_currency;
  for (const auto& [currency, net] : report.hidden->net_by_currency) {
    auto at = visible.find(currency);
    if (at == visible.end()) return std::nullopt;
    auto left = at->second.add(-net);
    if (!left) return std::nullopt;
    at->second = *left;
  }
  return check_control_total(report.control_total, visible, report.control_total_computed);
}

}  // namespace

TotalCheck check_report_total(const ParsedReport& report) {
  TotalCheck check = check_control_total(report.control_total, report.net_by_currency, report.control_total_computed);
  if (check.outcome != TotalCheck::Outcome::differs || !report.hidden || report.hidden->lines == 0) return check;
  const HiddenSalesRows& hidden = *report.hidden;
  if (!hidden.total_visible_only && !hidden.filter) return check;
  std::optional<TotalCheck> shown = check_visible_rows(report);
  if (!shown || shown->outcome != TotalCheck::Outcome::matches) return check;
  shown->visible_rows_only = true;
  return *shown;
}

bool visible_rows_make_total(const ParsedReport& report) {
  const std::optional<TotalCheck> shown = check_visible_rows(report);
  return shown && shown->outcome == TotalCheck::Outcome::matches;
}

std::string_view name_of(TotalExplanation::Kind kind) {
  switch (kind) {
    case TotalExplanation::Kind::refunds: return "refunds";
    case TotalExplanation::Kind::column: return "column";
    case TotalExplanation::Kind::fee: return "fee";
  }
  return "refunds";
}

std::optional<TotalExplanation> explain_total_difference(const ParsedReport& report) {
  const TotalCheck check = check_report_total(report);
  if (check.outcome != TotalCheck::Outcome::differs || !report.control_total) return std::nullopt;
  const auto matches = [&](const Decimal& sum) {
    return check_control_total(report.control_total, {{"", sum}}, report.control_total_computed).outcome ==
           TotalCheck::Outcome::matches;
  };
  // Each sum is exact; one that leaves the decimal's range explains nothing.
  struct Sum {
    Decimal value;
    bool whole = true;
    void add(const Decimal& amount) {
      if (!whole) return;
      auto next = value.add(amount);
      if (next) value = *next; else whole = false;
    }
  };
  Sum without_refunds, refunds, gross, fee, with_fee;
  std::uint64_t refund_count = 0;
  bool every_gross = !report.lines.empty(), some_fee = false;
  for (const Line& line : report.lines) {
    if (line.net.is_negative()) {
      ++refund_count;
      refunds.add(line.net);
    } else {
      without_refunds.add(line.net);
    }
    if (line.gross) gross.add(*line.gross); else every_gross = false;
    with_fee.add(line.net);
    if (line.fee) {
      some_fee = true;
      fee.add(*line.fee);
      with_fee.add(line.fee->is_negative() ? -*line.fee : *line.fee);
    }
  }
  if (refund_count > 0 && without_refunds.whole && refunds.whole && matches(without_refunds.value)) {
    return TotalExplanation{TotalExplanation::Kind::refunds, refund_count, refunds.value, std::nullopt};
  }
  if (every_gross && gross.whole && matches(gross.value)) {
    return TotalExplanation{TotalExplanation::Kind::column, 0, gross.value, ReportColumn::gross};
  }
  if (some_fee && fee.whole && with_fee.whole && matches(with_fee.value)) {
    return TotalExplanation{TotalExplanation::Kind::fee, 0, fee.value, ReportColumn::fee};
  }
  return std::nullopt;
}

}  // namespace tallyhand::reports
