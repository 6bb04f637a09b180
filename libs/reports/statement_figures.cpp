#include "reports/statement_figures.hpp"

#include <algorithm>

#include "reports/normalise.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

constexpr std::array<std::string_view, 9> kKindNames = {
    "artist",  "period",        "gross",           "rate",       "royalty",
    "costs_charged", "advance_recouped", "balance_carried", "amount_paid"};

// Header words per kind, already in normalised form, in the order they are tried.
const std::array<std::vector<std::string_view>, 9>& synonyms() {
  static const std::array<std::vector<std::string_view>, 9> table = {{
      {"artist", "artiste", "account", "compte", "name", "nom"},
      {"period", "periode", "semestre", "half", "statement period"},
      {"gross", "brut", "net receipts", "receipts", "recettes", "recettes nettes", "assiette", "base", "revenue",
       "revenus", "chiffre d affaires"},
      {"rate", "taux", "royalty rate", "taux de royalties", "pourcentage"},
      {"royalty", "royalties", "redevances", "redevance", "earned", "gagne", "royalties dues", "royalties earned"},
      {"costs charged", "costs", "couts", "couts refactures", "frais", "charges", "recoupable costs",
       "couts recuperables"},
      {"advance recouped", "recouped", "recupere", "avance recuperee", "recuperation", "recoupment"},
      {"balance carried", "balance", "solde", "solde reporte", "unrecouped", "non recupere", "reste a recuperer",
       "carried forward", "report"},
      {"amount paid", "paid", "paye", "montant paye", "verse", "montant verse", "payable", "a payer", "due",
       "net payable"},
  }};
  return table;
}

bool kept(char32_t c) {
  if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return is_alphanumeric(c);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view figure_kind_name(FigureKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<FigureKind> figure_kind_of_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return kFigureKinds[i];
  }
  return std::nullopt;
}

std::string normalise_phrase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
    const CaseMapping lower = lower_case_of(c);
    if (lower.size > 0) c = lower.chars[0];
    c = fold_accent(c);
    if (!kept(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    append_utf8(out, c);
  }
  return out;
}

FigureColumns read_statement_figures(std::span<const std::string_view> header) {
  std::vector<std::string> cells;
  cells.reserve(header.size());
  for (std::string_view cell : header) cells.push_back(normalise_phrase(cell));
  std::vector<bool> claimed(cells.size(), false);
  FigureColumns columns;

  auto claim_first = [&](FigureKind kind, auto&& fits) {
    for (std::size_t column = 0; column < cells.size(); ++column) {
      if (claimed[column] || !fits(cells[column])) continue;
      claimed[column] = true;
      columns.emplace(kind, column);
      return;
    }
  };
  for (FigureKind kind : kFigureKinds) {
    const auto& words = synonyms()[static_cast<std::size_t>(kind)];
    claim_first(kind, [&](const std::string& cell) { return std::ranges::find(words, cell) != words.end(); });
  }
  for (FigureKind kind : kFigureKinds) {
    if (columns.contains(kind)) continue;
    const auto& words = synonyms()[static_cast<std::size_t>(kind)];
    claim_first(kind, [&](const std::string& cell) {
      return std::ranges::any_of(words, [&](std::string_view word) {
        return word.size() >= 4 && cell.find(word) != std::string::npos;
      });
    });
  }
  return columns;
}

std::optional<base::Decimal> read_figure(const FigureColumns& columns, std::span<const std::string_view> cells,
                                         FigureKind kind, std::uint32_t row, std::vector<BadNumber>& problems) {
  const auto column = columns.find(kind);
  if (column == columns.end() || column->second >= cells.size()) return std::nullopt;
  const std::string_view cell = trim_white_space(cells[column->second]);
  if (cell.empty()) return std::nullopt;
  std::optional<base::Decimal> value = parse_statement_amount(cell);
  if (!value) {
    problems.push_back({kind, row});
    return std::nullopt;
  }
  if (kind == FigureKind::rate && *value > base::Decimal::from_int(1)) {
    auto percent = value->div(base::Decimal::from_int(100));
    if (!percent) {
      problems.push_back({kind, row});
      return std::nullopt;
    }
    value = *percent;
  }
  return value;
}

namespace {

// The digits, commas and points of an amount's figure, the separators worked out from the text:
// the last of a comma and a point is the decimal separator when both occur; one point alone is
// decimal, several are thousands separators; one comma alone is a thousands separator when
// exactly three digits follow it, the text has at least five characters and does not begin with
// "0", and decimal otherwise; several commas and no point are thousands separators.
std::string with_separators_read(std::string kept_text) {
  const std::size_t last_comma = kept_text.rfind(',');
  const std::size_t last_point = kept_text.rfind('.');
  const auto commas = std::ranges::count(kept_text, ',');
  const auto points = std::ranges::count(kept_text, '.');
  auto remove_all = [&](char c) { std::erase(kept_text, c); };
  if (commas > 0 && points > 0) {
    if (last_comma > last_point) {
      remove_all('.');
      std::ranges::replace(kept_text, ',', '.');
    } else {
      remove_all(',');
    }
  } else if (points >= 2) {
    remove_all('.');
  } else if (commas == 1) {
    const bool thousands = kept_text.size() - last_comma - 1 == 3 && kept_text.size() >= 5 &&
                           !kept_text.starts_with('0');
    if (thousands) {
      remove_all(',');
    } else {
      std::ranges::replace(kept_text, ',', '.');
    }
  } else if (commas >= 2) {
    // Several commas and no point: thousands separators, as several points are.
    remove_all(',');
  }
  return kept_text;
}

bool is_minus_at(std::string_view text, std::size_t pos, std::size_t& length) {
  if (text[pos] == '-') {
    length = 1;
    return true;
  }
  if (text.substr(pos).starts_with("\u2212")) {
    length = 3;
    return true;
  }
  return false;
}

}  // namespace

std::optional<base::Decimal> parse_statement_amount(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed == "-") return std::nullopt;

  // The figure runs from the first digit, comma or point to the last digit; what lies before
  // and after it carries the sign (a minus before, as most tools write it, or after, as
  // accounting exports do; or parentheses around it) and anything else (currency signs and
  // codes, a percent sign), which is dropped.
  const std::size_t first = trimmed.find_first_of("0123456789.,");
  const std::size_t last_digit = trimmed.find_last_of("0123456789");
  if (first == std::string_view::npos || last_digit == std::string_view::npos || last_digit < first) {
    return std::nullopt;
  }
  std::string_view figure = trimmed.substr(first, last_digit + 1 - first);
  const std::string_view before = trimmed.substr(0, first);
  const std::string_view after = trimmed.substr(last_digit + 1);

  // An exponent at the end of the figure (‹1.25E+03›, ‹1E+05›, ‹2,5e-3›), as spreadsheets write
  // large and small numbers: its mantissa has at most one separator, which is decimal.
  std::optional<std::string> exponent;
  {
    std::size_t e = figure.size();
    while (e > 0 && is_ascii_digit(figure[e - 1])) --e;
    std::size_t digits_from = e;
    if (e > 0 && (figure[e - 1] == '+' || figure[e - 1] == '-')) --e;
    if (e > 1 && digits_from < figure.size() && (figure[e - 1] == 'e' || figure[e - 1] == 'E') &&
        (is_ascii_digit(figure[e - 2]) || figure[e - 2] == '.' || figure[e - 2] == ',')) {
      exponent = std::string(figure.substr(e));
      figure = figure.substr(0, e - 1);
    }
  }

  int signs = 0;
  for (const std::string_view side : {before, after}) {
    for (std::size_t pos = 0, length = 0; pos < side.size(); ++pos) {
      if (is_minus_at(side, pos, length)) {
        ++signs;
        pos += length - 1;
      }
    }
  }
  if (before.find('(') != std::string_view::npos && after.find(')') != std::string_view::npos) ++signs;
  // Two signs (‹-12-›, ‹(12)-›) read two ways, and so does a minus between the digits (‹12-34›,
  // a range or a date): no figure rather than a wrong one.
  if (signs > 1) return std::nullopt;
  for (std::size_t pos = 0, length = 0; pos < figure.size(); ++pos) {
    if (is_minus_at(figure, pos, length)) return std::nullopt;
  }

  std::string kept_text;
  for (char c : figure) {
    if (is_ascii_digit(c) || c == ',' || c == '.') kept_text.push_back(c);
  }
  if (kept_text.empty()) return std::nullopt;

  if (exponent) {
    if (std::ranges::count(kept_text, ',') + std::ranges::count(kept_text, '.') > 1) return std::nullopt;
    std::ranges::replace(kept_text, ',', '.');
    kept_text += 'e';
    kept_text += *exponent;
  } else {
    kept_text = with_separators_read(std::move(kept_text));
  }

  auto value = base::Decimal::parse(kept_text);
  if (!value) return std::nullopt;
  return signs == 1 ? -*value : *value;
}

}  // namespace tallyhand::reports
