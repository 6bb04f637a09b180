/*
 * Classifies the rows below a report table's header and picks the row that states its control
 * total, then compares that amount with the exact sums of the lines. Labels are split into folded
 * words and tested against fixed word lists; Classifier combines those tests with the roles of the
 * columns into a RowKind for each row. RowClassifier adds what only the whole table can tell, so
 * its rows must all pass through classify before settle is called on them. The settled kinds, held
 * as rows or packed in bytes, then give the place where the search starts and the total row
 * itself.
 */
#include "reports/totals.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <utility>

#include "reports/normalise.hpp"
#include "reports/text_memo.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

using Type = RowKind::Type;

// Compared with folded words, so entries must be in the form normalise_word gives. A word with
// another first letter than "s", "t" or "g" would also need a change in may_start_with_total_word,
// which turns such cells away before this list is read.
constexpr std::array<std::string_view, 15> kTotalWords = {
    "sum",     "sums",   "total",    "somme",     "totals",     "totaux",      "totale",     "sommes",
    "totales", "subtotal", "subtotals", "soustotal", "soustotaux", "grandtotal", "grandtotals",
};
// Lets "Sub-total", "sous total" and "Grand Total" read as the single words "subtotal",
// "soustotal" and "grandtotal" of the list above.
constexpr std::array<std::string_view, 3> kJoiningPrefixes = {"sub", "sous", "grand"};
constexpr std::array<std::string_view, 4> kSubtotalWords = {"subtotal", "subtotals", "soustotal", "soustotaux"};
// What may follow the total word in a label that is nothing but a total: "Total net EUR" passes,
// while "Total Eclipse" fails on its second word and stays a possible title.
constexpr std::array<std::string_view, 43> kFillerWords = {
    "net",     "nets",    "nette",    "general",  "generale", "generaux",  "amount", "amounts", "montant",
    "montants", "revenue", "revenues", "earnings", "royalty",  "royalties", "due",    "payable", "ht",
    "ttc",     "eur",     "usd",      "gbp",      "chf",      "cad",       "aud",    "jpy",     "sek",
    "nok",     "dkk",     "de",       "du",       "des",      "la",        "le",     "les",     "for",
    "of",      "the",     "all",      "period",   "periode",  "month",     "mois",
};
// One of these words alone says that tax is included; the next two lists need a word from each, as
// in "incl. VAT".
constexpr std::array<std::string_view, 2> kTaxIncludedWords = {"tvac", "ttc"};
constexpr std::array<std::string_view, 7> kInclusionWords = {"incl",     "inclus",   "incluse",  "compris",
                                                             "included", "comprise", "including"};
constexpr std::array<std::string_view, 4> kTaxWords = {"taxes", "vat", "tax", "tva"};
constexpr std::array<std::string_view, 2> kTaxRowWords = {"tva", "vat"};
// A store cell made of just one of these words may be a total or the name of a store, so its row
// is decided only after the whole table has been seen.
constexpr std::array<std::string_view, 3> kSingleStoreTotals = {"sum", "total", "somme"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_total_word(std::string_view word) { return is_one_of(kTotalWords, word); }

bool is_ascii_digits(std::string_view word) {
  // The empty check matters: all_of accepts an empty range, which would make an empty word a
  // number.
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the words of a label one at a time, joining a prefix to the total word after it.
class WordReader {
 public:
  explicit WordReader(std::string_view text) : text_(text) {}

  // Gives the next word, first the one held back by the previous call. A held word is itself
  // tested as a prefix: "sub sub total" gives "sub", then "subtotal".
  bool next(std::string& word) {
    if (pending_) {
      word = std::move(*pending_);
      pending_.reset();
    } else if (!read_run(word)) {
      return false;
    }
    if (is_one_of(kJoiningPrefixes, word)) {
      std::string following;
      // At the end of the text there is nothing to join, and the prefix is given as a word of its
      // own.
      if (read_run(following)) {
        if (is_total_word(following)) {
          word += following;
        } else {
          // The word was already read past, so it is kept for the next call. The slot is free
          // here, as a pending word was taken out at the top.
          pending_ = std::move(following);
        }
      }
    }
    return true;
  }

 private:
  // The next maximal run of alphabetic or numeric characters, folded.
  bool read_run(std::string& word) {
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      // Decodes on a copy of the position, so that pos_ still stands on the first character of the
      // run when the loop breaks.
      std::size_t at = pos_;
      if (is_alphanumeric(next_char(text_, at))) break;
      pos_ = at;
    }
    if (pos_ >= text_.size()) return false;
    start = pos_;
    while (pos_ < text_.size()) {
      std::size_t at = pos_;
      if (!is_alphanumeric(next_char(text_, at))) break;
      pos_ = at;
    }
    word = normalise_word(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<std::string> pending_;
};

// False when the text's first letter or digit is an ASCII character that no total word starts
// with (every total word starts with "s", "t" or "g"): most cells are decided without folding.
bool may_start_with_total_word(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    // A character outside ASCII may fold to one of the three letters, so the answer is left to the
    // full reading of the words.
    if (byte >= 0x80) return true;
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
      // Setting bit 0x20 lowers an ASCII letter and leaves a digit as it is (0x30 to 0x39 have the
      // bit already), so no digit can turn into one of the three letters.
      const char lower = static_cast<char>(byte | 0x20);
      return lower == 's' || lower == 't' || lower == 'g';
    }
    ++pos;
  }
  // Without a letter or digit there is no word, hence no total word.
  return false;
}

std::optional<std::string> first_word(std::string_view text) {
  WordReader reader(text);
  std::string word;
  if (!reader.next(word)) return std::nullopt;
  return word;
}

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the store cell says, in the classification's terms.
enum class StoreWording { none, single, strong, starts, plain };

StoreWording store_wording(std::optional<std::string_view> cell) {
  if (!cell) return StoreWording::none;
  if (!may_start_with_total_word(*cell)) return StoreWording::plain;
  const std::vector<std::string> words = label_words(*cell);
  // Must come before the label test, which accepts "Total" too. Thus "Total" is single, "Total
  // EUR" and "Subtotal France" are strong, and "Total France" only starts with a total word.
  if (words.size() == 1 && is_one_of(kSingleStoreTotals, words.front())) return StoreWording::single;
  if (is_total_label(*cell)) return StoreWording::strong;
  if (!words.empty() && (is_one_of(kSubtotalWords, words.front()) || words.front().starts_with("grandtotal"))) {
    return StoreWording::strong;
  }
  if (!words.empty() && is_total_word(words.front())) return StoreWording::starts;
  return StoreWording::plain;
}

// The flags of a total row from the labels that made it one.
RowKind total_of(std::span<const std::string_view> labels) {
  RowKind kind;
  kind.type = Type::total;
  // One subtotal label outweighs the rest: the row is then not grand, even if another cell reads
  // as a plain total.
  const bool any_subtotal = std::any_of(labels.begin(), labels.end(), [](auto l) { return is_subtotal_label(l); });
  kind.subtotal = any_subtotal;
  kind.grand = !any_subtotal && std::any_of(labels.begin(), labels.end(), [](auto l) { return is_total_label(l); });
  kind.tax_included = std::any_of(labels.begin(), labels.end(), [](auto l) { return mentions_tax_included(l); });
  return kind;
}

RowKind detail_of(Type type, DetailEvidence evidence) {
  RowKind kind;
  kind.type = type;
  kind.evidence = evidence;
  return kind;
}

bool column_of_any(const ColumnMap& columns, std::size_t column, std::initializer_list<ReportColumn> roles) {
  // A role without a column gives an empty optional, which equals no column number.
  return std::any_of(roles.begin(), roles.end(), [&](ReportColumn role) { return columns.find(role) == column; });
}

bool column_of_some_role(const ColumnMap& columns, std::size_t column) {
  return std::any_of(kReportColumns.begin(), kReportColumns.end(),
                     [&](ReportColumn role) { return columns.find(role) == column; });
}

// A short list of the labels that word a row as a total, in the order they were found.
class Labels {
 public:
  void add(std::optional<std::string_view> label) {
    if (label) labels_[count_++] = *label;
  }
  RowKind total() const { return total_of(std::span<const std::string_view>(labels_.data(), count_)); }

 private:
  // Six places are just enough for unproven_row, which adds at most five wordings and the store
  // cell. add does not check the bound, so a further source of labels needs a larger array.
  std::array<std::string_view, 6> labels_;
  std::size_t count_ = 0;
};

// The first cell of a row that is not blank, and its column.
struct FirstCell {
  // Trimmed, and a view into the row, so it must not be kept longer than the row's cells.
  std::string_view text;
  std::size_t column = 0;
};

// The cells of a row that word it as a total, by where they stand.
struct TotalWording {
  StoreWording store = StoreWording::none;
  std::optional<std::string_view> store_cell;
  std::optional<std::string_view> kind;         // a sales type or line kind starting with a total word
  std::optional<std::string_view> field;        // a sale period, territory or currency that is a total label
  std::optional<std::string_view> title;        // a title that is a total label
  std::optional<std::string_view> first_label;  // a first cell in a title, artist or label column: a total label
  std::optional<std::string_view> first_word;   // a first cell elsewhere, worded as a total

  // Worded as a total by something other than the store cell, a title or a first cell in a
  // title column.
  bool worded_elsewhere() const { return kind || field || first_word; }
  bool store_says_nothing() const { return store == StoreWording::none || store == StoreWording::plain; }
  bool store_names_total() const {
    return store == StoreWording::single || store == StoreWording::strong || store == StoreWording::starts;
  }
};

bool is_blank(Row row) {
  // Only empty cells count here. A row of white space is not blank, yet first_filled_cell finds
  // nothing in it, so code after this test must still accept a missing first cell.
  return std::all_of(row.begin(), row.end(), [](std::string_view c) { return c.empty(); });
}

std::optional<FirstCell> first_filled_cell(Row row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    const std::string_view trimmed = trim_white_space(row[i]);
    if (!trimmed.empty()) return FirstCell{trimmed, i};
  }
  return std::nullopt;
}

// A detail row whose sale is worded like a total (store, kind, field or first cell), or a
// detail in every other way; a single store total is settled once all rows are known.
RowKind worded_detail(const TotalWording& words, DetailEvidence evidence) {
  // A store that merely starts with a total word, such as "Total France", does not count against a
  // row with a code or a title; neither does a title that is a total label.
  if (words.worded_elsewhere() || words.store == StoreWording::strong) return detail_of(Type::worded_detail, evidence);
  if (words.store == StoreWording::single) return detail_of(Type::store_total_detail, evidence);
  return detail_of(Type::detail, evidence);
}

// A row without a code or a title that reads as a detail: a tax row, or a detail without
// evidence.
RowKind unproven_detail(const std::optional<FirstCell>& first) {
  // Only the first word counts, so "TVA 20" is a tax row, and so is a longer label that begins
  // with "VAT".
  const auto word = first ? first_word(first->text) : std::nullopt;
  if (word && is_one_of(kTaxRowWords, *word)) return RowKind{Type::tax};
  return detail_of(Type::detail, DetailEvidence::none);
}

// A row without a code or a title: a total when some cell words it as one.
RowKind unproven_row(const TotalWording& words, const std::optional<FirstCell>& first) {
  Labels labels;
  if (!words.worded_elsewhere() && words.store_says_nothing()) {
    // Only a title or a first cell in a title column is left to word the row. An ordinary store
    // name outweighs it: store "Shop A" with title "Total" stays an unproven detail, while the
    // same title without a store makes a total.
    if (words.store == StoreWording::plain || (!words.first_label && !words.title)) return unproven_detail(first);
    labels.add(words.first_label);
    labels.add(words.title);
    return labels.total();
  }
  // The order has no effect on the flags, since total_of asks whether some label has each
  // property; the same cell may also appear twice without harm.
  for (const auto& found : {words.first_label, words.first_word, words.kind, words.field, words.title}) {
    labels.add(found);
  }
  if (words.store_names_total()) labels.add(words.store_cell);
  return labels.total();
}

RowKind labelled_total(std::string_view text) {
  RowKind kind;
  kind.type = Type::labelled_total;
  kind.subtotal = is_subtotal_label(text);
  // "Subtotal" is a total label as well, so the subtotal flag must be excluded for a subtotal not
  // to pass as grand.
  kind.grand = is_total_label(text) && !kind.subtotal;
  kind.tax_included = mentions_tax_included(text);
  return kind;
}

struct Classifier {
  // A reference, not a copy: the column map must outlive the classifier, and with it the
  // RowClassifier that holds it.
  const ColumnMap& columns;
  std::vector<std::string> header_words;  // folded header cells; empty without a header
  // A copy, so the caller's text may go once the constructor returns. It is not folded here,
  // unlike the header cells.
  std::optional<std::string> label;
  // The word tests of the cells seen, for the cells that may start with a total word (the
  // others are settled by their first letter).
  mutable TextMemo<bool> starts_memo{};
  // Each test has its own memo because one text can answer them differently: "Total France" starts
  // with a total word but is no total label. The const methods write to the memos, so one
  // classifier must not classify on two threads at once.
  mutable TextMemo<bool> label_memo{};
  mutable TextMemo<StoreWording> store_memo{};

  bool total_word_first(std::string_view text) const {
    // Tested before the memo, so that the many cells settled by their first letter are neither
    // hashed nor stored.
    if (!may_start_with_total_word(text)) return false;
    return starts_memo.get(text, [](std::string_view t) { return starts_with_total_word(t); });
  }
  bool total_label(std::string_view text) const {
    if (!may_start_with_total_word(text)) return false;
    return label_memo.get(text, [](std::string_view t) { return is_total_label(t); });
  }
  StoreWording store_of(std::optional<std::string_view> cell) const {
    if (!cell) return StoreWording::none;
    if (!may_start_with_total_word(*cell)) return StoreWording::plain;
    return store_memo.get(*cell, [](std::string_view t) { return store_wording(t); });
  }


  bool repeats_header(Row row) const {
    for (const ReportColumn role : kReportColumns) {
      const auto column = columns.find(role);
      if (!column) continue;
      // A mapped column without a header text, or missing from a short row, cannot show a repeat,
      // so the row is kept. A table without a header therefore drops no row here once a column is
      // mapped.
      if (*column >= header_words.size() || *column >= row.size() || header_words[*column].empty()) return false;
      if (!normalises_to(row[*column], header_words[*column])) return false;
    }
    return true;
  }

  // The first of the roles' cells that `worded` accepts.
  template <typename Worded>
  std::optional<std::string_view> first_cell_of(const RoleCells& cells, std::initializer_list<ReportColumn> roles,
                                                Worded worded) const {
    for (const ReportColumn role : roles) {
      const auto text = cells[role];
      if (text && worded(*text)) return text;
    }
    return std::nullopt;
  }

  // A code (ISRC, UPC, catalogue number) with a digit that is not worded as a total.
  bool has_code(const RoleCells& cells) const {
    // The digit turns away fillers such as "n/a"; the wording test turns away a label such as
    // "Total 2023", which has digits but stands in a code column.
    return first_cell_of(cells, {ReportColumn::isrc, ReportColumn::upc, ReportColumn::catalogue_no},
                         [&](std::string_view code) { return has_ascii_digit(code) && !total_word_first(code); })
        .has_value();
  }

  struct Titles {
    // One place for each of the two title roles read by titles_of; a third role there needs a
    // third place.
    std::array<std::string_view, 2> texts;
    std::size_t count = 0;
    std::span<const std::string_view> list() const { return {texts.data(), count}; }
  };

  Titles titles_of(const RoleCells& cells) const {
    Titles titles;
    for (const ReportColumn role : {ReportColumn::track_title, ReportColumn::release_title}) {
      if (const auto title = cells[role]) titles.texts[titles.count++] = *title;
    }
    return titles;
  }

  DetailEvidence evidence_of(const RoleCells& cells, std::span<const std::string_view> titles) const {
    if (has_code(cells)) return DetailEvidence::code;
    // A title proves a sale unless it is wholly a total label, so "Total Eclipse" is evidence and
    // "Total EUR" is not.
    const bool titled = std::any_of(titles.begin(), titles.end(), [&](auto t) { return !total_label(t); });
    if (titled) return DetailEvidence::title;
    return DetailEvidence::none;
  }

  // How the first cell words the row, by the role of its column.
  void word_first_cell(const FirstCell& first, DetailEvidence evidence, TotalWording& words) const {
    if (column_of_any(columns, first.column,
                      {ReportColumn::track_title, ReportColumn::track_artist, ReportColumn::release_title,
                       ReportColumn::release_artist, ReportColumn::label})) {
      // Names of works, artists and labels may begin with a total word, so here the whole cell
      // must read as a total.
      if (total_label(first.text)) words.first_label = first.text;
    } else if (columns.find(ReportColumn::store) == first.column) {
      // A store cell is read as the store wording.
    } else if (column_of_some_role(columns, first.column)) {
      // A mapped column of another role holds no free title, so a total word at the start is
      // enough.
      if (total_word_first(first.text)) words.first_word = first.text;
    } else if (evidence != DetailEvidence::none ? total_label(first.text) : total_word_first(first.text)) {
      // In a column without a role the test depends on the evidence. "Total France" words a row
      // without a code or title as a total, but leaves a row with a code untouched, since it is
      // not a full total label.
      words.first_word = first.text;
    }
  }

  TotalWording wording_of(const RoleCells& cells, std::span<const std::string_view> titles,
                          const std::optional<FirstCell>& first, DetailEvidence evidence) const {
    TotalWording words;
    words.store_cell = cells[ReportColumn::store];
    words.store = store_of(words.store_cell);
    words.kind = first_cell_of(cells, {ReportColumn::sales_type, ReportColumn::line_kind},
                               [&](std::string_view t) { return total_word_first(t); });
    words.field = first_cell_of(cells, {ReportColumn::sale_period, ReportColumn::territory, ReportColumn::currency},
                                [&](std::string_view t) { return total_label(t); });
    const auto title = std::find_if(titles.begin(), titles.end(), [&](auto t) { return total_label(t); });
    if (title != titles.end()) words.title = *title;
    if (first) word_first_cell(*first, evidence, words);
    return words;
  }

  bool left_out(Row row) const { return is_blank(row) || repeats_header(row); }

  // The classification of one row; nothing for a row that is left out.
  std::optional<RowKind> classify(Row row) const {
    if (left_out(row)) return std::nullopt;
    const RoleCells cells(columns, row);
    const Titles titles = titles_of(cells);
    const DetailEvidence evidence = evidence_of(cells, titles.list());
    const std::optional<FirstCell> first = first_filled_cell(row);
    // Comes before the net check, so a row with the given label is found even when its net cell is
    // missing. Requiring no evidence keeps a sale whose first cell happens to equal the label from
    // being taken for the total.
    if (label && evidence == DetailEvidence::none && first && normalises_to(first->text, *label)) {
      return labelled_total(first->text);
    }
    if (!cells[ReportColumn::net]) return RowKind{Type::no_net};
    const TotalWording words = wording_of(cells, titles.list(), first, evidence);
    // With evidence the wording can only change which sort of detail the row is; without it, the
    // wording can make the row a total.
    if (evidence != DetailEvidence::none) return worded_detail(words, evidence);
    return unproven_row(words, first);
  }
};

}  // namespace

std::vector<std::string> label_words(std::string_view text) {
  std::vector<std::string> words;
  WordReader reader(text);
  // Moved from on each turn, which is fine because next assigns it anew before returning true.
  // "Sub-total, net EUR" gives "subtotal", "net" and "eur".
  std::string word;
  while (reader.next(word)) words.push_back(std::move(word));
  return words;
}

bool starts_with_total_word(std::string_view text) {
  if (!may_start_with_total_word(text)) return false;
  const auto word = first_word(text);
  return word && is_total_word(*word);
}

bool is_total_label(std::string_view text) {
  if (!may_start_with_total_word(text)) return false;
  WordReader reader(text);
  std::string word;
  if (!reader.next(word) || !is_total_word(word)) return false;
  while (reader.next(word)) {
    // "Total 2023 EUR" passes; "Total Q1" does not, because "q1" is neither a filler nor all
    // digits.
    if (!is_one_of(kFillerWords, word) && !is_ascii_digits(word)) return false;
  }
  return true;
}

bool is_subtotal_label(std::string_view text) {
  if (!may_start_with_total_word(text)) return false;
  const auto word = first_word(text);
  // Later words are ignored, so "Subtotal France" is a subtotal label although it is no total
  // label.
  return word && is_one_of(kSubtotalWords, *word);
}

bool mentions_tax_included(std::string_view text) {
  // The two words may stand anywhere and in either order: "VAT included" and "incl. VAT" both
  // count, while "VAT" alone does not. There is no first-letter shortcut, as the text may start
  // with other words.
  bool inclusion = false;
  bool tax = false;
  WordReader reader(text);
  std::string word;
  while (reader.next(word)) {
    if (is_one_of(kTaxIncludedWords, word)) return true;
    inclusion = inclusion || is_one_of(kInclusionWords, word);
    tax = tax || is_one_of(kTaxWords, word);
  }
  return inclusion && tax;
}

struct RowClassifier::State {
  Classifier classifier;
  // Bit i of a mark stands for candidates[i], so a 32-bit mark has room for at most 32 columns.
  std::vector<std::size_t> candidates;  // the columns a store total must fill, bit by bit
  // Starts with all bits set and loses those that some proven detail leaves empty: details filling
  // 111 and 101 leave 101. Until a proven detail is seen it asks for all 32 bits.
  std::uint32_t filled = ~std::uint32_t{0};  // the candidates every complete detail fills
  bool main_total = false;

  std::uint32_t filled_of(Row row) const {
    std::uint32_t mark = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const std::size_t column = candidates[i];
      if (column < row.size() && !trim_white_space(row[column]).empty()) mark |= std::uint32_t{1} << i;
    }
    return mark;
  }
};

RowClassifier::RowClassifier(TableRow header, const ColumnMap& columns, std::optional<std::string_view> label)
    : state_(std::make_unique<State>(State{Classifier{columns, {}, label ? std::optional<std::string>(*label) : std::nullopt}, {}})) {
  // Folded once here, so that repeats_header need not fold the header again for each row.
  for (const std::string_view cell : header) state_->classifier.header_words.push_back(normalise_word(cell));
  const auto store_column = columns.find(ReportColumn::store);
  const auto net_column = columns.find(ReportColumn::net);
  for (const ReportColumn role : kReportColumns) {
    const auto column = columns.find(role);
    // A row worded as a single store total already has its store and net cells, so filling them
    // would prove nothing. column is not empty by now, so an absent store or net role compares
    // unequal.
    if (!column || column == store_column || column == net_column) continue;
    // Two roles may share a column, which then takes only one bit.
    if (std::find(state_->candidates.begin(), state_->candidates.end(), *column) != state_->candidates.end()) continue;
    state_->candidates.push_back(*column);
  }
}

// Defined here, where State is complete, as the unique_ptr needs in order to delete it.
RowClassifier::~RowClassifier() = default;

std::optional<RowClassifier::Classified> RowClassifier::classify(Row row) {
  const auto kind = state_->classifier.classify(row);
  if (!kind) return std::nullopt;
  Classified classified{*kind, 0};
  // The main total often comes below the rows it bears on, which is why settle has to wait for the
  // last row.
  if (kind->is_total() && !kind->subtotal) state_->main_total = true;
  // Only plain details with a code or a title narrow the mark. An unproven or worded row with
  // empty cells would loosen the test that settle applies.
  if (kind->type == Type::detail && kind->evidence != DetailEvidence::none) state_->filled &= state_->filled_of(row);
  if (kind->type == Type::store_total_detail) classified.filled = state_->filled_of(row);
  return classified;
}

bool RowClassifier::left_out(Row row) const { return state_->classifier.left_out(row); }

// Decides the rows held open by a store cell such as "Total" and returns others unchanged. Called
// before the last classify, it could still miss the main total or a cell that a later detail
// leaves empty.
RowKind RowClassifier::settle(const Classified& row) const {
  RowKind kind = row.kind;
  if (kind.type != Type::store_total_detail) return kind;
  // With 101 required, a row marked 111 or 101 fills it, and one marked 001 does not.
  const bool fills = (row.filled & state_->filled) == state_->filled;
  // When another row is the main total and this one is as complete as the proven details, it
  // counts as an ordinary sale; otherwise it stays worded like a total.
  kind.type = state_->main_total && fills ? Type::detail : Type::worded_detail;
  return kind;
}

std::uint8_t ClassifiedKinds::pack(const RowKind& kind) {
  // Bits 0 to 2 hold the type, 3 to 5 the flags and 6 to 7 the evidence, so a type may not exceed
  // 7 nor an evidence 3. A grand total with tax included adds 8 + 32 = 40 to its type. unpack must
  // follow the same layout.
  return static_cast<std::uint8_t>(static_cast<unsigned>(kind.type) | (kind.grand ? 8u : 0u) |
                                   (kind.subtotal ? 16u : 0u) | (kind.tax_included ? 32u : 0u) |
                                   (static_cast<unsigned>(kind.evidence) << 6));
}

RowKind ClassifiedKinds::unpack(std::uint8_t byte) {
  RowKind kind;
  kind.type = static_cast<Type>(byte & 7u);
  kind.grand = (byte & 8u) != 0;
  kind.subtotal = (byte & 16u) != 0;
  kind.tax_included = (byte & 32u) != 0;
  kind.evidence = static_cast<DetailEvidence>(byte >> 6);
  return kind;
}

namespace {

// The rows of either form of table, each as a Row view.
template <typename Rows>
std::vector<ClassifiedRow> classify_rows(const Rows& rows, std::size_t header_row, const ColumnMap& columns,
                                         std::optional<std::string_view> label) {
  // A header row past the end gives an empty header, against which no row can match.
  RowClassifier classifier(header_row < rows.size() ? Row(rows[header_row]) : Row(), columns, label);
  std::vector<ClassifiedRow> classified;
  std::vector<std::uint32_t> filled;  // of each classified row, for the store totals
  // The comparison keeps the unsigned subtraction from wrapping: 10 rows with the header at 2
  // reserve 7 places, and a header at or past the end reserves none.
  classified.reserve(rows.size() > header_row ? rows.size() - header_row - 1 : 0);
  // The second condition stops the loop when header_row is the largest size_t, where adding 1
  // wraps to 0.
  for (std::size_t index = header_row + 1; index < rows.size() && index > header_row; ++index) {
    const Row row(rows[index]);
    const auto kind = classifier.classify(row);
    if (!kind) continue;
    // Row numbers count from 1 and include the header and the rows left out: index 4 is row 5.
    // Numbers too large for 32 bits stay at the largest value.
    const std::size_t number = std::min<std::size_t>(index + 1, std::numeric_limits<std::uint32_t>::max());
    classified.push_back({row, static_cast<std::uint32_t>(number), kind->kind});
    filled.push_back(kind->filled);
  }
  // A second pass, because settle depends on the main total and the filled columns of the entire
  // table. filled runs parallel to classified, so the two must be extended together.
  for (std::size_t i = 0; i < classified.size(); ++i) {
    classified[i].kind = classifier.settle({classified[i].kind, filled[i]});
  }
  return classified;
}

// The kinds of a list of classified rows, or of ClassifiedKinds, read alike.
struct KindsOfRows {
  std::span<const ClassifiedRow> rows;
  std::size_t size() const { return rows.size(); }
  RowKind operator[](std::size_t i) const { return rows[i].kind; }
};

template <typename Kinds>
std::size_t start_of(const Kinds& kinds) {
  // Finds the position just after the last detail of the strongest evidence present: if that
  // detail is at index 3, the result is 4. Weaker details further down, which may be misread
  // footers, do not move it.
  DetailEvidence strongest = DetailEvidence::none;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const RowKind kind = kinds[i];
    if (kind.is_detail()) strongest = std::max(strongest, kind.evidence);
  }
  for (std::size_t i = kinds.size(); i > 0; --i) {
    const RowKind kind = kinds[i - 1];
    if (strongest != DetailEvidence::none) {
      if (kind.is_detail() && kind.evidence == strongest) return i;
    } else if (kind.type == Type::detail) {
      // With no evidence in the whole table, the last row of type detail marks the end of the
      // lines instead.
      return i;
    }
  }
  // Without such a row the search for the total covers the whole list.
  return 0;
}

template <typename Kinds>
std::optional<std::size_t> pick_of(const Kinds& kinds, std::size_t start) {
  const std::size_t n = kinds.size();
  // Stays at n when there is no detail, so the search above the lines then covers the whole list.
  std::size_t first_detail = 0;
  while (first_detail < n && kinds[first_detail].type != Type::detail) ++first_detail;
  const auto is_labelled = [](const RowKind& k) { return k.type == Type::labelled_total; };

  const auto choose = [&]() -> std::optional<std::size_t> {
    // A row with the caller's label wins over wording: first the earliest after the lines, then
    // the last one anywhere.
    for (std::size_t i = start; i < n; ++i) {
      if (is_labelled(kinds[i])) return i;
    }
    for (std::size_t i = n; i > 0; --i) {
      if (is_labelled(kinds[i - 1])) return i - 1;
    }
    // The earliest grand total after the lines comes before other totals, so later totals with
    // extra words do not displace it.
    for (std::size_t i = start; i < n; ++i) {
      if (kinds[i].is_total() && kinds[i].grand) return i;
    }
    // Next comes the last total that is not a subtotal, on the ground that a total closes what
    // stands above it.
    for (std::size_t i = n; i > start; --i) {
      if (kinds[i - 1].is_total() && !kinds[i - 1].subtotal) return i - 1;
    }
    // Last of all, reports that state their total above the lines.
    for (std::size_t i = 0; i < first_detail; ++i) {
      if (kinds[i].is_total() && !kinds[i].subtotal) return i;
    }
    return std::nullopt;
  };
  auto chosen = choose();
  if (!chosen || !kinds[*chosen].tax_included) return chosen;

  // The total before tax: the row just before the chosen one, tax rows passed over.
  std::size_t before = *chosen;
  while (before > 0 && kinds[before - 1].type == Type::tax) --before;
  // With a net total at 7, a tax row at 8 and "Total TTC" chosen at 9, before moves from 9 to 8
  // and position 7 is returned. If the row there is no total, or includes tax too, the first
  // choice stands.
  if (before > 0) {
    const RowKind kind = kinds[before - 1];
    if (kind.is_total() && !kind.tax_included) chosen = before - 1;
  }
  return chosen;
}

}  // namespace

std::vector<ClassifiedRow> find_total_rows(const TableRows& rows, std::size_t header_row, const ColumnMap& columns,
                                           std::optional<std::string_view> label) {
  return classify_rows(rows, header_row, columns, label);
}

std::vector<ClassifiedRow> find_total_rows(std::span<const std::vector<std::string>> rows, std::size_t header_row,
                                           const ColumnMap& columns, std::optional<std::string_view> label) {
  return classify_rows(rows, header_row, columns, label);
}

std::size_t control_total_start(std::span<const ClassifiedRow> rows) { return start_of(KindsOfRows{rows}); }
std::size_t control_total_start_of(const ClassifiedKinds& kinds) { return start_of(kinds); }

// Both start and the result are positions in the classified list, not row numbers of the table, as
// rows left out have no place in it.
std::optional<std::size_t> pick_control_total_row(std::span<const ClassifiedRow> rows, std::size_t start) {
  return pick_of(KindsOfRows{rows}, start);
}
std::optional<std::size_t> pick_control_total_of(const ClassifiedKinds& kinds, std::size_t start) {
  return pick_of(kinds, start);
}

std::string_view TotalCheck::name() const {
  switch (outcome) {
    case Outcome::not_stated:
      return "not_stated";
    case Outcome::matches:
      return "matches";
    case Outcome::differs:
      return "differs";
    case Outcome::several_currencies:
      return "several_currencies";
  }
  // Reached only by a value that is none of the enumerators.
  return "not_stated";
}

namespace {

// Whether two amounts agree as a spreadsheet's double sum and the exact sum of the same cells
// do: the same cents, and no further apart than 2^-32 of the larger (at least 2^-32).
bool agree_as_double_sum(const base::Decimal& sum, const base::Decimal& stated) {
  // For a sum of 100.10 and a stated 100.0999999999, both round to 100.10 and differ by
  // 0.0000000001, well within the bound of about 0.000000023.
  if (sum.round(2) != stated.round(2)) return false;
  const auto apart = sum.sub(stated);
  // sub and mul may give no result; the amounts then count as not agreeing.
  if (!apart) return false;
  static const base::Decimal kShare = *base::Decimal::parse("0.00000000023283064365386962890625");
  // The 1 sets the floor of the bound, so amounts near zero are still allowed 2^-32.
  const base::Decimal larger = std::max({sum.abs(), stated.abs(), base::Decimal::from_int(1)});
  const auto bound = larger.mul(kShare);
  return bound && apart->abs() <= *bound;
}

}  // namespace

TotalCheck check_control_total(const std::optional<base::Decimal>& stated,
                               const std::map<std::string, base::Decimal>& sums, bool computed) {
  using Outcome = TotalCheck::Outcome;
  if (!stated) return {};
  // One stated amount cannot be set against sums in different currencies, so nothing is compared.
  if (sums.size() > 1) return {Outcome::several_currencies, std::nullopt, std::nullopt};
  // Without lines the sum is zero, so a stated total of 0 matches.
  const base::Decimal sum = sums.empty() ? base::Decimal() : sums.begin()->second;
  // The report may show fewer decimals than its lines carry: 12.345678 matches a stated 12.35,
  // because it is rounded to the two decimals stated.
  if (sum == *stated || sum.round(stated->scale()) == *stated) return {Outcome::matches, std::nullopt, stated};
  // The looser comparison serves only amounts flagged as computed; others must match exactly or at
  // their own scale.
  if (computed && agree_as_double_sum(sum, *stated)) return {Outcome::matches, std::nullopt, stated};
  return {Outcome::differs, sum, stated};
}

std::vector<std::uint32_t> line_rows_after(std::span<const ClassifiedRow> rows, std::size_t position) {
  std::vector<std::uint32_t> numbers;
  // The second condition ends the loop at once if position + 1 wraps to 0.
  for (std::size_t i = position + 1; i < rows.size() && i > position; ++i) {
    // Rows worded like a total and details without evidence are passed over, so the numbers
    // returned are of rows with a code or a title.
    if (rows[i].kind.type == Type::detail && rows[i].kind.evidence != DetailEvidence::none) {
      numbers.push_back(rows[i].row_no);
    }
  }
  return numbers;
}

}  // namespace tallyhand::reports
