#include "reports/mapping_suggestion.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <tuple>

#include "reports/mapping_template.hpp"
#include "reports/months.hpp"
#include "reports/normalise.hpp"
#include "reports/countries.hpp"
#include "reports/recognise.hpp"
#include "reports/template_checks.hpp"
#include "reports/totals.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

using Words = std::initializer_list<std::string_view>;

// One entry of the header word table: a role and its five word lists, all in folded form.
struct RoleWords {
  ReportColumn role;
  Words exact;
  Words prefix;
  Words contains;
  Words exclusion;
  Words weakening;
};

// In table order: the order breaks ties between equal scores.
const std::array<RoleWords, 16>& role_words() {
  static const std::array<RoleWords, 16> table = {{
      {ReportColumn::isrc,
       {"isrc", "isrccode", "codeisrc", "assetisrc", "trackisrc", "optionalisrc", "isrcnumber"},
       {},
       {"isrc"},
       {},
       {}},
      {ReportColumn::net,
       {"net",        "netrevenue",  "netamount", "netearnings", "netroyalty", "netroyalties", "netincome",
        "netpayable", "netreceipts", "revenunet", "revenusnets", "montantnet", "netapayer", "reportedroyalty",
        "earningsusd", "totalearned", "labelsharenetreceipts", "royaltyus", "clientshare", "labelshare",
        "yourshare", "votrepart", "partlabel", "earnings", "royalty", "royalties", "payable", "amountdue",
        "montantdu", "subtotal", "total", "revenue", "revenus", "revenu", "income", "amount", "montant",
        "extendedpartnershare", "rev"},
       {"net"},
       {"netrevenue", "netamount", "netearnings", "netroyalt", "netincome", "netpayable", "netreceipts",
        "revenunet", "montantnet", "netapayer", "earnings", "royalt", "revenue", "revenu", "income", "amount",
        "montant", "royalit"},
       {"gross", "brut", "fee", "frais", "commission", "rate", "taux", "currency", "devise", "tax", "tva", "vat",
        "withh", "retenue", "price", "prix", "before", "avant", "original", "wholesale", "exchange", "netsales",
        "reserve", "date", "month", "period"},
       {}},
      {ReportColumn::sale_period,
       {"salesmonth", "salemonth", "salestartdate", "salesperiod", "saleperiod", "salesdate", "saledate",
        "activityperiod", "royaltydate", "moisdevente", "periodedevente", "usagemonth", "usageperiod", "month",
        "mois", "period", "periode", "date", "reportingmonth", "reportingperiod", "reportingdate", "reportdate",
        "posteddate", "statementperiod", "transactiondate", "startdate"},
       {},
       {"salesmonth", "salemonth", "salestartdate", "salesperiod", "saleperiod", "salesdate", "saledate",
        "activityperiod", "moisdevente", "periodedevente", "usageperiod", "month", "mois", "period", "periode"},
       {"payment", "paiement", "paid", "release", "sortie"},
       {"report", "posted", "statement", "transaction", "import"}},
      {ReportColumn::currency,
       {"currency", "devise", "clientpaymentcurrency", "currencycode", "monnaie", "ccy", "cur", "curr",
        "paymentcurrency", "reportingcurrency", "preferredcurrency", "devisedepaiement", "codedevise",
        "netcurrency", "revenuecurrency", "earningscurrency", "netsalescurrency", "partnersharecurrency"},
       {},
       {"currency", "devise", "monnaie"},
       {"original", "local", "rate", "taux", "exchange", "customer"},
       {}},
      {ReportColumn::territory,
       {"country", "territory", "countryregion", "countryofsale", "deliverycountry", "pays", "territoire",
        "countrycode", "salecountry", "salescountry", "territorycode", "paysdevente", "codepays", "countryname",
        "listenercountry", "customercountry", "region", "market"},
       {},
       {"countryofsale", "country", "territory", "territoire", "pays"},
       {"currency", "devise"},
       {}},
      {ReportColumn::store,
       {"platform", "dsp", "salestorename", "store", "storename", "partnername", "digitalserviceprovider",
        "service", "retailer", "plateforme", "boutique", "magasin", "shop", "partner", "partenaire", "outlet",
        "servicename", "dspname", "platformname", "retailername", "revendeur", "provider", "vendor"},
       {},
       {"storename", "store", "platform", "plateforme", "retailer", "serviceprovider", "dsp", "boutique",
        "magasin", "revendeur"},
       {"type", "country", "pays", "territor", "storeid", "dspid", "partnerid"},
       {}},
      {ReportColumn::sales_type,
       {"saletype", "salestype", "typedevente", "transactiontype", "transtype", "contenttype", "delivery",
        "earningtype", "earningstype", "saleusertype", "usagetype", "usage", "type", "salekind", "offertype",
        "typedoffre", "streamtype", "typedetransaction", "typedusage", "typedutilisation", "deliverytype",
        "saleschannel", "configuration", "format"},
       {},
       {"saletype", "salestype", "typedevente", "transactiontype", "typedetransaction", "usagetype", "typedusage",
        "typedutilisation", "offertype", "typedoffre", "streamtype", "earningtype", "usage"},
       {"release", "sortie", "album", "currency", "devise", "description", "subscription"},
       {}},
      {ReportColumn::quantity,
       {"quantity", "assetquantity", "unitssold", "quantite", "units", "unites", "streams", "qty", "count",
        "trackcount", "plays", "ecoutes", "downloads", "telechargements", "volume", "salesquantity", "totalunits",
        "quantitevendue", "nombre", "nombredecoutes", "streamcount", "nbecoutes", "unitcount"},
       {},
       {"quantity", "quantite", "units", "unites", "streams", "ecoutes", "qty", "plays"},
       {"price", "prix", "rate", "taux", "amount", "montant", "revenue"},
       {}},
      {ReportColumn::upc,
       {"upc", "productupc", "optionalupc", "orchardupc", "upccode", "barcode", "ean", "upcean", "eanupc",
        "codebarre", "codebarres", "releaseupc", "albumupc", "codeupc", "gtin"},
       {},
       {"upc", "barcode", "codebarre"},
       {},
       {}},
      {ReportColumn::release_title,
       {"releasetitle", "producttitle", "releasename", "albumtitle", "albumname", "album", "release",
        "productname", "titredelalbum", "nomdelalbum", "sortie", "titredelasortie"},
       {},
       {"releasetitle", "albumtitle", "albumname", "releasename", "producttitle", "productname", "album"},
       {"artist", "artiste", "upc", "ean", "code", "albumid", "releaseid", "productid", "date", "type", "number",
        "numero", "version"},
       {}},
      {ReportColumn::track_title,
       {"tracktitle", "assettitle", "title", "songtitle", "trackname", "track", "songname", "song", "titre",
        "titredumorceau", "morceau", "nomdutitre", "recordingtitle"},
       {},
       {"tracktitle", "trackname", "songtitle", "songname", "recordingtitle", "assettitle", "titre", "title"},
       {"album", "release", "sortie", "product", "produit", "artist", "artiste", "isrc", "upc", "trackid",
        "trackcode", "tracknumber", "tracknr", "trackcount", "numero", "youtube", "video"},
       {}},
      {ReportColumn::track_artist,
       {"trackartist", "assetartist", "artistname", "artist", "artiste", "nomdelartiste", "trackartists",
        "artists", "artistes", "mainartist", "performer", "interprete", "artisteprincipal"},
       {},
       {"trackartist", "assetartist", "artistname", "artist", "artiste", "interprete"},
       {"album", "release", "sortie", "product", "produit", "featur", "share", "part", "youtube"},
       {}},
      {ReportColumn::label,
       {"label", "labelname", "productlabel", "imprintlabel", "nomdulabel", "recordlabel"},
       {},
       {"labelname", "recordlabel"},
       {"share", "rate"},
       {}},
      {ReportColumn::product_level,
       {"productlevel", "producttype", "assettype", "assetorproduct", "productorasset", "assetproduct",
        "productasset", "typedeproduit", "niveauduproduit", "level"},
       {},
       {"productlevel", "producttype", "assettype", "typedeproduit"},
       {},
       {}},
      {ReportColumn::catalogue_no,
       {"catalognumber", "cataloguenumber", "catalogno", "catalogueno", "catno", "catalog", "catalogue",
        "releasecatalognb", "releasecataloguenumber", "productcatalognumber", "referencecatalogue",
        "numerodecatalogue", "refcatalogue", "catalognr", "catalogid"},
       {},
       {"catalognumber", "cataloguenumber", "catalognb", "catalogno", "catalogueno", "catno"},
       {},
       {}},
      {ReportColumn::release_artist,
       {"releaseartist", "releaseartists", "albumartist", "albumartists", "productartist", "artistedelalbum",
        "artistedelasortie"},
       {},
       {"releaseartist", "albumartist"},
       {},
       {}},
  }};
  return table;
}

constexpr std::array<std::string_view, 9> kLineTypeHeaders = {
    "linetype",       "entrytype",    "transtype",       "saleorvoid",        "recordtype",
    "typedeligne",    "saleorreturn", "transactiontype", "typedetransaction",
};

constexpr std::array<std::string_view, 10> kRefundWords = {
    "void", "refund", "return", "rembours", "retour", "chargeback", "annul", "cancel", "storno", "creditnote",
};
constexpr std::array<std::string_view, 4> kRefundExceptions = {"reversal", "reversed", "annulation", "cancellation"};

constexpr std::array<std::string_view, 42> kDecimalCommaCountries = {
    "FR", "BE", "DE", "AT", "ES", "IT", "PT", "NL", "LU", "DK", "SE", "NO", "FI", "PL",
    "CZ", "SK", "HU", "RO", "BG", "GR", "HR", "SI", "LT", "LV", "EE", "TR", "RU", "UA",
    "BR", "AR", "CL", "CO", "PE", "UY", "VE", "ID", "VN", "MA", "SN", "CI", "DZ", "TN",
};

// The sale-period cells tried, and the distinct values of a line-type candidate looked at.
constexpr std::size_t kDateSamples = 500;
constexpr std::size_t kLineTypeValues = 40;

bool contains_any(std::string_view text, Words words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// The score of the first list that matches, the lowest place in it counting; none otherwise.
std::optional<int> score_of(std::string_view folded, const RoleWords& entry) {
  const auto first = [](Words words, auto&& matches) -> std::optional<int> {
    int place = 0;
    for (std::string_view word : words) {
      if (matches(word)) return place;
      ++place;
    }
    return std::nullopt;
  };
  if (auto p = first(entry.exact, [&](std::string_view w) { return folded == w; })) return 3000 - *p;
  if (auto p = first(entry.prefix, [&](std::string_view w) { return folded.starts_with(w); })) return 2000 - *p;
  if (auto p = first(entry.contains, [&](std::string_view w) { return folded.find(w) != std::string_view::npos; })) {
    return 1000 - *p;
  }
  return std::nullopt;
}

std::size_t expected_groups(DateFormat format) {
  switch (format) {
    case DateFormat::year_month: return 2;
    case DateFormat::year_month_compact: return 1;
    case DateFormat::month_year: return 2;
    case DateFormat::year_month_day:
    case DateFormat::day_month_year:
    case DateFormat::month_day_year:
    case DateFormat::day_month_short_year:
    case DateFormat::month_day_short_year: return 3;
    case DateFormat::month_name_year:
    case DateFormat::year_month_name: return 0;  // judged by their names, not their digits
  }
  return 0;
}

// Whether a sample is written the way `format` writes months: the first six formats also by the
// number of its digit groups; the later ones check their own parts as they read.
bool fits(const std::string& sample, DateFormat format) {
  const bool later = static_cast<std::size_t>(format) >= 6;
  if (!later && digit_groups(sample).size() != expected_groups(format)) return false;
  return parse_sale_month(sample, format).has_value();
}

bool reads_as_one(std::string_view group) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), value);
  return error == std::errc() && end == group.data() + group.size() && value == 1;
}

bool is_blank_row(TableRow row) {
  return std::all_of(row.begin(), row.end(), [](std::string_view cell) { return trim_white_space(cell).empty(); });
}

std::vector<std::string> sale_period_samples(const TableRows& rows, std::size_t header_row, std::size_t column) {
  std::vector<std::string> samples;
  for (std::size_t r = header_row + 1; r < rows.size() && samples.size() < kDateSamples; ++r) {
    const TableRow row = rows[r];
    if (column >= row.size() || is_blank_row(row)) continue;
    const std::string_view cell = trim_white_space(row[column]);
    if (!cell.empty()) samples.emplace_back(cell);
  }
  return samples;
}

std::vector<DateFormat> formats_to_try(const std::vector<std::string>& samples, std::string_view country) {
  std::vector<DateFormat> order = {DateFormat::year_month, DateFormat::year_month_compact, DateFormat::year_month_day,
                                   DateFormat::month_year};
  const bool day_first_ones = day_is_always_one(samples, DateFormat::day_month_year);
  const bool month_first_ones = day_is_always_one(samples, DateFormat::month_day_year);
  bool month_day_first = false;
  if (lower_case_text(trim_white_space(country)) == "us") {
    month_day_first = !(day_first_ones && !month_first_ones);
  } else {
    month_day_first = month_first_ones && !day_first_ones;
  }
  if (month_day_first) {
    order.insert(order.end(), {DateFormat::month_day_year, DateFormat::day_month_year,
                               DateFormat::month_day_short_year, DateFormat::day_month_short_year});
  } else {
    order.insert(order.end(), {DateFormat::day_month_year, DateFormat::month_day_year,
                               DateFormat::day_month_short_year, DateFormat::month_day_short_year});
  }
  order.insert(order.end(), {DateFormat::month_name_year, DateFormat::year_month_name});
  return order;
}

std::optional<DateFormat> best_date_format(const std::vector<std::string>& samples, std::string_view country) {
  std::optional<DateFormat> best;
  std::size_t best_count = 0;
  for (DateFormat format : formats_to_try(samples, country)) {
    const auto count = static_cast<std::size_t>(
        std::ranges::count_if(samples, [&](const std::string& sample) { return fits(sample, format); }));
    if (count > best_count) {
      best = format;
      best_count = count;
    }
  }
  return best;
}

bool is_decimal_comma_country(std::string_view country) {
  const std::string upper = upper_case_text(trim_white_space(country));
  return std::ranges::find(kDecimalCommaCountries, upper) != kDecimalCommaCountries.end();
}

// The cell without what may stand around a number written by hand or by a spreadsheet: blanks
// (no-break ones too), apostrophes between groups, and the euro, dollar and pound signs.
std::string bare_number(std::string_view cell) {
  static constexpr std::string_view kDropped[] = {"\u00a0", "\u202f", "\u2009", "\u20ac", "\u00a3", "$", " ", "'", "\t"};
  std::string text(cell);
  for (std::string_view dropped : kDropped) {
    for (std::size_t at = text.find(dropped); at != std::string::npos; at = text.find(dropped, at)) {
      text.erase(at, dropped.size());
    }
  }
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.erase(0, 1);
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
  if (!text.empty() && text.back() == '-') text.pop_back();
  return text;
}

constexpr std::size_t kMarkRows = 500;

struct Candidate {
  int score;
  std::size_t entry;
  std::size_t column;
};

// The header cells folded; a personal-data header as the empty text, which takes no role.
std::vector<std::string> folded_headers(TableRow header) {
  std::vector<std::string> folded;
  folded.reserve(header.size());
  for (std::string_view cell : header) {
    folded.push_back(is_personal_data_header(cell) ? std::string() : normalise_word(cell));
  }
  return folded;
}

// The score of a folded header for one entry of the word table, weakening applied.
std::optional<int> entry_score(const std::string& folded, const RoleWords& entry) {
  if (folded.empty() || contains_any(folded, entry.exclusion)) return std::nullopt;
  std::optional<int> score = score_of(folded, entry);
  if (score && contains_any(folded, entry.weakening)) *score /= 100;
  return score;
}

// Words of a header that names what the label is paid, after every fee and deduction, rather
// than revenue before them (folded).
const Words kPaidWords = {"nettotal", "netpayable", "payable", "netapayer", "amountdue", "montantdu",
                              "royalt", "royalit", "earning", "yourshare", "labelshare", "clientshare",
                              "votrepart", "partlabel", "totalearned", "netreceipts"};
// Words of a header of the distributor's fee (folded).
const Words kFeeWords = {"fee", "commission", "frais"};

// What the number cells of a column hold.
enum class Numbers : std::uint8_t { none, whole, money };

// Whether the cells below the header hold numbers with a fraction (money), numbers that are all
// whole (counts), or no numbers; up to kMarkRows rows that are not blank.
Numbers numbers_of(const TableRows& rows, std::size_t header_row, std::size_t column) {
  bool whole = false;
  std::size_t seen = 0;
  for (std::size_t r = header_row + 1; r < rows.size() && seen < kMarkRows; ++r) {
    const TableRow row = rows[r];
    if (is_blank_row(row)) continue;
    ++seen;
    if (column >= row.size()) continue;
    const std::string text = bare_number(trim_white_space(row[column]));
    if (text.empty() || text.find_first_not_of("0123456789.,") != std::string::npos) continue;
    if (text.find_first_of("0123456789") == std::string::npos) continue;
    if (text.find_first_of(".,") == std::string::npos) {
      whole = true;
      continue;
    }
    // A separator followed by three digits may group thousands: "1,234" is no sure fraction.
    const std::size_t mark = text.find_last_of(".,");
    if (text.size() - mark - 1 != 3 || std::ranges::count_if(text, [](char c) { return c == '.' || c == ','; }) > 1 ||
        text.find_first_of("0123456789") == mark) {
      return Numbers::money;
    }
    whole = true;
  }
  return whole ? Numbers::whole : Numbers::none;
}

// The amount column: of the columns the net words name (and no other role has taken), money
// before counts when some column holds money, then a header naming what the label is paid, then
// the word table's score, then the leftmost. Nothing when no column is named.
std::optional<std::size_t> paid_column(const TableRows& rows, std::size_t header_row, TableRow header,
                                       const RoleMap& roles) {
  const std::vector<std::string> folded = folded_headers(header);
  const RoleWords& net = role_words()[1];
  struct Option {
    std::size_t column;
    int score;
    bool paid;
    Numbers numbers;
  };
  std::vector<Option> options;
  for (std::size_t column = 0; column < folded.size(); ++column) {
    const bool other_role = std::ranges::any_of(roles, [&](const auto& entry) {
      return entry.first != ReportColumn::net && entry.second == column;
    });
    if (other_role) continue;
    const auto score = entry_score(folded[column], net);
    if (!score) continue;
    options.push_back({column, *score, contains_any(folded[column], kPaidWords), numbers_of(rows, header_row, column)});
  }
  if (options.empty()) return std::nullopt;
  const bool money = std::ranges::any_of(options, [](const Option& o) { return o.numbers == Numbers::money; });
  const auto rank = [&](const Option& o) {
    return std::tuple(money && o.numbers == Numbers::money, o.paid, o.score, -static_cast<std::ptrdiff_t>(o.column));
  };
  return std::ranges::max_element(options, [&](const Option& a, const Option& b) { return rank(a) < rank(b); })->column;
}

// Words of a cell that says what kind of product a row sells (a song, an album, a single), which
// is neither a title nor a type of sale (folded).
constexpr std::array<std::string_view, 22> kProductKinds = {
    "song",  "songs",   "track",       "tracks", "album",    "albums",  "single", "singles",
    "ep",    "lp",      "release",     "video",  "musicvideo", "compilation", "bundle", "titre",
    "morceau", "chanson", "ringtone", "asset",  "product",  "produit",
};
constexpr std::size_t kKindValues = 12;

// Whether the column's values below the header are all kinds of product (‹Song›, ‹Album›,
// ‹Single›): a column of kinds, not of titles nor of types of sale.
bool holds_product_kinds(const TableRows& rows, std::size_t header_row, std::size_t column) {
  const auto values = distinct_column_values(rows, header_row, column, kKindValues);
  if (!values || values->empty()) return false;
  return std::ranges::all_of(*values, [](const std::string& value) {
    return std::ranges::find(kProductKinds, normalise_word(value)) != kProductKinds.end();
  });
}

// Whether the column's filled cells below the header (in up to kMarkRows rows that are not
// blank) are all country codes (‹FR›, ‹GBR›) rather than countries' names.
bool holds_country_codes(const TableRows& rows, std::size_t header_row, std::size_t column) {
  bool some = false;
  std::size_t seen = 0;
  for (std::size_t r = header_row + 1; r < rows.size() && seen < kMarkRows; ++r) {
    const TableRow row = rows[r];
    if (is_blank_row(row)) continue;
    ++seen;
    if (column >= row.size()) continue;
    const std::string_view cell = trim_white_space(row[column]);
    if (cell.empty()) continue;
    const std::string code = upper_case_text(cell);
    const bool is_code = code.size() == 2 ? is_country_code(code)
                                          : code.size() == 3 && country_of_alpha3(code).has_value();
    if (!is_code) return false;
    some = true;
  }
  return some;
}

// Another column for `role` once the one its header won is refused: the best-scoring column the
// role's words name, other than `refused`, that no other role has taken and that `keeps`
// accepts. Nothing when none is left.
template <typename Keeps>
std::optional<std::size_t> next_column(const std::vector<std::string>& folded, const RoleMap& roles, ReportColumn role,
                                       std::size_t refused, Keeps&& keeps) {
  const auto& table = role_words();
  const auto entry = std::ranges::find(table, role, &RoleWords::role);
  if (entry == table.end()) return std::nullopt;
  std::vector<std::pair<int, std::size_t>> options;
  for (std::size_t column = 0; column < folded.size(); ++column) {
    if (column == refused) continue;
    const bool taken = std::ranges::any_of(roles, [&](const auto& held) { return held.second == column; });
    if (taken) continue;
    if (const auto score = entry_score(folded[column], *entry)) options.emplace_back(-*score, column);
  }
  std::ranges::sort(options);
  for (const auto& [score, column] : options) {
    if (keeps(column)) return column;
  }
  return std::nullopt;
}

// The roles whose header won a column that its values show to be something else: a title or a
// type of sale over a column of product kinds (‹Song/Album› holding ‹Song›, ‹Content Type›
// holding ‹Single›), a country over a column of countries' names while another holds their
// codes. Each goes to the next column its words name, if one fits; a title otherwise to none.
void check_roles_against_values(const TableRows& rows, std::size_t header_row, TableRow header, RoleMap& roles) {
  const std::vector<std::string> folded = folded_headers(header);
  const auto kinds = [&](std::size_t column) { return holds_product_kinds(rows, header_row, column); };
  for (ReportColumn role : {ReportColumn::release_title, ReportColumn::track_title, ReportColumn::sales_type}) {
    const auto held = roles.find(role);
    if (held == roles.end() || !kinds(held->second)) continue;
    const std::size_t refused = held->second;
    const auto next = next_column(folded, roles, role, refused, [&](std::size_t c) { return !kinds(c); });
    if (next) {
      roles[role] = *next;
    } else if (role != ReportColumn::sales_type) {
      roles.erase(role);
    }
  }
  if (const auto held = roles.find(ReportColumn::territory);
      held != roles.end() && !holds_country_codes(rows, header_row, held->second)) {
    const auto next = next_column(folded, roles, ReportColumn::territory, held->second,
                                  [&](std::size_t c) { return holds_country_codes(rows, header_row, c); });
    if (next) roles[ReportColumn::territory] = *next;
  }
}

// The currency signs a rate between two currencies is written with (‹0.7957 £/$›), the currency
// it converts into standing first.
std::optional<std::string> sign_currency(std::string_view sign) {
  if (sign == "\u00a3") return "GBP";
  if (sign == "\u20ac") return "EUR";
  if (sign == "\u00a5") return "JPY";
  return std::nullopt;
}

bool is_currency_sign(std::string_view sign) { return sign == "$" || sign_currency(sign).has_value(); }

// The currency a calculation written in a cell comes to: the one written with its result, after
// its last "=" (‹$19.99 × 50% × 0.7957 £/$ = £›, ‹… = 12.00 GBP›), else the one a rate between
// two currency signs converts into (‹0.7957 £/$›). Nothing for any other text.
std::optional<std::string> calculation_currency(std::string_view cell) {
  const std::string_view text = trim_white_space(cell);
  if (const std::size_t equals = text.rfind('='); equals != std::string_view::npos) {
    if (auto named = currency_in_text(text.substr(equals + 1))) return named;
  }
  for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
    std::size_t start = slash;
    while (start > 0 && text[start - 1] != ' ' && (text[start - 1] < '0' || text[start - 1] > '9')) --start;
    std::size_t end = slash + 1;
    while (end < text.size() && text[end] != ' ' && (text[end] < '0' || text[end] > '9')) ++end;
    const std::string_view over = text.substr(start, slash - start);
    const std::string_view under = text.substr(slash + 1, end - slash - 1);
    if (over == under || !is_currency_sign(under)) continue;
    if (auto into = sign_currency(over)) return into;
  }
  return std::nullopt;
}

// The currency the amounts are in when every sales row says it in a calculation of its own: a
// column, other than the amount's, whose every filled cell names the same currency by
// `calculation_currency` and that is filled on every row with an amount (rows of totals aside).
// Such a file may keep each sale's original currency in a column of its own (‹Currency›:
// USD, EUR) while its amounts are converted into one. Nothing when no column does, or when two
// name different currencies.
std::optional<std::string> currency_of_calculations(const TableRows& rows, std::size_t header_row,
                                                     std::size_t net) {
  std::size_t width = 0;
  for (std::size_t r = header_row + 1, looked = 0; r < rows.size() && looked < kMarkRows; ++r) {
    if (is_blank_row(rows[r])) continue;
    ++looked;
    width = std::max(width, rows[r].size());
  }
  struct Seen {
    std::optional<std::string> currency;
    bool spoilt = false;
  };
  std::vector<Seen> seen(width);
  std::size_t looked = 0;
  for (std::size_t r = header_row + 1; r < rows.size() && looked < kMarkRows; ++r) {
    const TableRow row = rows[r];
    if (is_blank_row(row)) continue;
    ++looked;
    const bool has_net = net < row.size() && !trim_white_space(row[net]).empty();
    const auto first = std::ranges::find_if(row, [](std::string_view c) { return !trim_white_space(c).empty(); });
    const bool total = first != row.end() && starts_with_total_word(trim_white_space(*first));
    for (std::size_t column = 0; column < width; ++column) {
      Seen& column_seen = seen[column];
      if (column == net || column_seen.spoilt) continue;
      const std::string_view cell = column < row.size() ? trim_white_space(row[column]) : std::string_view();
      if (cell.empty()) {
        if (has_net && !total) column_seen.spoilt = true;
        continue;
      }
      const auto named = calculation_currency(cell);
      if (!named || (column_seen.currency && *column_seen.currency != *named)) {
        column_seen.spoilt = true;
        continue;
      }
      column_seen.currency = named;
    }
  }
  std::optional<std::string> found;
  for (const Seen& column_seen : seen) {
    if (column_seen.spoilt || !column_seen.currency) continue;
    if (found && *found != *column_seen.currency) return std::nullopt;
    found = column_seen.currency;
  }
  return found;
}

// Whether the amount chosen is revenue from which the distributor's fee, written in a column of
// its own, is still to be taken: its header names neither a net amount nor what the label is paid.
bool fee_still_to_take(TableRow header, std::size_t net) {
  const std::vector<std::string> folded = folded_headers(header);
  if (net >= folded.size()) return false;
  const std::string& amount = folded[net];
  if (amount.find("net") != std::string::npos || contains_any(amount, kPaidWords)) return false;
  return std::ranges::any_of(folded, [](const std::string& h) { return !h.empty() && contains_any(h, kFeeWords); });
}

// A cell written as an amount with two or more decimals: a sign or parentheses and a currency
// sign allowed around digits, groups of three after blanks, apostrophes, points or commas, then
// one decimal mark and at least two digits.
bool is_amount_with_decimals(std::string_view cell) {
  const bool sign = cell.find_first_of("$") != std::string_view::npos || cell.find("\u20ac") != std::string_view::npos ||
                    cell.find("\u00a3") != std::string_view::npos;
  const std::string text = bare_number(cell);
  if (text.empty() || text.find_first_not_of("0123456789.,") != std::string::npos) return false;
  const std::size_t mark = text.find_last_of(".,");
  if (mark == std::string::npos) return sign && !text.empty();
  if (mark == 0 || text.size() - mark - 1 < 2) return false;
  // Before the mark: digits alone, or groups of three after the first group.
  const std::string_view whole = std::string_view(text).substr(0, mark);
  // ‹1,234› and ‹1.234.567› may be whole numbers grouped by thousands.
  const bool one_kind = whole.find(text[mark] == '.' ? ',' : '.') == std::string_view::npos;
  if (text.size() - mark - 1 == 3 && one_kind && !whole.starts_with('0')) return false;
  if (whole.find_first_of(".,") == std::string_view::npos) return true;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t next = whole.find_first_of(".,", start);
    const std::size_t length = (next == std::string_view::npos ? whole.size() : next) - start;
    if (first ? (length < 1 || length > 3) : length != 3) return false;
    if (next == std::string_view::npos) return true;
    start = next + 1;
    first = false;
  }
}

// A currency written out in words in a note of the file (‹All values are in US Dollars›).
std::optional<std::string> currency_in_words(std::string_view text) {
  struct Named {
    std::string_view words;
    std::string_view code;
  };
  static constexpr Named kNamed[] = {{"usdollar", "USD"},      {"dollarsus", "USD"},      {"dollarus", "USD"},
                                     {"euros", "EUR"},         {"poundssterling", "GBP"}, {"britishpound", "GBP"},
                                     {"livresterling", "GBP"}, {"livressterling", "GBP"}};
  const std::string folded = normalise_word(text);
  std::optional<std::string> found;
  for (const Named& named : kNamed) {
    if (folded.find(named.words) == std::string::npos) continue;
    if (found && *found != named.code) return std::nullopt;
    found = std::string(named.code);
  }
  return found;
}

// The one currency the file's own total rows and notes name: a row below the header whose first
// text holds a total word and that fills at most half the header's cells (a sale of a track
// named ‹Total Eclipse› fills them all), or a row of a single text, in which a currency is
// written (‹Total = £›, ‹Grand total (EUR)›, ‹** All values are in US Dollars **›). Nothing when
// none is named, or when they name different ones.
std::optional<std::string> currency_of_own_total(const TableRows& rows, std::size_t header_row) {
  if (header_row >= rows.size()) return std::nullopt;
  const auto header_filled = static_cast<std::size_t>(std::ranges::count_if(
      rows[header_row], [](std::string_view cell) { return !trim_white_space(cell).empty(); }));
  const std::size_t sparse = std::max<std::size_t>(2, header_filled / 2);
  std::optional<std::string> found;
  for (std::size_t r = header_row + 1; r < rows.size(); ++r) {
    const TableRow row = rows[r];
    std::size_t filled = 0;
    bool total = false;
    std::string joined;
    for (std::string_view cell : row) {
      const std::string_view text = trim_white_space(cell);
      if (text.empty()) continue;
      if (filled++ == 0) total = normalise_word(text).find("total") != std::string::npos;
      joined += text;
      joined += ' ';
    }
    if (filled == 0 || (filled > 1 && (!total || filled > sparse))) continue;
    std::optional<std::string> named = currency_in_text(joined);
    if (!named) named = currency_in_words(joined);
    if (!named) continue;
    if (found && *found != *named) return std::nullopt;
    found = std::move(named);
  }
  return found;
}

}  // namespace

std::optional<DecimalStyle> decimal_mark_in(std::string_view cell) {
  const std::string text = bare_number(cell);
  if (text.empty() || text.find_first_not_of("0123456789.,") != std::string::npos) return std::nullopt;
  if (text.find_first_of("0123456789") == std::string::npos) return std::nullopt;
  const std::size_t dot = text.rfind('.');
  const std::size_t comma = text.rfind(',');
  if (dot != std::string::npos && comma != std::string::npos) {
    return dot > comma ? DecimalStyle::point : DecimalStyle::comma;
  }
  if (dot == std::string::npos && comma == std::string::npos) return std::nullopt;
  const char mark = dot != std::string::npos ? '.' : ',';
  const DecimalStyle as_mark = mark == '.' ? DecimalStyle::point : DecimalStyle::comma;
  const DecimalStyle as_thousands = mark == '.' ? DecimalStyle::comma : DecimalStyle::point;
  if (std::ranges::count(text, mark) > 1) return as_thousands;
  const std::size_t at = text.find(mark);
  const std::string_view whole = std::string_view(text).substr(0, at);
  const std::size_t after = text.size() - at - 1;
  if (after != 3 || whole.empty() || whole == "0" || whole.size() > 3) return as_mark;
  return std::nullopt;
}

std::optional<DecimalStyle> decimal_mark_of(const TableRows& rows, std::size_t header_row,
                                            std::optional<std::size_t> skip) {
  std::size_t points = 0;
  std::size_t commas = 0;
  std::size_t seen = 0;
  for (std::size_t r = header_row + 1; r < rows.size() && seen < kMarkRows; ++r) {
    const TableRow row = rows[r];
    if (is_blank_row(row)) continue;
    ++seen;
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (skip && column == *skip) continue;
      const auto mark = decimal_mark_in(row[column]);
      if (!mark) continue;
      ++(*mark == DecimalStyle::point ? points : commas);
    }
  }
  if (points == commas) return std::nullopt;
  return points > commas ? DecimalStyle::point : DecimalStyle::comma;
}

RoleMap header_roles(TableRow header) {
  const std::vector<std::string> folded = folded_headers(header);
  std::vector<Candidate> candidates;
  const auto& table = role_words();
  for (std::size_t entry = 0; entry < table.size(); ++entry) {
    for (std::size_t column = 0; column < folded.size(); ++column) {
      if (const auto score = entry_score(folded[column], table[entry])) candidates.push_back({*score, entry, column});
    }
  }
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    return std::tuple(-a.score, a.entry, a.column) < std::tuple(-b.score, b.entry, b.column);
  });
  RoleMap roles;
  std::vector<bool> taken(folded.size(), false);
  for (const Candidate& candidate : candidates) {
    const ReportColumn role = table[candidate.entry].role;
    if (roles.contains(role) || taken[candidate.column]) continue;
    roles.emplace(role, candidate.column);
    taken[candidate.column] = true;
  }
  return roles;
}

bool is_refund_text(std::string_view text) {
  const std::string folded = normalise_word(text);
  const auto contains = [&](std::string_view word) { return folded.find(word) != std::string::npos; };
  const bool refund = folded == "avoir" || std::ranges::any_of(kRefundWords, contains);
  return refund && std::ranges::none_of(kRefundExceptions, contains);
}

std::vector<std::string_view> digit_groups(std::string_view text) {
  const std::string_view day = strip_time_of_day(text);
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= day.size(); ++i) {
    const bool digit = i < day.size() && day[i] >= '0' && day[i] <= '9';
    if (digit) continue;
    if (i > start) groups.push_back(day.substr(start, i - start));
    start = i + 1;
  }
  return groups;
}

bool day_is_always_one(const std::vector<std::string>& texts, DateFormat format) {
  if (texts.empty()) return false;
  const std::size_t day = format == DateFormat::day_month_year ? 0 : 1;
  return std::ranges::all_of(texts, [&](const std::string& text) {
    const auto groups = digit_groups(text);
    return groups.size() == 3 && reads_as_one(groups[day]);
  });
}

bool table_holds_money(const TableRows& rows) {
  static const Words kAmountWords = {"revenue", "revenu", "royalt", "royalit", "earning", "payable", "montant",
                                     "amount", "income", "apayer"};
  constexpr std::size_t kRowsLooked = 2000;
  constexpr std::size_t kHeaderRows = 50;
  const RoleWords& net = role_words()[1];
  for (std::size_t r = 0; r < rows.size() && r < kRowsLooked; ++r) {
    for (std::string_view cell : rows[r]) {
      const std::string_view text = trim_white_space(cell);
      if (text.empty()) continue;
      if (is_amount_with_decimals(text)) return true;
      if (r >= kHeaderRows || text.size() > 64) continue;
      const std::string folded = normalise_word(text);
      if (folded.empty() || contains_any(folded, net.exclusion)) continue;
      const bool exact = std::ranges::find(net.exact, folded) != net.exact.end() && folded != "total" &&
                         folded != "subtotal" && folded != "net";
      if (exact || contains_any(folded, kAmountWords)) return true;
    }
  }
  return false;
}

MappingSuggestion suggest_mapping(const TableRows& rows, std::size_t header_row, std::string_view country) {
  MappingSuggestion suggestion;
  suggestion.header_row = header_row;
  const TableRow header = header_row < rows.size() ? rows[header_row] : TableRow();
  suggestion.columns = header_roles(header);
  check_roles_against_values(rows, header_row, header, suggestion.columns);
  // The amount the label is paid, not revenue before fees or a count of plays.
  if (const auto paid = paid_column(rows, header_row, header, suggestion.columns)) {
    suggestion.columns[ReportColumn::net] = *paid;
    suggestion.net_of_distributor_fee = !fee_still_to_take(header, *paid);
  }

  std::optional<DateFormat> format;
  if (const auto column = suggestion.columns.find(ReportColumn::sale_period); column != suggestion.columns.end()) {
    format = best_date_format(sale_period_samples(rows, header_row, column->second), country);
  }
  if (format) {
    suggestion.date_format = *format;
  } else {
    suggestion.columns.erase(ReportColumn::sale_period);
  }

  std::vector<std::size_t> candidates;
  for (std::size_t column = 0; column < header.size(); ++column) {
    const std::string folded = normalise_word(header[column]);
    if (std::ranges::find(kLineTypeHeaders, folded) != kLineTypeHeaders.end()) candidates.push_back(column);
  }
  const auto sales_type = suggestion.columns.find(ReportColumn::sales_type);
  if (sales_type != suggestion.columns.end()) candidates.push_back(sales_type->second);
  // A column of types of sale none of whose values is a refund is no refund column: the
  // refunds are then negative amounts.
  for (std::size_t column : candidates) {
    const auto values = distinct_column_values(rows, header_row, column, kLineTypeValues);
    if (!values) continue;
    std::vector<std::string> refunds;
    std::ranges::copy_if(*values, std::back_inserter(refunds), [](const std::string& v) { return is_refund_text(v); });
    if (refunds.empty()) continue;
    suggestion.columns[ReportColumn::line_kind] = column;
    suggestion.refunds = std::move(refunds);
    break;
  }

  if (const auto net = suggestion.columns.find(ReportColumn::net);
      net != suggestion.columns.end() && net->second < header.size()) {
    suggestion.currency = currency_in_text(header[net->second]);
  }
  // A currency the file states for its amounts, in a calculation on every row or in its own
  // total, beats a column of each sale's own currency.
  if (const auto net = suggestion.columns.find(ReportColumn::net);
      !suggestion.currency && net != suggestion.columns.end()) {
    suggestion.currency = currency_of_calculations(rows, header_row, net->second);
    if (!suggestion.currency) suggestion.currency = currency_of_own_total(rows, header_row);
  }
  if (suggestion.currency) suggestion.columns.erase(ReportColumn::currency);
  // The file's own numbers say how it writes them; the country only decides a file whose numbers
  // read the same either way.
  const auto period = suggestion.columns.find(ReportColumn::sale_period);
  const std::optional<std::size_t> dates =
      period != suggestion.columns.end() ? std::optional<std::size_t>(period->second) : std::nullopt;
  if (const auto mark = decimal_mark_of(rows, header_row, dates)) {
    suggestion.decimal_comma = *mark == DecimalStyle::comma;
  } else {
    suggestion.decimal_comma = is_decimal_comma_country(country);
  }
  return suggestion;
}

}  // namespace tallyhand::reports
