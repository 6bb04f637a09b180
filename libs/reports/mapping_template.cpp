/*
 * Turns the label's answers about one table into a Template and proves the result on that same
 * table. template_from_mapping refuses incomplete answers first, then settles the currency, checks
 * the chosen headers, fills the template from a working copy of the column choices, and finally
 * runs check_template and recognise_table_layout to see that the template finds the chosen header
 * row and columns again. The first failure ends the build with its MappingError, so the order of
 * the checks decides which error the label sees. The helpers keep no state between calls; the one
 * shared object is the constant default classification, which each template copies.
 */
#include "reports/mapping_template.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "reports/layout.hpp"
#include "reports/normalise.hpp"
#include "reports/number.hpp"
#include "reports/template_checks.hpp"
#include "reports/totals.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

using Kind = MappingError::Kind;
using terms::Channel;
using terms::Usage;

// The distinct values of the line-type column that become row kinds.
constexpr std::size_t kRowKindValues = 200;

// Each rule fills either the store list or the sales-type list and leaves the other empty.
// Sales-type rules are pushed before store rules, so the list names how a line was sold ahead of
// where.
Classify make_default_classify() {
  Classify classify;
  const auto rule = [&](std::vector<std::string> stores, std::vector<std::string> sales_types, Channel channel,
                        Usage usage) {
    classify.rules.push_back({std::move(stores), std::move(sales_types), channel, usage});
  };
  rule({}, {"ugc", "contentid", "usergenerated"}, Channel::streaming, Usage::ugc);
  // A value such as "Ad-supported streaming" holds words of both this rule and the subscription
  // rule below, so their relative place in the list should be kept when rules are added.
  rule({}, {"adsupported", "adfunded", "advertis", "publicit", "gratuit", "free"}, Channel::streaming,
       Usage::ad_supported);
  rule({}, {"stream", "abonnement", "subscription", "premium", "ecoute"}, Channel::streaming, Usage::subscription);
  rule({}, {"download", "telecharg"}, Channel::download, Usage::download);
  rule({}, {"physical", "physique", "vinyl", "vinyle"}, Channel::physical, Usage::physical);
  rule({"tiktok", "facebook", "instagram"}, {}, Channel::streaming, Usage::ugc);
  rule({"spotify", "deezer",  "applemusic", "tidal",   "amazonmusic", "youtube", "napster", "qobuz",
        "soundcloud", "audiomack", "anghami", "boomplay", "pandora", "iheart", "yandex", "joox",
        "kkbox",   "saavn",   "gaana",      "netease", "tencent",     "resso"},
       {}, Channel::streaming, Usage::other);
  rule({"itunes", "beatport", "traxsource", "junodownload", "7digital"}, {}, Channel::download, Usage::download);
  classify.default_channel = Channel::other;
  classify.default_usage = Usage::other;
  return classify;
}

// A row without cells counts as blank too, because all_of is true for an empty range.
bool is_blank_row(TableRow row) {
  return std::all_of(row.begin(), row.end(), [](std::string_view cell) { return trim_white_space(cell).empty(); });
}

std::optional<std::size_t> chosen(const std::map<ReportColumn, std::size_t>& columns, ReportColumn role) {
  const auto it = columns.find(role);
  return it == columns.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

// The header cell of a chosen column when it exists and is not blank.
std::optional<std::string_view> header_cell(TableRow header, std::size_t column) {
  // The bounds test must come first: rows may be shorter than the chosen column index, and a
  // column past the end is answered like a blank header.
  if (column >= header.size() || trim_white_space(header[column]).empty()) return std::nullopt;
  return header[column];
}

// The currency source, from the currency named in the net header and the label's answer.
std::expected<Source, MappingError> currency_source(const MappingAnswers& answers,
                                                    const std::optional<std::string>& named) {
  const bool has_column = answers.columns.contains(ReportColumn::currency);
  // With a currency column chosen, a currency in the net header still wins: a net header naming
  // EUR gives a fixed EUR and the column is not read. The label's own currency answer is not
  // consulted in this branch.
  if (has_column) return named ? Source::fixed(*named) : Source::column();
  if (named) {
    // Without a currency column the header and the answer must agree. A header naming EUR passes
    // with no answer or with EUR, while an answer of USD is refused and the error carries EUR.
    if (!answers.currency || *answers.currency == *named) return Source::fixed(*named);
    return std::unexpected(MappingError::currency_named(*named));
  }
  if (!answers.currency) return std::unexpected(MappingError::of(Kind::no_currency));
  return Source::fixed(*answers.currency);
}

// Every chosen column has a header that names no personal data, and no two chosen columns have
// headers that fold to the same word.
std::expected<void, MappingError> check_chosen_columns(const MappingAnswers& answers, TableRow header) {
  // Keyed by column rather than by role, so one column serving two roles, such as line kind and
  // sales type, is entered once and does not clash with itself.
  std::map<std::size_t, std::string> folded;
  for (const auto& [role, column] : answers.columns) {
    const auto cell = header_cell(header, column);
    if (!cell) return std::unexpected(MappingError::of(Kind::unnamed_column));
    if (is_personal_data_header(*cell)) return std::unexpected(MappingError::of(Kind::personal_column));
    folded.try_emplace(column, normalise_word(*cell));
  }
  std::set<std::string> names;
  for (const auto& [column, name] : folded) names.insert(name);
  // The set merges equal names, so fewer names than columns means that two different columns fold
  // alike. Three columns with two distinct names give 2 < 3 and are refused.
  if (names.size() < folded.size()) return std::unexpected(MappingError::of(Kind::same_name));
  return {};
}

// The row kinds from the line-type column's values and the label's refund texts.
RowKinds row_kinds_of(const MappingAnswers& answers, const TableRows& rows, std::size_t line_type_column) {
  RowKinds kinds;
  std::vector<std::string> folded_refunds;
  folded_refunds.reserve(answers.refunds.size());
  for (const std::string& refund : answers.refunds) folded_refunds.push_back(normalise_word(refund));
  const auto values = distinct_column_values(rows, answers.header_row, line_type_column, kRowKindValues);
  // Past 200 distinct values the lookup gives nothing and this loop runs over an empty list; the
  // row kinds then come from the refund texts alone.
  for (const std::string& value : values.value_or(std::vector<std::string>{})) {
    // Both sides are folded before comparing, so a refund text matches every value that folds to
    // the same word, while the key stored is the value as the file writes it.
    const bool refund = std::ranges::find(folded_refunds, normalise_word(value)) != folded_refunds.end();
    kinds.values.insert_or_assign(value, refund ? LineKind::return_ : LineKind::sale);
  }
  // Runs after the values so that a refund text wins over a sale entry with the same key, and so
  // that a refund the table does not contain still becomes a return.
  for (const std::string& refund : answers.refunds) {
    kinds.values.insert_or_assign(std::string(trim_white_space(refund)), LineKind::return_);
  }
  kinds.negate_returns = true;
  return kinds;
}

// The label of a trailer row under the sales that states the file's total beside it, the amount
// column left empty: a row of two cells, a total label (‹Total_Amount›, ‹Total net›) and a
// number (‹34.65›). Trailers also count rows and units (‹Total_Rows›, ‹Total_Units›); their
// labels are no total labels. The first such row after the last sales row; nothing without one.
std::optional<ControlTotal> trailer_total_of(std::span<const ClassifiedRow> classified) {
  std::size_t after = 0;
  for (std::size_t pos = 0; pos < classified.size(); ++pos) {
    // Ends up one past the last sales row. With no sales row it stays 0 and the search below
    // covers all the rows.
    if (classified[pos].kind.is_detail()) after = pos + 1;
  }
  for (std::size_t pos = after; pos < classified.size(); ++pos) {
    if (classified[pos].kind.type != RowKind::Type::no_net) continue;
    std::vector<std::string_view> filled;
    for (std::string_view cell : classified[pos].cells) {
      if (const std::string_view text = trim_white_space(cell); !text.empty()) filled.push_back(text);
    }
    if (filled.size() != 2 || !is_total_label(filled[0])) continue;
    // The number is only tested, not kept, so either decimal mark will do: "34.65" passes with a
    // point and "34,65" with a comma.
    if (!parse_decimal(filled[1], DecimalStyle::point) && !parse_decimal(filled[1], DecimalStyle::comma)) continue;
    return ControlTotal{std::string(filled[0])};
  }
  return std::nullopt;
}

// The label of the file's control-total row when the table states one under a total word.
std::optional<ControlTotal> control_total_of(const TableRows& rows, std::size_t header_row, const ColumnMap& columns) {
  const std::vector<ClassifiedRow> classified = find_total_rows(rows, header_row, columns, std::nullopt);
  const std::optional<std::size_t> picked = pick_control_total_row(classified, control_total_start(classified));
  // The two-cell trailer is a fallback, tried only when no control-total row was picked. A picked
  // row whose first filled cell is no total word gives nothing and does not come back here.
  if (!picked) return trailer_total_of(classified);
  for (std::string_view cell : classified[*picked].cells) {
    const std::string_view trimmed = trim_white_space(cell);
    if (trimmed.empty()) continue;
    if (!starts_with_total_word(trimmed)) return std::nullopt;
    return ControlTotal{std::string(trimmed)};
  }
  return std::nullopt;
}

}  // namespace

const Classify& default_classify() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Callers that need other rules change their own copy.
  static const Classify classify = make_default_classify();
  return classify;
}

std::optional<std::vector<std::string>> distinct_column_values(const TableRows& rows, std::size_t header_row,
                                                               std::size_t column, std::size_t limit) {
  std::vector<std::string> values;
  // The transparent comparator lets the set be searched with a string_view, so a repeated value
  // costs no new string.
  std::set<std::string, std::less<>> seen;
  for (std::size_t r = header_row + 1; r < rows.size(); ++r) {
    const TableRow row = rows[r];
    if (column >= row.size() || is_blank_row(row)) continue;
    const std::string_view cell = trim_white_space(row[column]);
    if (cell.empty() || seen.contains(cell)) continue;
    // Tested only once a value is known to be new: with a limit of 200, repeats after the 200th
    // value are still accepted and the 201st distinct one gives up.
    if (values.size() == limit) return std::nullopt;
    values.emplace_back(cell);
    seen.emplace(cell);
  }
  return values;
}

std::expected<Template, MappingError> template_from_mapping(const MappingAnswers& answers, std::string_view id,
                                                            const ReportTable& table) {
  const std::string distributor(trim_white_space(answers.distributor));
  if (distributor.empty()) return std::unexpected(MappingError::of(Kind::no_distributor));
  const auto net = chosen(answers.columns, ReportColumn::net);
  if (!net) return std::unexpected(MappingError::of(Kind::no_net));
  if (answers.header_row >= kHeaderRowsLooked) return std::unexpected(MappingError::of(Kind::header_elsewhere));
  // Must precede the row access below, which would otherwise index past the table.
  if (answers.header_row >= table.rows.size()) return std::unexpected(MappingError::of(Kind::unnamed_column));
  const TableRow header = table.rows[answers.header_row];

  std::optional<std::string> named;
  // A net column beyond the header leaves no named currency here; if the currency can still be
  // settled, check_chosen_columns then reports the column as unnamed.
  if (*net < header.size()) named = currency_in_text(header[*net]);
  auto currency = currency_source(answers, named);
  if (!currency) return std::unexpected(std::move(currency.error()));
  if (auto checked = check_chosen_columns(answers, header); !checked) return std::unexpected(checked.error());

  // The working choice of columns: the currency column gives way to a named currency, and the
  // line-kind role reads the line-type column only when there are refunds to mark.
  std::map<ReportColumn, std::size_t> working = answers.columns;
  if (named) working.erase(ReportColumn::currency);
  working.erase(ReportColumn::line_kind);
  // Looked up in the answers, not in the working copy, from which the line-kind role has just been
  // erased.
  std::optional<std::size_t> line_type = chosen(answers.columns, ReportColumn::line_kind);
  if (!line_type) line_type = chosen(answers.columns, ReportColumn::sales_type);

  Template tmpl;
  tmpl.id = std::string(id);
  tmpl.version = 1;
  tmpl.distributor = distributor;
  if (line_type && !answers.refunds.empty()) {
    // The sales-type role keeps its own entry, so one column can end up under both roles with the
    // same header text.
    working[ReportColumn::line_kind] = *line_type;
    tmpl.row_kinds = row_kinds_of(answers, table.rows, *line_type);
  }
  tmpl.sale_period = answers.columns.contains(ReportColumn::sale_period) ? Source::column() : Source::ask();
  tmpl.date_format = answers.date_format;
  tmpl.currency = std::move(*currency);
  tmpl.decimal = answers.decimal;
  tmpl.amounts = {answers.net_of_distributor_fee, answers.after_distributor_splits};
  tmpl.visible_rows_only = answers.visible_rows_only;
  tmpl.classify = default_classify();
  // A file without a type-of-sale column may be given one channel for all its lines, and one
  // without a territory column one country.
  if (answers.sale_type && !answers.columns.contains(ReportColumn::sales_type)) {
    // An empty rule list leaves only the defaults, so the label's one channel and usage apply to
    // every line. This replaces the template's copy, not the shared classification.
    tmpl.classify = Classify{{}, answers.sale_type->first, answers.sale_type->second};
  }
  if (answers.territory && !answers.columns.contains(ReportColumn::territory)) tmpl.fixed_territory = answers.territory;

  ColumnMap working_map;
  // The map is walked in role order, which keeps the required list in the same order for the same
  // answers.
  for (const auto& [role, column] : working) {
    const auto cell = header_cell(header, column);
    if (!cell) return std::unexpected(MappingError::of(Kind::unnamed_column));
    tmpl.columns[role] = {std::string(*cell)};
    tmpl.required.push_back(role);
    working_map.set(role, column);
  }
  // Needs the finished working map, since the total rows are sought with the columns the template
  // will really read, after the currency and line-kind changes.
  tmpl.control_total = control_total_of(table.rows, answers.header_row, working_map);
  for (std::string_view cell : header) {
    if (is_personal_data_header(cell)) tmpl.drop_columns.emplace_back(cell);
    const std::string_view trimmed = trim_white_space(cell);
    if (!trimmed.empty()) tmpl.header.emplace_back(trimmed);
  }
  if (!check_template(tmpl)) return std::unexpected(MappingError::of(Kind::unnamed_column));

  // The template is tried on its own table: if recognition stops at another row that also fits,
  // the template is refused here rather than returned with a different header than the label
  // chose.
  const std::optional<TableLayout> layout = recognise_table_layout(table, tmpl);
  if (!layout || layout->header_row != answers.header_row) {
    return std::unexpected(MappingError::of(Kind::header_elsewhere));
  }
  for (const auto& [role, column] : working) {
    // Headers are matched by text, so an unchosen column can stand in the way. If columns 3 and 7
    // are both headed "Amount" and the label chose 7, finding 3 for that role is reported as
    // same_name.
    if (layout->columns.find(role) != column) return std::unexpected(MappingError::of(Kind::same_name));
  }
  return tmpl;
}

}  // namespace tallyhand::reports
