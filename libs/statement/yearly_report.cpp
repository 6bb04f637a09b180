/*
 * Builds the yearly report from figures already computed: a JSON form of the figures, a document
 * record with every text in the reader's language, and the PDF made from that record. Rendering
 * reads the label from the database, hashes the figures' JSON into the PDF's identifier, builds
 * the record, checks the date and only then typesets. Amounts pass through one rounding to whole
 * cents in both JSON forms, which keeps their figures equal. The texts sit in two constant tables,
 * one per language, chosen by a flag that also sets the date and money formats.
 */
#include "statement/yearly_report.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/canonical_json.hpp"
#include "periods/label_settings.hpp"
#include "statement/format.hpp"
#include "statement/typesetting.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::statement {
namespace {

using nlohmann::json;

// Both tables below fill these fields by position, so a field added, removed or moved here needs
// the same change at the same place in each. Neighbouring fields share one type, so the compiler
// does not notice two swapped texts.
struct YearlyTexts {
  std::string_view title_word, made_word, figures_title, money_in, foreign, earned, recouped, paid, statements,
      artists, unreadable, top_title, top_none, artist, earned_column, paid_column, expiring_title, expiring_none,
      footer;
  // The parts of the net receipts: the currency, then the amounts and rates, filled in order.
  std::string_view received_in, converted, converted_at_rates, unconverted;
  // When the parts, each rounded to the cent, do not add up to the total rounded once.
  std::string_view parts_rounding;
  // Under the top earners when one of them earned another amount than was made payable.
  std::string_view top_difference;
};

// The texts with {} are format strings used at run time. Their placeholders are filled in order by
// money_in_parts, and fmt throws if a text asks for more values than it is given.
constexpr YearlyTexts kEnglish{
    "Year report",
    "Made on",
    "The year in figures",
    "Net receipts from distributors",
    "Reports in other currencies, not summed",
    "Royalties earned by artists",
    "Advances and costs recouped",
    "Made payable by the statements issued",
    "Statements issued",
    "Artists with a statement",
    "Statements whose figures could not be read, not summed",
    "Top earners",
    "No statement issued this year.",
    "Artist",
    "Earned",
    "Made payable",
    "Contracts and options in the next twelve months",
    "No contract deadline in the next twelve months.",
    "Figures read from the statements issued and the reports imported in Tallyhand. An issued statement never "
    "changes.",
    "Received in {}: {}",
    "Received in {}: {} at {}, making {}",
    "Received in {}: {} at the rates entered for each month ({}), making {}",
    "Received in {} in months without a rate entered, not summed: {}",
    "Each amount above is rounded to the cent: these lines make {}, while the total, rounded once from the exact "
    "amounts, is {}.",
    "Between earned and made payable: what the statements recouped from advances and costs, and the fractions of a "
    "cent a statement rounds away without carrying them.",
};

constexpr YearlyTexts kFrench{
    "Bilan",
    "Établi le",
    "L'année en chiffres",
    "Recettes nettes reçues des distributeurs",
    "Rapports dans d'autres devises, non additionnés",
    "Redevances gagnées par les artistes",
    "Avances et coûts récupérés",
    "Rendu payable par les relevés émis",
    "Relevés émis",
    "Artistes ayant un relevé",
    "Relevés dont les chiffres n'ont pu être lus, non additionnés",
    "Les artistes qui ont le plus gagné",
    "Aucun relevé émis cette année.",
    "Artiste",
    "Gagné",
    "Rendu payable",
    "Contrats et options dans les douze prochains mois",
    "Aucune échéance de contrat dans les douze prochains mois.",
    "Chiffres lus dans les relevés émis et les rapports importés dans Tallyhand. Un relevé émis ne change plus.",
    "Reçu en {}\u00A0: {}",
    "Reçu en {}\u00A0: {} au taux {}, soit {}",
    "Reçu en {}\u00A0: {} aux taux saisis pour chaque mois ({}), soit {}",
    "Reçu en {} pour des mois sans taux saisi, non additionné\u00A0: {}",
    "Chaque montant ci-dessus est arrondi au centime\u00A0: ces lignes font {}, alors que le total, arrondi une seule "
    "fois sur les montants exacts, est de {}.",
    "Entre gagné et rendu payable\u00A0: ce que les relevés ont récupéré sur les avances et les coûts, et les "
    "fractions de centime qu’un relevé arrondit sans les reporter.",
};

const YearlyTexts& texts_of(bool english) { return english ? kEnglish : kFrench; }

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Decimal digits after an optional "+" (and, for a year, an optional "-"), fitting [min, max].
template <class Number>
std::optional<Number> read_part(std::string_view part, bool signed_part) {
  bool negative = false;
  if (part.starts_with('+')) {
    part.remove_prefix(1);
  } else if (signed_part && part.starts_with('-')) {
    negative = true;
    part.remove_prefix(1);
  }
  // This also refuses an empty part, a lone sign and a second sign such as "+-5", so from_chars
  // sees digits only.
  if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // The number is read in 64 bits and then held against the target's limit, so "300" for a uint8_t
  // is refused rather than wrapped to 44. Digits beyond 64 bits fail in from_chars itself.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  // The limit is the type's, not the calendar's: for a uint8_t 255 passes and 256 does not.
  const std::int64_t max = std::numeric_limits<Number>::max();
  if (!negative && value > static_cast<std::uint64_t>(max)) return std::nullopt;
  if (negative && value > static_cast<std::uint64_t>(max) + 1) return std::nullopt;
  return negative ? static_cast<Number>(-static_cast<std::int64_t>(value)) : static_cast<Number>(value);
}

// Gives at least one part, since even an empty text yields one empty view. Empty parts are kept,
// so "2025--01" gives "2025", "" and "01" and positions still mean year, month and day. The views
// point into the caller's text, which must outlive them.
std::vector<std::string_view> split_at_hyphens(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto hyphen = text.find('-', start);
    parts.push_back(text.substr(start, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - start));
    if (hyphen == std::string_view::npos) return parts;
    start = hyphen + 1;
  }
}

// A key date's text as the document shows it: the formatted date when its first three parts
// read as year, month and day; the text unchanged otherwise.
std::string expiring_date_text(std::string_view date, bool english) {
  const auto parts = split_at_hyphens(date);
  // Fewer than three parts, as in "2025-03", cannot be a full date. Parts after the third are
  // ignored.
  if (parts.size() < 3) return std::string(date);
  const auto year = read_part<std::int32_t>(parts[0], true);
  const auto month = read_part<std::uint8_t>(parts[1], false);
  const auto day = read_part<std::uint8_t>(parts[2], false);
  if (!year || !month || !day) return std::string(date);
  return format_date(*year, *month, *day, english);
}

// An index past the end gives an empty view, which read_part refuses, so a missing part and an
// unreadable one take the same fallback in made_date.
std::string_view part_at(const std::vector<std::string_view>& parts, std::size_t index) {
  return index < parts.size() ? parts[index] : std::string_view();
}

// An amount as the answer and the document both show it: whole cents, ties to even. The one
// rounding of the report, so that the page and the PDF never tell two figures; 0 for an amount
// beyond 64 bits, which the yearly figures never hold (their sums refuse one).
std::int64_t shown_cents(const base::Decimal& amount) { return terms::cents_or_zero(amount); }

json figure(std::string_view label, std::string value) { return json{{"label", label}, {"value", std::move(value)}}; }

}  // namespace

// Works backwards from the total: net receipts already include the converted amounts, so taking
// each off leaves the report's own currency. With 1,000.00 in all and 200.00 converted, 800.00 is
// left. Amounts without a rate are not in the total and are not subtracted. A subtraction that
// fails leaves the running amount as it was.
base::Decimal own_currency_receipts(const YearlyFigures& figures) {
  base::Decimal own = figures.money_in;
  for (const ForeignReceipts& receipts : figures.foreign) {
    if (auto left = own.sub(receipts.converted)) own = *left;
  }
  return own;
}

namespace {

// The lines under the net receipts when some came in other currencies: the part in the report's
// currency and each converted part, every one rounded once from its exact amount like the total.
// Where the rounded lines do not add up to the total, a last line says so.
json money_in_parts(const YearlyFigures& figures, const YearlyTexts& texts, bool english) {
  json parts = json::array();
  // With no foreign receipts the total needs no explaining, and the empty array says so.
  if (figures.foreign.empty()) return parts;
  // Takes whole cents, so what is formatted is exactly the rounded number that was added up or
  // compared.
  const auto money = [&](std::int64_t cents, std::string_view currency) {
    return format_money(base::Decimal::from_cents(cents), currency, english);
  };
  const std::int64_t own = shown_cents(own_currency_receipts(figures));
  // Adds up the cents as the lines show them, for comparison with the total at the end. Own
  // receipts of 10.004 and converted ones of 5.004 print as 10.00 and 5.00, making 15.00, while
  // the exact 15.008 rounds to 15.01.
  std::int64_t printed = own;
  for (const ForeignReceipts& receipts : figures.foreign) printed += shown_cents(receipts.converted);
  // Nothing in the report's own currency: no line of zero for it.
  if (own != 0) parts.push_back(fmt::format(fmt::runtime(texts.received_in), figures.currency, money(own, figures.currency)));
  // One currency can give two lines, one for the months with a rate and one for those without.
  for (const ForeignReceipts& receipts : figures.foreign) {
    // No rates means nothing was converted, so there is no conversion to show.
    if (!receipts.rates.empty()) {
      std::string rates;
      for (const base::Decimal& rate : receipts.rates) {
        if (!rates.empty()) rates += ", ";
        rates += format_rate(rate, receipts.currency, figures.currency, english);
      }
      const std::string from = money(shown_cents(receipts.converted_from), receipts.currency);
      const std::string into = money(shown_cents(receipts.converted), figures.currency);
      // A single rate and several rates need different wording, but both texts take the same four
      // values in the same order: currency, amount received, rates, amount made.
      parts.push_back(fmt::format(fmt::runtime(receipts.rates.size() == 1 ? texts.converted : texts.converted_at_rates),
                                  receipts.currency, from, rates, into));
    }
    // Amounts left unconverted stay in their own currency and out of the printed sum, as they are
    // out of the total.
    if (!receipts.unconverted.is_zero()) {
      parts.push_back(fmt::format(fmt::runtime(texts.unconverted), receipts.currency,
                                  money(shown_cents(receipts.unconverted), receipts.currency)));
    }
  }
  // Even one cent of difference adds the explaining line, and equal sums add nothing.
  if (const std::int64_t total = shown_cents(figures.money_in); printed != total) {
    parts.push_back(fmt::format(fmt::runtime(texts.parts_rounding), money(printed, figures.currency),
                                money(total, figures.currency)));
  }
  return parts;
}

}  // namespace

// Each part falls back on its own: the year to the reported year, the month and the day to 1.
// "2025-xx-14" gives 14 January 2025, and an empty text gives 1 January of the reported year. The
// result need not be a real day, which is why rendering checks it.
DocDate made_date(std::string_view today, std::int32_t reported_year) {
  const auto parts = split_at_hyphens(today);
  return {read_part<std::int32_t>(part_at(parts, 0), true).value_or(reported_year),
          read_part<std::uint8_t>(part_at(parts, 1), false).value_or(1),
          read_part<std::uint8_t>(part_at(parts, 2), false).value_or(1)};
}

// Amounts are integers in cents and carry no language or formatting. The PDF's identifier is
// hashed from this object, so renaming, adding or dropping a key changes the identifier of a
// report whose figures are the same.
json yearly_figures_json(const YearlyFigures& figures) {
  json top = json::array();
  for (const TopEarner& earner : figures.top) {
    top.push_back(json{{"account", earner.account},
                       {"name", earner.name},
                       {"earned", shown_cents(earner.earned)},
                       {"paid", shown_cents(earner.paid)}});
  }
  json expiring = json::array();
  for (const ExpiringDate& date : figures.expiring) {
    // A missing account or name is written as null, so the key is present in every entry.
    expiring.push_back(json{{"account", optional_text(date.account)},
                            {"name", optional_text(date.name)},
                            {"what", date.what},
                            {"date", date.date}});
  }
  json foreign = json::array();
  for (const ForeignReceipts& receipts : figures.foreign) {
    json rates = json::array();
    // Rates are written as text, because a JSON number read as floating point may not keep a
    // decimal exactly.
    for (const base::Decimal& rate : receipts.rates) rates.push_back(rate.to_string());
    foreign.push_back(json{{"currency", receipts.currency},
                           {"convertedFrom", shown_cents(receipts.converted_from)},
                           {"converted", shown_cents(receipts.converted)},
                           {"rates", std::move(rates)},
                           {"unconverted", shown_cents(receipts.unconverted)}});
  }
  return json{{"year", figures.year},
              {"currency", figures.currency},
              {"moneyIn", shown_cents(figures.money_in)},
              {"moneyInOwn", shown_cents(own_currency_receipts(figures))},
              {"foreignTotals", figures.foreign_reports},
              {"foreign", std::move(foreign)},
              {"earned", shown_cents(figures.earned)},
              {"recouped", shown_cents(figures.recouped)},
              {"paid", shown_cents(figures.paid)},
              {"statements", figures.statements},
              {"artists", figures.artists},
              {"unreadable", figures.unreadable},
              {"top", std::move(top)},
              {"expiring", std::move(expiring)}};
}

// Everything the template prints is settled here: amounts, dates and headings are formatted text,
// so the template needs no rules about money or language. The keys are the contract with the
// template, and a renamed one must change there too.
json build_yearly_doc(const YearlyDocInput& input) {
  const YearlyTexts& texts = texts_of(input.english);
  const YearlyFigures& figures = input.figures;
  const std::string& currency = figures.currency;
  // Rounds through shown_cents before formatting, so these amounts agree with yearly_figures_json
  // to the cent.
  const auto money = [&](const base::Decimal& amount) {
    return format_money(base::Decimal::from_cents(shown_cents(amount)), currency, input.english);
  };

  json doc;
  doc["label"] = json{{"name", input.label_name}, {"lines", input.label_lines}};
  // For 2025 in English the title reads "Year report 2025 · " followed by the label's name; the
  // heading leaves the name out.
  doc["title"] = fmt::format("{} {} \u00B7 {}", texts.title_word, figures.year, input.label_name);
  doc["heading"] = fmt::format("{} {}", texts.title_word, figures.year);
  doc["made"] = fmt::format("{} {}", texts.made_word,
                            format_date(input.made.year, input.made.month, input.made.day, input.english));
  // The same date as numbers, beside the formatted text above.
  doc["made_ymd"] = json::array({input.made.year, input.made.month, input.made.day});

  json rows = json::array({figure(texts.money_in, money(figures.money_in)), figure(texts.earned, money(figures.earned)),
                           figure(texts.recouped, money(figures.recouped)), figure(texts.paid, money(figures.paid)),
                           figure(texts.statements, std::to_string(figures.statements)),
                           figure(texts.artists, std::to_string(figures.artists))});
  // These two rows tell of things left out of the sums, so they appear only when there is
  // something to tell.
  if (figures.foreign_reports != 0) rows.push_back(figure(texts.foreign, std::to_string(figures.foreign_reports)));
  if (figures.unreadable != 0) rows.push_back(figure(texts.unreadable, std::to_string(figures.unreadable)));
  doc["figures_title"] = texts.figures_title;
  doc["figures"] = std::move(rows);
  doc["money_in_parts"] = money_in_parts(figures, texts, input.english);

  doc["top_title"] = texts.top_title;
  doc["top_none"] = texts.top_none;
  doc["columns"] = json{{"artist", texts.artist}, {"earned", texts.earned_column}, {"paid", texts.paid_column}};
  json top = json::array();
  for (const TopEarner& earner : figures.top) {
    top.push_back(json{{"name", earner.name}, {"earned", money(earner.earned)}, {"paid", money(earner.paid)}});
  }
  doc["top"] = std::move(top);
  // Compares rounded cents, so the note answers to what the two columns show: 100.001 earned and
  // 100.004 paid both print as 100.00 and raise no note.
  const bool differs = std::ranges::any_of(
      figures.top, [](const TopEarner& earner) { return shown_cents(earner.earned) != shown_cents(earner.paid); });
  // The key is absent when no row differs, so whoever reads the record must test for it.
  if (differs) doc["top_note"] = texts.top_difference;

  doc["expiring_title"] = texts.expiring_title;
  doc["expiring_none"] = texts.expiring_none;
  json expiring = json::array();
  for (const ExpiringDate& date : figures.expiring) {
    // An entry without a name gets an empty text here, where the figures' JSON has null.
    expiring.push_back(json{{"artist", date.name.value_or("")},
                            {"what", date.what},
                            {"date", expiring_date_text(date.date, input.english)}});
  }
  doc["expiring"] = std::move(expiring);
  doc["footer"] = texts.footer;
  // Must follow the same flag as the texts, so that the declared language is the one the document
  // is written in.
  doc["lang"] = input.english ? "en" : "fr";
  return doc;
}

std::expected<RenderedYearly, periods::PeriodsError> render_yearly_report(store::WorkspaceDb& db,
                                                                          const YearlyFigures& figures, bool english,
                                                                          const DocDate& made,
                                                                          Typesetter& typesetter) {
  // Read first, since the record needs the label's name and lines. A store failure ends the work
  // before anything is built.
  auto label = periods::label_identity(db);
  if (!label) return std::unexpected(periods::PeriodsError::from_store(std::move(label.error())));
  // The hash covers the year and the figures alone, not the label, the language or the date made.
  // The English and French reports of the same figures therefore share an identifier, as do two
  // made on different days.
  const std::string identifier =
      base::blake3_hex(fmt::format("{}\n{}", figures.year, base::canonical_json(yearly_figures_json(figures))));
  // The input is filled by position: label name, label lines, figures, date made, language.
  const json doc = build_yearly_doc({label->name, label->lines, figures, made, english});
  // The parts of the date made may fit their types and still name no day, such as 31 February.
  // Such a date is refused here, before the engine is given any work.
  auto date = check_document_date(made.year, made.month, made.day);
  if (!date) return std::unexpected(periods::PeriodsError::document(std::move(date.error())));
  auto pdf = typeset_document(typesetter, yearly_template(), {{"doc", document_json_text(doc)}}, *date, identifier);
  if (!pdf) return std::unexpected(periods::PeriodsError::document(std::move(pdf.error())));
  // The file is named in the report's language, for example "Year report 2025.pdf" or "Bilan
  // 2025.pdf".
  return RenderedYearly{fmt::format("{} {}.pdf", texts_of(english).title_word, figures.year), std::move(*pdf)};
}

}  // namespace tallyhand::statement
