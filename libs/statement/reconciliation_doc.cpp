/*
 * Turns one comparison into two JSON forms with different uses. The display record holds texts
 * already translated and formatted for the template, while the identifier record holds codes and
 * exact decimals, so its hash does not depend on language or number formatting. Rendering hashes
 * the comparison, reads the label, checks the date, and only then builds the display record and
 * typesets it under that hash. Fixed texts come from two parallel tables indexed by one enum.
 */
#include "statement/reconciliation_doc.hpp"

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "statement/embedded.hpp"
#include "statement/format.hpp"
#include "statement/typesetting.hpp"

namespace tallyhand::statement {
namespace {

using json = nlohmann::json;
using reports::StatementFigure;

// Positions in the two text tables, unscoped so that an entry serves directly as an index. A new
// entry needs its text at the same position in both tables. The seven from `kNetReceipts` to
// `kAmountPaid` must stay together and in the order of `StatementFigure`, because `figure_label`
// reaches them by adding the figure's value.
enum Entry : std::size_t {
  kTitle, kSub, kMadeOn, kExample, kSummary, kMatching, kExplained, kUnexplained, kUnknown, kMissing, kTotalGap,
  kArtistByArtist, kFigure, kTallyhand, kYourStatements, kDifference, kMatchesToTheCent, kNoContract, kNotInYours,
  kLikelyCause, kNetReceipts, kRate, kRoyalties, kCostsCharged, kRecouped, kStillToRecoup, kAmountPaid, kFooter,
  kTotalGapKnown,
};

// The size is the number of entries. Fewer texts would still compile and leave the last entries
// empty, and a comma lost between two literals would join them and shift the later texts by one.
// The subtitle and the footer, each written as two literals, rely on that joining.
constexpr std::array<std::string_view, 29> kEnglish = {
    "Reconciliation",
    "Your statements, rebuilt by Tallyhand from the same reports and the same contracts, compared with the ones you "
    "sent.",
    "Made on",
    "Example",
    "Summary",
    "Artists matching to the cent",
    "Artists with an explained difference",
    "Artists with a difference to look at",
    "Artists unknown to Tallyhand",
    "Artists missing from your statements",
    "Total gap on amounts paid",
    "Artist by artist",
    "Figure",
    "Tallyhand",
    "Your statements",
    "Difference",
    "Matches to the cent",
    "No contract by this name in Tallyhand.",
    "Not in your statements.",
    "Likely cause",
    "Net receipts",
    "Rate",
    "Royalties",
    "Costs charged",
    "Recouped",
    "Still to recoup",
    "Amount paid",
    "Tallyhand compares, it does not decide: every difference is for someone at the label to check. The math never "
    "goes through the AI.",
    "Total gap on amounts paid, unknown artists left out",
};

constexpr std::array<std::string_view, 29> kFrench = {
    "Rapprochement",
    "Vos relevés, refaits par Tallyhand à partir des mêmes rapports et des mêmes contrats, comparés à ceux que vous "
    "avez envoyés.",
    "Établi le",
    "Exemple",
    "Résumé",
    "Artistes qui correspondent au centime",
    "Artistes avec un écart expliqué",
    "Artistes avec un écart à examiner",
    "Artistes inconnus de Tallyhand",
    "Artistes absents de vos relevés",
    "Écart total sur les montants payés",
    "Artiste par artiste",
    "Chiffre",
    "Tallyhand",
    "Vos relevés",
    "Écart",
    "Correspond au centime",
    "Aucun contrat de ce nom dans Tallyhand.",
    "Absent de vos relevés.",
    "Cause probable",
    "Recettes nettes",
    "Taux",
    "Redevances",
    "Coûts refacturés",
    "Récupéré",
    "Reste à récupérer",
    "Montant payé",
    "Tallyhand compare, ne décide pas : chaque écart est à vérifier par une personne du label. Les calculs ne passent "
    "jamais par l'IA.",
    "Écart total sur les montants payés, hors artistes inconnus",
};

std::string text(Entry entry, bool english) { return std::string((english ? kEnglish : kFrench)[entry]); }

// A figure of value 1 gives 20 + 1 = 21, which is `kRate`. A value above 6 would run past the
// figures into the footer, so a new figure needs its label right after `kAmountPaid` in the enum
// and in both tables.
std::string figure_label(StatementFigure figure, bool english) {
  return text(static_cast<Entry>(kNetReceipts + static_cast<std::size_t>(figure)), english);
}

std::string value_text(const std::optional<base::Decimal>& value, StatementFigure figure, bool english,
                       std::string_view currency) {
  if (!value) return "";
  return figure == StatementFigure::rate ? format_percent(*value, english) : format_money(*value, currency, english);
}

// A gap between two rates is a number of percentage points, not a percentage: "−3 points".
std::string points_text(const base::Decimal& difference, bool english) {
  // Formats the absolute value and puts the sign back at the end. The loop below drops single
  // bytes, so a no-break space, which is two bytes in UTF-8, has to be removed as a whole after
  // it.
  std::string number = format_percent(difference.abs(), english);
  while (!number.empty() && (number.back() == '%' || number.back() == ' ')) number.pop_back();
  if (number.ends_with("\u00A0")) number.resize(number.size() - std::string_view("\u00A0").size());
  const base::Decimal hundredth = base::Decimal::from_cents(1);
  // The singular follows each language: English uses it for exactly one point, French for anything
  // below two. A gap of 0.015 is 1.5 points, so English takes "points" and French "point"; a gap
  // of zero does the same.
  const bool one = english ? difference.abs() == hundredth : difference.abs() < base::Decimal::from_cents(2);
  const std::string sign = difference.is_negative() ? "\u2212" : "";
  return sign + number + "\u00A0" + (one ? "point" : "points");
}

std::string difference_text(const std::optional<base::Decimal>& value, StatementFigure figure, bool english,
                            std::string_view currency) {
  if (value && figure == StatementFigure::rate) return points_text(*value, english);
  return value_text(value, figure, english, currency);
}

// The artist's note: no account, nothing stated, or matching at the first stated line.
json artist_note(const reports::AccountComparison& artist, bool english) {
  if (!artist.account) return text(kNoContract, english);
  // Any stated figure ends the loop, since `matches` belongs to the artist and not to that line.
  // Null stands for an artist with stated figures that do not match, where the rows and causes
  // carry the message.
  for (const reports::FigureComparison& line : artist.figures) {
    if (line.stated) return artist.matches ? json(text(kMatchesToTheCent, english)) : json(nullptr);
  }
  return text(kNotInYours, english);
}

std::string months_text(const base::Period& period) { return period.from.to_text() + "-" + period.to.to_text(); }

// Null keeps an absent value apart from a zero in the hashed text.
json optional_text(const std::optional<base::Decimal>& value) {
  return value ? json(value->to_string()) : json(nullptr);
}

// Writes a cause for hashing only; the printed sentence comes from `reconciliation_cause_text`.
// The kind code is needed because causes of different types can carry the same fields.
json cause_json(const reports::ReconcileCause& cause) {
  json out = {{"kind", reports::cause_code(cause)}};
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, reports::MissingReport>) {
          out["report"] = c.report;
          out["name"] = c.name;
          out["amount"] = c.amount.to_string();
        } else if constexpr (std::is_same_v<C, reports::RateDiffers>) {
          out["theirs"] = c.theirs.to_string();
          out["contract"] = c.contract.to_string();
          out["deal"] = c.deal;
        } else if constexpr (std::is_same_v<C, reports::CurrencyRate>) {
          out["currency"] = c.currency;
          out["rate"] = c.rate.to_string();
        } else if constexpr (std::is_same_v<C, reports::Unexplained>) {
          out["figure"] = reports::figure_code(c.figure);
          out["amount"] = c.amount.to_string();
        } else {
          // Takes the alternatives not named above, so each of those must have an `amount`. A new
          // cause type with further fields needs its own branch, or those fields would not count
          // in the identifier.
          out["amount"] = c.amount.to_string();
        }
      },
      cause);
  return out;
}

}  // namespace

json build_reconciliation_rows(const std::array<reports::FigureComparison, 7>& lines, bool english,
                               std::string_view currency) {
  json rows = json::array();
  for (const reports::FigureComparison& line : lines) {
    if (!line.rebuilt && !line.stated) continue;
    // `off` is true only for a difference that exists and is not zero: 0.00 gives false, and so
    // does a missing difference.
    rows.push_back({{"figure", figure_label(line.figure, english)},
                    {"ours", value_text(line.rebuilt, line.figure, english, currency)},
                    {"theirs", value_text(line.stated, line.figure, english, currency)},
                    {"difference", difference_text(line.difference, line.figure, english, currency)},
                    {"off", line.difference && !line.difference->is_zero()}});
  }
  return rows;
}

// Expects a real date, because year, month and day are narrowed here without a check. Period and
// currency are taken from `options`, not from the comparison, so the caller has to give both the
// same ones.
json build_reconciliation_doc(const periods::LabelIdentity& label, const ReconciliationDocOptions& options,
                              const reports::ComparisonSummary& reconciliation) {
  const bool en = options.english;
  const std::string period = period_label(options.period, en);
  const auto count = [](std::uint32_t n) { return std::to_string(n); };
  // Once an artist is unknown, the last label changes to say that unknown artists are left out.
  // The amount beside it is the comparison's own total in either case; nothing is subtracted here.
  json summary = json::array({
      {{"label", text(kMatching, en)}, {"value", count(reconciliation.matching)}},
      {{"label", text(kExplained, en)}, {"value", count(reconciliation.explained)}},
      {{"label", text(kUnexplained, en)}, {"value", count(reconciliation.unexplained)}},
      {{"label", text(kUnknown, en)}, {"value", count(reconciliation.unknown)}},
      {{"label", text(kMissing, en)}, {"value", count(reconciliation.missing_theirs)}},
      {{"label", text(reconciliation.unknown > 0 ? kTotalGapKnown : kTotalGap, en)}, {"value", format_money(reconciliation.total_gap, options.currency, en)}},
  });
  json artists = json::array();
  for (const reports::AccountComparison& artist : reconciliation.accounts) {
    json causes = json::array();
    for (const reports::ReconcileCause& cause : artist.causes) {
      causes.push_back(reconciliation_cause_text(cause, options.currency, en));
    }
    artists.push_back({{"name", artist.name},
                       {"note", artist_note(artist, en)},
                       {"lines", build_reconciliation_rows(artist.figures, en, options.currency)},
                       {"causes", std::move(causes)}});
  }
  const int month = static_cast<int>(options.month);
  const int day = static_cast<int>(options.day);
  // The JSON library keeps object keys sorted, so the order of the members here has no effect on
  // the text. `made` is the date for reading and `made_ymd` the same date as three numbers.
  return {
      {"lang", en ? "en" : "fr"},
      {"title", text(kTitle, en) + " \u00B7 " + period},
      {"heading", text(kTitle, en)},
      {"sub", text(kSub, en)},
      {"label", {{"name", label.name}, {"lines", label.lines}}},
      {"period", period},
      {"made", text(kMadeOn, en) + " " + format_date(static_cast<std::int32_t>(options.year), month, day, en)},
      {"made_ymd", {options.year, options.month, options.day}},
      {"example", options.example ? json(text(kExample, en)) : json(nullptr)},
      {"summary_title", text(kSummary, en)},
      {"summary", std::move(summary)},
      {"artists_title", text(kArtistByArtist, en)},
      {"columns",
       {{"figure", text(kFigure, en)},
        {"ours", text(kTallyhand, en)},
        {"theirs", text(kYourStatements, en)},
        {"difference", text(kDifference, en)}}},
      {"likely_cause", text(kLikelyCause, en)},
      {"artists", std::move(artists)},
      {"footer", text(kFooter, en)},
  };
}

std::string reconciliation_file_name(const base::Period& period, bool english) {
  return text(kTitle, english) + " " + months_text(period) + ".pdf";
}

// Takes only the comparison, so its French and English reports, or two made on different days,
// share one identifier. Changing a key, a code or the way a value is written here gives the same
// comparison a new identifier.
std::string reconciliation_identifier(const reports::ComparisonSummary& reconciliation) {
  json artists = json::array();
  for (const reports::AccountComparison& artist : reconciliation.accounts) {
    json lines = json::array();
    for (const reports::FigureComparison& line : artist.figures) {
      // Unlike the printed rows, a figure is written even when both values are absent, and under
      // its code instead of a translated label.
      lines.push_back({{"figure", reports::figure_code(line.figure)},
                       {"ours", optional_text(line.rebuilt)},
                       {"theirs", optional_text(line.stated)},
                       {"difference", optional_text(line.difference)}});
    }
    json causes = json::array();
    for (const reports::ReconcileCause& cause : artist.causes) causes.push_back(cause_json(cause));
    artists.push_back({{"artist", artist.name},
                       {"account", artist.account ? json(*artist.account) : json(nullptr)},
                       {"lines", std::move(lines)},
                       {"causes", std::move(causes)},
                       {"matches", artist.matches}});
  }
  // Artists, lines and causes are arrays, so their order counts: the same artists in another order
  // give another hash. Amounts are decimal strings, which keeps floating-point rounding out of it.
  const json serialised = {
      {"period", {{"from", reconciliation.period.from.to_text()}, {"to", reconciliation.period.to.to_text()}}},
      {"currency", reconciliation.currency},
      {"artists", std::move(artists)},
      {"matching", reconciliation.matching},
      {"explained", reconciliation.explained},
      {"unexplained", reconciliation.unexplained},
      {"unknown", reconciliation.unknown},
      {"missing_theirs", reconciliation.missing_theirs},
      {"total_gap", reconciliation.total_gap.to_string()},
  };
  return base::blake3_hex(document_json_text(serialised));
}

std::expected<ReportFile, periods::PeriodsError> render_reconciliation_report(
    store::WorkspaceDb& db, Typesetter& typesetter, const ReconciliationDocOptions& options,
    const reports::ComparisonSummary& reconciliation) {
  const std::string identifier = reconciliation_identifier(reconciliation);
  auto label = periods::label_identity(db);
  if (!label) return std::unexpected(periods::PeriodsError::from_store(std::move(label.error())));
  // This check has to come before the record is built, where the raw numbers are narrowed. Its
  // result is kept because the typesetting takes it as the document's date.
  auto date = check_document_date(options.year, options.month, options.day);
  if (!date) return std::unexpected(periods::PeriodsError::document(std::move(date.error())));
  const json doc = build_reconciliation_doc(*label, options, reconciliation);
  const TypesetInputs inputs = {{"doc", document_json_text(doc)}};
  auto pdf = typeset_document(typesetter, reconciliation_template(), inputs, *date, identifier);
  if (!pdf) return std::unexpected(periods::PeriodsError::document(std::move(pdf.error())));
  return ReportFile{reconciliation_file_name(options.period, options.english), std::move(*pdf)};
}

}  // namespace tallyhand::statement
