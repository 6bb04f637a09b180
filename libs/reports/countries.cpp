/*
 * Turns the text of a territory cell into a country code and a home or export territory. A cell is
 * first tried as a word for no place, then as a placeholder, then as a two- or three-letter code,
 * and last as a country name; the first kind that fits decides. Codes are looked up in the ISO
 * list and names in a folded copy of the table below, both by binary search, so each lookup
 * depends on its list being sorted by the key it compares. The sorted copies are function-local
 * statics that nothing changes once they are built.
 */
#include "reports/countries.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "reports/normalise.hpp"

namespace tallyhand::reports {
namespace {

// Words for the world, a region or no place, already folded.
constexpr std::array<std::string_view, 22> kNoPlaceWords = {
    "ww",        "eu",          "row",          "none",         "world",        "monde",
    "other",     "autre",       "global",       "europe",       "others",       "autres",
    "unknown",   "inconnu",     "inconnue",     "worldwide",    "restofworld",  "unspecified",
    "restofeurope", "restedumonde", "international", "restedeleurope",
};

// Texts that stand for no value, in lower case.
constexpr std::array<std::string_view, 7> kPlaceholders = {"--", "n/a", "n/d", "n.a.", "#n/a", "-", "?"};

// Country names by code, as written; each is folded before it is compared.
constexpr std::pair<std::string_view, std::string_view> kCountryNames[] = {
    {"FR", "france"},
    {"US", "united states ; united states of america ; us ; u.s. ; u.s.a. ; etats unis ; etats-unis ; "
           "etats-unis d'amerique"},
    {"GB", "uk ; u.k. ; united kingdom ; great britain ; britain ; royaume uni ; royaume-uni ; "
           "grande-bretagne ; england ; angleterre ; scotland ; ecosse ; wales ; pays de galles ; "
           "northern ireland ; irlande du nord"},
    {"CA", "canada"},
    {"BE", "belgium ; belgique ; belgie ; belgien"},
    {"CH", "switzerland ; suisse ; schweiz ; svizzera"},
    {"DE", "germany ; allemagne ; deutschland"},
    {"NL", "netherlands ; the netherlands ; pays-bas ; nederland ; holland"},
    {"ES", "spain ; espagne ; españa"},
    {"IT", "italy ; italie ; italia"},
    {"PT", "portugal"},
    {"IE", "ireland ; irlande ; éire"},
    {"SE", "sweden ; suède ; sverige"},
    {"NO", "norway ; norvège ; norge"},
    {"DK", "denmark ; danemark ; danmark"},
    {"FI", "finland ; finlande ; suomi"},
    {"AT", "austria ; autriche ; österreich"},
    {"PL", "poland ; pologne ; polska"},
    {"AU", "australia ; australie"},
    {"NZ", "new zealand ; nouvelle-zélande"},
    {"JP", "japan ; japon"},
    {"KR", "south korea ; korea, republic of ; republic of korea ; corée du sud"},
    {"BR", "brazil ; brésil ; brasil"},
    {"MX", "mexico ; mexique ; méxico"},
    {"AR", "argentina ; argentine"},
    {"ZA", "south africa ; afrique du sud"},
    {"NG", "nigeria"},
    {"MA", "morocco ; maroc"},
    {"SN", "senegal ; sénégal"},
    {"CI", "ivory coast ; côte d'ivoire ; cote d'ivoire"},
    {"LU", "luxembourg"},
};

// The folded names with their codes, sorted by folded name; built once.
const std::vector<std::pair<std::string, std::string_view>>& folded_names() {
  // The static's initialiser runs on the first call, and C++ makes concurrent first callers wait
  // for it. The codes are views of string literals, so they can be returned to callers without a
  // copy.
  static const auto names = [] {
    std::vector<std::pair<std::string, std::string_view>> folded;
    for (const auto& [code, list] : kCountryNames) {
      std::size_t start = 0;
      // Without a further semicolon `find` gives npos, which `min` clamps to the list's size;
      // `start` then passes the size and ends the loop. For "canada" (6 characters) `end` is 6,
      // the whole name is taken and `start` becomes 7.
      while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        folded.emplace_back(normalise_word(list.substr(start, end - start)), code);
        start = end + 1;
      }
    }
    // Pairs sort by name first, as the lookup needs. Spellings that fold to the same name end up
    // side by side, and the lookup takes the first of them.
    std::sort(folded.begin(), folded.end());
    return folded;
  }();
  return names;
}

// The officially assigned countries sorted by alpha-3 code; built once.
const std::vector<IsoCountry>& by_alpha3() {
  static const auto sorted = [] {
    const auto countries = iso_3166_countries();
    std::vector<IsoCountry> list(countries.begin(), countries.end());
    // The ISO list comes in alpha-2 order, so a search by alpha-3 needs this reordered copy.
    std::sort(list.begin(), list.end(), [](const IsoCountry& a, const IsoCountry& b) { return a.alpha3 < b.alpha3; });
    return list;
  }();
  return sorted;
}

// Plain range tests do not depend on the locale and reject the bytes of UTF-8 letters such as é.
// Empty text passes, so callers check the length first.
bool is_ascii_letters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

// The placeholders hold only ASCII, and no character outside ASCII lower-cases to one of their
// characters, so an ASCII lower-casing decides the comparison exactly.
bool is_placeholder(std::string_view cell) {
  // The longest placeholders, "n.a." and "#n/a", have four bytes, so a longer cell cannot match
  // and is not copied.
  if (cell.size() > 4) return false;
  std::string lower(cell);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return std::find(kPlaceholders.begin(), kPlaceholders.end(), lower) != kPlaceholders.end();
}

// The country of a name already folded by `normalise_word`.
std::optional<std::string_view> country_of_folded_name(const std::string& folded) {
  const auto& names = folded_names();
  const auto it = std::lower_bound(names.begin(), names.end(), folded,
                                   [](const auto& entry, const std::string& key) { return entry.first < key; });
  // `lower_bound` gives the first name not less than the key, which may be a different name or the
  // end, so equality is checked here.
  if (it == names.end() || it->first != folded) return std::nullopt;
  return it->second;
}

}  // namespace

bool is_country_code(std::string_view alpha2) {
  if (alpha2 == "XK") return true;
  const auto countries = iso_3166_countries();
  // The comparison looks at alpha-2 only, so the probe can leave its alpha-3 empty.
  return std::binary_search(countries.begin(), countries.end(), IsoCountry{alpha2, {}},
                            [](const IsoCountry& a, const IsoCountry& b) { return a.alpha2 < b.alpha2; });
}

std::optional<std::string_view> country_of_alpha3(std::string_view alpha3) {
  if (alpha3 == "XKX") return "XK";
  const auto& sorted = by_alpha3();
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), alpha3,
                                   [](const IsoCountry& a, std::string_view code) { return a.alpha3 < code; });
  if (it == sorted.end() || it->alpha3 != alpha3) return std::nullopt;
  return it->alpha2;
}

std::optional<std::string_view> country_of_name(std::string_view name) {
  return country_of_folded_name(normalise_word(name));
}

TerritoryReading row_territory(std::optional<std::string_view> cell, std::string_view home_country) {
  TerritoryReading reading;
  if (!cell) {
    reading.without_country = true;
    return reading;
  }
  // Set before any of the rules, so that every later return keeps the cell's text, even when no
  // country is found.
  reading.territory_raw = std::string(*cell);
  const auto no_country = [&] {
    reading.territory = terms::Territory::home;
    reading.without_country = true;
    return reading;
  };
  const std::string word = normalise_word(*cell);
  if (word.empty() || std::find(kNoPlaceWords.begin(), kNoPlaceWords.end(), word) != kNoPlaceWords.end()) {
    return no_country();
  }
  // Tested on the cell itself, not on the folded word, because punctuation matters: "N/A" is a
  // placeholder, while "NA" goes on to the code rule and gives Namibia.
  if (is_placeholder(*cell)) return no_country();

  std::optional<std::string> country;
  if (cell->size() == 2 && is_ascii_letters(*cell)) {
    std::string code = ascii_upper(*cell);
    if (code == "UK") code = "GB";
    // A two-letter cell that is no code ends here and is never tried as a name; the same holds for
    // three letters below. "uk" has already become "GB", while "U.K." has four bytes and is left
    // to the name lookup.
    if (!is_country_code(code)) return no_country();
    country = std::move(code);
  } else if (cell->size() == 3 && is_ascii_letters(*cell)) {
    const auto code = country_of_alpha3(ascii_upper(*cell));
    if (!code) return no_country();
    country = std::string(*code);
  } else if (const auto code = country_of_folded_name(word)) {
    country = std::string(*code);
  } else {
    // `without_country` stays false and `country` stays empty, which tells unrecognised text apart
    // from both a known country and a stated lack of one.
    reading.territory = terms::Territory::export_;
    return reading;
  }
  // The comparison is exact, so `home_country` must be upper case and use "GB" rather than "UK".
  // It has to come before the next line, which moves `country` away.
  reading.territory = *country == home_country ? terms::Territory::home : terms::Territory::export_;
  reading.country = std::move(country);
  return reading;
}

}  // namespace tallyhand::reports
