// Countries and territories of report lines.
//
// Distributors name the place of a sale by ISO codes of two or three letters, by country names
// in English, French or the country's own language, or by words for the whole world, a region
// or no place at all. `row_territory` reads one territory cell into the country (an ISO 3166-1
// alpha-2 code) and the territory of a report line: `home` for a sale in the label's home
// country, `export` for any other. A sale whose place is not stated, or is stated as the world
// or a region, counts as a home sale and as a line without a country.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "terms/sale.hpp"

namespace tallyhand::reports {

// One officially assigned ISO 3166-1 country.
struct IsoCountry {
  std::string_view alpha2;
  std::string_view alpha3;
};

// The 249 officially assigned ISO 3166-1 countries, sorted by alpha-2 code.
std::span<const IsoCountry> iso_3166_countries();

// True for an officially assigned alpha-2 code and for "XK" (Kosovo); upper case only.
bool is_country_code(std::string_view alpha2);

// The alpha-2 code of an officially assigned alpha-3 code, "XK" for "XKX"; upper case only.
std::optional<std::string_view> country_of_alpha3(std::string_view alpha3);

// The country of a country name (‹Deutschland›, ‹Etats-Unis›, ‹U.S.A.›), compared after
// `normalise_word`; nothing for a name that is not in the program's list of names.
std::optional<std::string_view> country_of_name(std::string_view name);

// What a territory cell says about a report line.
struct TerritoryReading {
  std::optional<std::string> territory_raw;  // the cell as given
  std::optional<std::string> country;        // an ISO 3166-1 alpha-2 code, or "XK"
  terms::Territory territory = terms::Territory::home;
  // The line counts as a line without a country: no cell, a word for the world or for no
  // place, a placeholder such as ‹N/A›, or a code of two or three letters that is no country.
  bool without_country = false;

  bool operator==(const TerritoryReading&) const = default;
};

// Reads the trimmed territory cell `cell` (none without a column, a cell or with an empty
// cell) against `home_country`, a two-letter code. The first rule that applies:
//   1. the folded cell is empty or a word for the world or no place ("ww", ‹Reste du monde›,
//      ‹Worldwide›, ...): no country;
//   2. the lower-cased cell is a placeholder ("--", "n/a", "n/d", "n.a.", "#n/a", "-", "?"):
//      no country;
//   3. two ASCII letters: upper-cased, "UK" read as "GB", the country when it is a code (or
//      "XK"), else no country;
//   4. three ASCII letters: upper-cased, the country of an alpha-3 code ("XKX" gives "XK"),
//      else no country;
//   5. a country name; any other text is unrecognised.
// With a country, the territory is `home` when it equals `home_country` and `export`
// otherwise; with no country it is `home` and the line counts as without a country; an
// unrecognised text gives `export` and does not count. Never fails.
TerritoryReading row_territory(std::optional<std::string_view> cell, std::string_view home_country);

}  // namespace tallyhand::reports
