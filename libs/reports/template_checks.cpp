/*
 * Decides whether a template can be accepted and whether a column header names personal data.
 * `check_template` lets `first_problem` stop at the first failed test and puts the template's
 * identity in front of its text. Both the comparison with `drop_columns` and the header test work
 * on words folded by `normalise_word`. The two are separate: `check_template` looks at the
 * template's own `drop_columns` and does not consult the personal word list.
 */
#include "reports/template_checks.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "reports/countries.hpp"
#include "reports/normalise.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

// Indexed by the role's numeric value, so the order must follow `ReportColumn`.
constexpr std::array<std::string_view, kReportColumnCount> kMessageNames = {
    "LineKind",     "SalePeriod", "Isrc",      "Upc",      "TrackTitle", "TrackArtist",      "ReleaseTitle",
    "ReleaseArtist", "CatalogueNo", "Label",   "Store",    "Territory",  "SalesType",        "Quantity",
    "Gross",        "Net",        "Currency",  "OriginalCurrency", "FxRate", "Fee",          "ProductLevel",
};

// Folded words that mark a header as personal data, tested in this order.
constexpr std::array<std::string_view, 22> kPersonalWords = {
    "email",     "courriel",  "buyer",    "acheteur", "customer",     "address",   "adresse",  "phone",
    "telephone", "postcode",  "postalcode", "zipcode", "codepostal",  "firstname", "lastname", "fullname",
    "prenom",    "nomdefamille", "shipto", "shipping", "livraison",   "username",
};

// Folded words that take a header out of personal data again (‹Buyer country›).
constexpr std::array<std::string_view, 6> kExemptWords = {"country",  "pays",     "territor",
                                                          "region",   "currency", "devise"};

// Matches inside longer words too, so the words must already be in folded form, as the text is.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// A key with an empty list counts as having no names, which is stricter than the `contains` tests
// for the sale period and the currency.
bool has_header_names(const Template& tmpl, ReportColumn role) {
  const auto names = tmpl.columns.find(role);
  return names != tmpl.columns.end() && !names->second.empty();
}

// The first problem of `tmpl`, without the identity prefix; empty when there is none.
std::string first_problem(const Template& tmpl) {
  // Trimming serves the test alone; the message prefix later shows the id untrimmed.
  if (trim_white_space(tmpl.id).empty() || trim_white_space(tmpl.distributor).empty()) {
    return "id and distributor are needed";
  }
  // Coming before the loop over `required`, this also ensures that the loop demands a header name
  // for `net`.
  if (std::find(tmpl.required.begin(), tmpl.required.end(), ReportColumn::net) == tmpl.required.end()) {
    return "`net` must be a required column";
  }
  for (const ReportColumn role : tmpl.required) {
    if (!has_header_names(tmpl, role)) {
      return fmt::format("required column {} has no header name", message_name_of(role));
    }
  }
  // The key alone is enough here, even with an empty list. If the role is also in `required`, the
  // loop above has already asked for a name.
  if (tmpl.sale_period.from == Source::From::column && !tmpl.columns.contains(ReportColumn::sale_period)) {
    return "the sale period comes from a column, but none is named";
  }
  if (tmpl.currency.from == Source::From::column && !tmpl.columns.contains(ReportColumn::currency)) {
    return "the currency comes from a column, but none is named";
  }
  if (tmpl.fixed_territory && !is_country_code(*tmpl.fixed_territory)) {
    return "the fixed territory is not a country code";
  }
  if (tmpl.drop_columns.empty()) return {};
  std::vector<std::string> dropped;
  dropped.reserve(tmpl.drop_columns.size());
  // The dropped words are folded once, before the loops, instead of again for each header name.
  for (const std::string& entry : tmpl.drop_columns) dropped.push_back(normalise_word(entry));
  for (const auto& [role, names] : tmpl.columns) {  // the map runs in role order
    for (const std::string& name : names) {
      if (std::find(dropped.begin(), dropped.end(), normalise_word(name)) != dropped.end()) {
        return fmt::format("{} is mapped to a column that holds personal data", message_name_of(role));
      }
    }
  }
  return {};
}

}  // namespace

std::string_view message_name_of(ReportColumn role) { return kMessageNames[static_cast<std::size_t>(role)]; }

std::expected<void, TemplateError> check_template(const Template& tmpl) {
  // An empty text stands for acceptance, so a new test in `first_problem` must return a non-empty
  // message.
  std::string problem = first_problem(tmpl);
  if (problem.empty()) return {};
  return std::unexpected(TemplateError(fmt::format("{}@v{}: {}", tmpl.id, tmpl.version, problem)));
}

bool is_personal_data_header(std::string_view header) {
  const std::string folded = normalise_word(header);
  // An exempt word wins wherever it stands: a folded header holding both "buyer" and "country"
  // gives false.
  return contains_any(folded, kPersonalWords) && !contains_any(folded, kExemptWords);
}

}  // namespace tallyhand::reports
