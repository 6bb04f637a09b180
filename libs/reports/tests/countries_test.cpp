/*
 * Checks how the country cell of a report row becomes a country and a home or export territory.
 * The lower layers come first: the ISO table with its code lookups, then the lookup by name.
 * row_territory is then tested on whole cells, each read against a home country, so the same cell
 * can be home for one reader and export for another.
 */
#include "reports/countries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

namespace tallyhand::reports {
namespace {

using terms::Territory;

TEST(IsoCountries, HoldsThe249AssignedCodesSorted) {
  const auto countries = iso_3166_countries();
  ASSERT_EQ(countries.size(), 249u);
  EXPECT_TRUE(std::is_sorted(countries.begin(), countries.end(),
                             [](const IsoCountry& a, const IsoCountry& b) { return a.alpha2 < b.alpha2; }));
  // The round trip from alpha-3 back to alpha-2 also fails if two entries with different alpha-2
  // codes share an alpha-3 code.
  for (const IsoCountry& country : countries) {
    EXPECT_EQ(country.alpha2.size(), 2u);
    EXPECT_EQ(country.alpha3.size(), 3u);
    EXPECT_EQ(country_of_alpha3(country.alpha3), country.alpha2);
  }
  EXPECT_TRUE(is_country_code("FR"));
  // XK is not an ISO-assigned code but is accepted, as is its longer form XKX below.
  EXPECT_TRUE(is_country_code("XK"));
  // This check is strict about UK and about lower case; row_territory is the lenient one and reads
  // "uk" as GB and "fr" as FR.
  EXPECT_FALSE(is_country_code("UK"));
  EXPECT_FALSE(is_country_code("ZZ"));
  EXPECT_FALSE(is_country_code("fr"));
  EXPECT_EQ(country_of_alpha3("XKX"), "XK");
  EXPECT_EQ(country_of_alpha3("DEU"), "DE");
  EXPECT_EQ(country_of_alpha3("ZZZ"), std::nullopt);
}

// Case, accents and the style of apostrophe do not matter, and names in several languages are
// known. A part of a country gives the whole: Pays de Galles is GB.
TEST(CountryOfName, ComparesFoldedNames) {
  EXPECT_EQ(country_of_name("Deutschland"), "DE");
  EXPECT_EQ(country_of_name("ÉTATS-UNIS D'AMÉRIQUE"), "US");
  EXPECT_EQ(country_of_name("Korea, Republic of"), "KR");
  EXPECT_EQ(country_of_name("Côte d’Ivoire"), "CI");
  EXPECT_EQ(country_of_name("España"), "ES");
  EXPECT_EQ(country_of_name("Pays de Galles"), "GB");
  EXPECT_EQ(country_of_name("Atlantis"), std::nullopt);
  EXPECT_EQ(country_of_name(""), std::nullopt);
}

// What a reading should hold besides the raw cell, which the loop compares with the input itself.
struct Expected {
  std::optional<std::string> country;
  Territory territory;
  // Not the same as an empty country: "Atlantis" has no country either, but this stays false for
  // it.
  bool without_country;
};

// Three outcomes: a known country is home or export by comparison with the home country; a word
// for no place, or a code like ZZ, is a home sale without country; other text is an export sale
// without country. Length matters: ZZZ falls in the second group, the four letters of DEUX in the
// third.
TEST(RowTerritory, ReadsCodesNamesAndWordsForNoPlace) {
  const Territory home = Territory::home, exp = Territory::export_;
  const std::tuple<std::string, std::string, Expected> cases[] = {
      {"France", "FR", {"FR", home, false}},
      {"Deutschland", "FR", {"DE", exp, false}},
      {"DEU", "FR", {"DE", exp, false}},
      {"deu", "FR", {"DE", exp, false}},
      {"uk", "FR", {"GB", exp, false}},
      {"GB", "GB", {"GB", home, false}},
      {"fr", "FR", {"FR", home, false}},
      {"XKX", "FR", {"XK", exp, false}},
      {"xk", "FR", {"XK", exp, false}},
      {"U.S.A.", "FR", {"US", exp, false}},  // through the names: not letters only
      {"Etats-Unis", "FR", {"US", exp, false}},
      {"Belgique", "BE", {"BE", home, false}},
      {"France", "BE", {"FR", exp, false}},
      // No country: a home sale that counts toward the lines without a country.
      {"Worldwide", "FR", {std::nullopt, home, true}},
      {"Reste du monde", "FR", {std::nullopt, home, true}},
      {"Rest of Europe", "FR", {std::nullopt, home, true}},
      {"WW", "FR", {std::nullopt, home, true}},  // a world word before it is a code
      {"EU", "FR", {std::nullopt, home, true}},
      {"N/A", "FR", {std::nullopt, home, true}},
      {"#N/A", "FR", {std::nullopt, home, true}},
      {"n.a.", "FR", {std::nullopt, home, true}},
      {"?", "FR", {std::nullopt, home, true}},
      {"ZZ", "FR", {std::nullopt, home, true}},
      {"ZZZ", "FR", {std::nullopt, home, true}},
      {"", "FR", {std::nullopt, home, true}},
      // Unrecognised: an export sale without a country that does not count.
      {"Atlantis", "FR", {std::nullopt, exp, false}},
      {"Fr4nce", "FR", {std::nullopt, exp, false}},
      {"DEUX", "FR", {std::nullopt, exp, false}},
  };
  for (const auto& [cell, home_country, expected] : cases) {
    const TerritoryReading reading = row_territory(cell, home_country);
    // The raw text is kept exactly as given, even where the reading ignores case or dots.
    EXPECT_EQ(reading.territory_raw, cell) << cell;
    EXPECT_EQ(reading.country, expected.country) << cell;
    EXPECT_EQ(reading.territory, expected.territory) << cell;
    EXPECT_EQ(reading.without_country, expected.without_country) << cell;
  }
}

// A missing cell reads like an empty one except for the raw text, which is nullopt here and ""
// there.
TEST(RowTerritory, WithoutACellIsAHomeSaleWithoutCountry) {
  const TerritoryReading reading = row_territory(std::nullopt, "FR");
  EXPECT_EQ(reading.territory_raw, std::nullopt);
  EXPECT_EQ(reading.country, std::nullopt);
  EXPECT_EQ(reading.territory, Territory::home);
  EXPECT_TRUE(reading.without_country);
}

}  // namespace
}  // namespace tallyhand::reports
