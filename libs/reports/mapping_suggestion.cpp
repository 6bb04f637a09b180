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
#include "reports/recognise.hpp"
#include "reports/template_checks.hpp"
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
const std::array<RoleWords, 15>& role_words() {
  static const std::array<RoleWords, 15> table = {{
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
        "montantdu", "subtotal", "total", "revenue", "revenus", "revenu", "income", "amount", "montant"},
       {"net"},
       {"netrevenue", "netamount", "netearnings", "netroyalt", "netincome", "netpayable", "netreceipts",
        "revenunet", "montantnet", "netapayer", "earnings", "royalt", "revenue", "revenu", "income", "amount",
        "montant"},
       {"gross", "brut", "fee", "frais", "commission", "rate", "taux", "currency", "devise", "tax", "tva", "vat",
        "withh", "retenue", "price", "prix", "before", "avant", "original", "wholesale", "exchange", "netsales",
        "reserve", "date", "month", "period"},
       {}},
      {ReportColumn::sale_period,
       {"salesmonth", "salemonth", "salestartdate", "salesperiod", "saleperiod", "salesdate", "saledate",
        "activityperiod", "royaltydate", "moisdevente", "periodedevente", "usagemonth", "usageperiod", "month",
        "mois", "period", "periode", "date", "reportingmonth", "reportingperiod", "reportingdate", "reportdate",
        "posteddate", "statementperiod", "transactiondate"},
       {},
       {"salesmonth", "salemonth", "salestartdate", "salesperiod", "saleperiod", "salesdate", "saledate",
        "activityperiod", "moisdevente", "periodedevente", "usageperiod", "month", "mois", "period", "periode"},
       {"payment", "paiement", "paid", "release", "sortie"},
       {"report", "posted", "statement", "transaction", "import"}},
      {ReportColumn::currency,
       {"currency", "devise", "clientpaymentcurrency", "currencycode", "monnaie", "ccy", "cur", "curr",
        "paymentcurrency", "reportingcurrency", "preferredcurrency", "devisedepaiement", "codedevise",
        "netcurrency", "revenuecurrency", "earningscurrency", "netsalescurrency"},
       {},
       {"currency", "devise", "monnaie"},
       {"original", "local", "rate", "taux", "exchange"},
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
        "servicename", "dspname", "platformname", "retailername", "revendeur", "provider"},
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
    case DateFormat::month_day_year: return 3;
  }
  return 0;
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
    order.push_back(DateFormat::month_day_year);
    order.push_back(DateFormat::day_month_year);
  } else {
    order.push_back(DateFormat::day_month_year);
    order.push_back(DateFormat::month_day_year);
  }
  return order;
}

std::optional<DateFormat> best_date_format(const std::vector<std::string>& samples, std::string_view country) {
  std::optional<DateFormat> best;
  std::size_t best_count = 0;
  for (DateFormat format : formats_to_try(samples, country)) {
    const std::size_t groups = expected_groups(format);
    const auto count = static_cast<std::size_t>(std::ranges::count_if(samples, [&](const std::string& sample) {
      return digit_groups(sample).size() == groups && parse_sale_month(sample, format).has_value();
    }));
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
  struct Candidate {
    int score;
    std::size_t entry;
    std::size_t column;
  };
  std::vector<std::string> folded;
  folded.reserve(header.size());
  for (std::string_view cell : header) {
    folded.push_back(is_personal_data_header(cell) ? std::string() : normalise_word(cell));
  }
  std::vector<Candidate> candidates;
  const auto& table = role_words();
  for (std::size_t entry = 0; entry < table.size(); ++entry) {
    for (std::size_t column = 0; column < folded.size(); ++column) {
      const std::string& word = folded[column];
      if (word.empty() || contains_any(word, table[entry].exclusion)) continue;
      std::optional<int> score = score_of(word, table[entry]);
      if (!score) continue;
      if (contains_any(word, table[entry].weakening)) *score /= 100;
      candidates.push_back({*score, entry, column});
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

MappingSuggestion suggest_mapping(const TableRows& rows, std::size_t header_row, std::string_view country) {
  MappingSuggestion suggestion;
  suggestion.header_row = header_row;
  const TableRow header = header_row < rows.size() ? rows[header_row] : TableRow();
  suggestion.columns = header_roles(header);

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
  bool line_type_found = false;
  for (std::size_t column : candidates) {
    const auto values = distinct_column_values(rows, header_row, column, kLineTypeValues);
    if (!values) continue;
    std::vector<std::string> refunds;
    std::ranges::copy_if(*values, std::back_inserter(refunds), [](const std::string& v) { return is_refund_text(v); });
    if (refunds.empty()) continue;
    suggestion.columns[ReportColumn::line_kind] = column;
    suggestion.refunds = std::move(refunds);
    line_type_found = true;
    break;
  }
  if (!line_type_found && sales_type != suggestion.columns.end()) {
    suggestion.columns[ReportColumn::line_kind] = sales_type->second;
  }

  if (const auto net = suggestion.columns.find(ReportColumn::net);
      net != suggestion.columns.end() && net->second < header.size()) {
    suggestion.currency = currency_in_text(header[net->second]);
    if (suggestion.currency) suggestion.columns.erase(ReportColumn::currency);
  }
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
