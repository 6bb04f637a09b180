/*
 * Turns a stored suggestion of contract terms into values for a contract form, with notes on what
 * could not be taken over. terms_from_document loads the suggestion and the label's currency, then
 * passes one Reading to the rate and advance readers, which fetch quotes through it and add to its
 * notes in the order they run. A rate or advance is taken only if its text parses and the
 * document's quoted words do not disagree with it; otherwise the figure stays null and a note says
 * why. Missing or wrongly typed members give empty or null fields, while a store failure ends the
 * call.
 */
#include "contracts/prefill.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/document_passage.hpp"
#include "contracts/json_fields.hpp"
#include "periods/settings.hpp"
#include "store/read.hpp"
#include "terms/amounts.hpp"

namespace tallyhand::contracts {
namespace {

using base::Decimal;
using nlohmann::json;
using periods::PeriodsError;

// The channels accepted from a suggestion. "any" is one of them and becomes null in the answer.
constexpr std::array<std::string_view, 6> kChannels = {"streaming", "download", "physical", "sync", "other", "any"};

// The text of a found value: the string itself, or the "value" string of an object.
std::optional<std::string> found_text(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (const std::string* text = text_member(*value, "value")) return *text;
  return std::nullopt;
}

// A negative number, a fraction or a value of another type gives nothing, and quote_of then treats
// the passage as having no offsets.
std::optional<std::uint64_t> offset_of(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// A sale classification of the answer: its code, or null for "any".
json classification(const std::string& code) { return code == "any" ? json(nullptr) : json(code); }

// The whole number of hundredths of `value` (ties to even), null when it does not fit 64 bits.
json hundredths(const Decimal& value) {
  // Turns percent into basis points and currency units into cents: 12.5 gives 1250. A product of
  // 12.5 rounds to 12, the even neighbour.
  const auto scaled = value.mul(Decimal::from_int(100));
  if (!scaled) return nullptr;
  const Decimal whole = scaled->round(0);
  // The size is tested before the narrowing cast, and the sign is put back afterwards because the
  // mantissa carries none.
  if (whole.mantissa() > static_cast<Decimal::Mantissa>(std::numeric_limits<std::int64_t>::max())) return nullptr;
  const auto magnitude = static_cast<std::int64_t>(whole.mantissa());
  return whole.is_negative() ? -magnitude : magnitude;
}

// The index of the first number token, and whether another follows it.
struct NumberTokens {
  std::optional<std::size_t> first;
  bool more = false;
};
NumberTokens number_tokens(const std::vector<terms::QuoteToken>& tokens) {
  NumberTokens out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != terms::QuoteToken::Kind::number) continue;
    // One further number is enough to make the text ambiguous, so the search stops there.
    if (out.first) {
      out.more = true;
      break;
    }
    out.first = i;
  }
  return out;
}

// A rate text as basis points: one number, a percentage from 0 to 100 in whole hundredths.
std::optional<std::int64_t> rate_of_text(const std::string& text) {
  const std::vector<terms::QuoteToken> tokens = terms::tokenize_quote(text);
  const NumberTokens numbers = number_tokens(tokens);
  // A text with no number, or with several, is refused, since nothing tells which one is the rate.
  if (!numbers.first || numbers.more) return std::nullopt;
  const auto percent = terms::parse_quoted_percent(tokens[*numbers.first].text);
  if (!percent || *percent < Decimal() || *percent > Decimal::from_int(100)) return std::nullopt;
  const auto scaled = percent->mul(Decimal::from_int(100));
  // A rate finer than a basis point is refused, not rounded: 12.34 gives 1234, but 12.345 gives
  // 1234.5 and is dropped. The test has to come before hundredths, which would round it.
  if (!scaled || scaled->round(0) != *scaled) return std::nullopt;
  const json points = hundredths(*percent);
  if (!points.is_number_integer()) return std::nullopt;
  return points.get<std::int64_t>();
}

// An advance amount text in cents: one number read as an amount, no scale word after it,
// above zero.
std::optional<std::int64_t> cents_of_text(const std::string& text) {
  const std::vector<terms::QuoteToken> tokens = terms::tokenize_quote(text);
  // Only the number token is parsed below, so a scale word would be lost and the amount would come
  // out wrong. The whole text is refused instead.
  if (terms::has_scale_word(tokens)) return std::nullopt;
  const NumberTokens numbers = number_tokens(tokens);
  if (!numbers.first || numbers.more) return std::nullopt;
  const auto amount = terms::parse_quoted_amount(tokens[*numbers.first].text);
  if (!amount) return std::nullopt;
  const auto cents = amount->to_cents();
  // Covers an amount that has no value in cents as well as zero and negative ones.
  if (!cents || *cents <= 0) return std::nullopt;
  return *cents;
}

// Carries what every reader needs: access to the document's words, the label's currency and the
// growing list of notes. It keeps references to the database and the blob store, so it must not
// outlive them.
class Reading {
 public:
  Reading(store::WorkspaceDb& db, const store::BlobStore& blobs, std::string document, std::string currency)
      : db_(db), blobs_(blobs), document_(std::move(document)), currency_(std::move(currency)) {}

  // Public because terms_from_document moves the list into its answer once all readers have run.
  json notes = json::array();

  // The quote of a found value: the document's own words between its offsets, or null.
  std::expected<json, PeriodsError> quote_of(const json* value) {
    // A value given as a plain string has no offsets and so no quote; the same holds if either
    // offset is missing.
    if (value == nullptr || !value->is_object()) return json(nullptr);
    const auto start = offset_of(member(*value, "start"));
    const auto end = offset_of(member(*value, "end"));
    if (!start || !end) return json(nullptr);
    auto passage = document_passage_view(db_, blobs_, document_, *start, *end);
    if (!passage) return std::unexpected(std::move(passage.error()));
    // The passage is null when its offsets do not fit the text, and text_member then finds no
    // mark. The quote comes back with its white space already collapsed.
    const std::string* mark = text_member(*passage, "mark");
    return mark != nullptr ? json(*mark) : json(nullptr);
  }

  void note(std::string_view code, json fields = json::object()) {
    // Set last, so the code replaces any "code" among the given fields. The fields must be a JSON
    // object.
    fields["code"] = std::string(code);
    notes.push_back(std::move(fields));
  }

  const std::string& currency() const { return currency_; }

 private:
  store::WorkspaceDb& db_;
  const store::BlobStore& blobs_;
  std::string document_;
  std::string currency_;
};

// The name of the first party with `role`, when that party gives one.
std::optional<std::string> party_named(const json& terms, std::string_view role) {
  const json* parties = member(terms, "parties");
  if (parties == nullptr || !parties->is_array()) return std::nullopt;
  for (const json& party : *parties) {
    const std::string* party_role = text_member(party, "role");
    if (party_role == nullptr || *party_role != role) continue;
    // The search ends at the first party with the role, even if it has no name; a later party of
    // the same role is not tried.
    return found_text(member(party, "name"));
  }
  return std::nullopt;
}

// Tries two roles in order. A producer contract falls back from the producer to the artist, any
// other from the artist to the licensor, and no name at all gives an empty text.
std::string artist_of(const json& terms, bool producer) {
  const std::array<std::string_view, 2> roles = producer ? std::array<std::string_view, 2>{"producer", "artist"}
                                                         : std::array<std::string_view, 2>{"artist", "licensor"};
  for (const std::string_view role : roles) {
    if (auto name = party_named(terms, role)) return *name;
  }
  return "";
}

std::string signed_of(const json& terms) {
  const auto text = found_text(member(terms, "signature_date"));
  // Requires ten characters, digits with dashes at positions 4 and 7. That fixed shape is what
  // lets terms_from_document take the first seven characters as the month.
  if (!text || text->size() != 10) return "";
  for (std::size_t i = 0; i < 10; ++i) {
    const char c = (*text)[i];
    const bool dash = i == 4 || i == 7;
    if (dash ? c != '-' : (c < '0' || c > '9')) return "";
  }
  return *text;
}

// An unknown channel gives nothing, which makes read_rate pass over the element.
std::optional<std::string> channel_code(const json& element) {
  const std::string* text = text_member(element, "channel");
  if (text == nullptr || std::find(kChannels.begin(), kChannels.end(), *text) == kChannels.end()) return std::nullopt;
  return *text;
}

std::optional<std::string> territory_code(const json& element) {
  const std::string* text = text_member(element, "territory");
  if (text == nullptr) return std::nullopt;
  // Both words fold into one code, so a rate for each of them counts as a duplicate in read_rate.
  if (*text == "home" || *text == "france") return std::string("home");
  if (*text == "export" || *text == "any") return *text;
  return std::nullopt;
}

// What the rates of the terms give the form.
struct RatesRead {
  json rate = nullptr;
  json rate_quote = nullptr;
  // Kept apart from the rate, because a main rate can be present and yet not be taken over. The
  // rate is then null, but "no_main_rate" would be untrue.
  bool main_found = false;
  json others = json::array();
};

// Sorts one element into the main rate, the other rates or a note. The pair of channel and
// territory codes identifies a rate, and `seen` carries the pairs across all elements.
std::expected<void, PeriodsError> read_rate(Reading& reading, const json& element, RatesRead& out,
                                            std::set<std::pair<std::string, std::string>>& seen) {
  const auto channel = channel_code(element);
  const auto territory = territory_code(element);
  // An element without a known channel and territory has no place in the form and is left out
  // without a note.
  if (!channel || !territory) return {};
  const json* percent = member(element, "percent");
  const std::string text = found_text(percent).value_or("");
  const std::optional<std::int64_t> read = rate_of_text(text);
  const json where{{"channel", classification(*channel)}, {"territory", classification(*territory)}};
  // The first rate for a pair wins, even if that one could not be read. A later one is only noted,
  // with its own figure, and its quote is not fetched.
  if (!seen.emplace(*channel, *territory).second) {
    json fields = where;
    fields["rate"] = read ? json(*read) : json(nullptr);
    reading.note("duplicate_rate", std::move(fields));
    return {};
  }
  auto quote = reading.quote_of(percent);
  if (!quote) return std::unexpected(std::move(quote.error()));
  bool taken = false;
  if (!read) {
    json fields = where;
    fields["value"] = text;
    reading.note("rate_unread", std::move(fields));
  } else {
    std::optional<std::string_view> quoted;
    // A view into the quote's string, so the quote may be moved into the result only after the
    // comparison.
    if (quote->is_string()) quoted = quote->get_ref<const std::string&>();
    // Basis points with two decimals are the percentage again: 1250 becomes 12.50, the unit in
    // which the quote is read. rate_of_text has limited the value to 10000.
    const Decimal stated = *Decimal::from_parts(static_cast<Decimal::Mantissa>(*read), 2, false);
    const auto said = terms::quote_disagrees(quoted, stated, terms::parse_quoted_percent, terms::is_percent_after);
    if (said) {
      json fields = where;
      // Converted so that "said" and "read" are both in basis points and can be shown side by
      // side.
      fields["said"] = hundredths(*said);
      fields["read"] = *read;
      reading.note("rate_differs", std::move(fields));
    } else {
      taken = true;
    }
  }
  // A rate that was not taken still gets its line, with null and the quote, so the form can show
  // what the document says there.
  const json rate = taken ? json(*read) : json(nullptr);
  // The rate for any channel and any territory is the main one; the others form a list in the
  // order of the suggestion.
  if (*channel == "any" && *territory == "any") {
    out.main_found = true;
    out.rate = rate;
    out.rate_quote = std::move(*quote);
  } else {
    json entry = where;
    entry["rate"] = rate;
    entry["quote"] = std::move(*quote);
    out.others.push_back(std::move(entry));
  }
  return {};
}

std::expected<RatesRead, PeriodsError> read_rates(Reading& reading, const json& terms) {
  RatesRead out;
  std::set<std::pair<std::string, std::string>> seen;
  const json* rates = member(terms, "royalty_rates");
  if (rates != nullptr && rates->is_array()) {
    for (const json& element : *rates) {
      if (auto read = read_rate(reading, element, out, seen); !read) return std::unexpected(std::move(read.error()));
    }
  }
  // Also noted when the suggestion has no list of rates at all.
  if (!out.main_found) reading.note("no_main_rate");
  return out;
}

// The first advance in cents when it is taken over.
std::expected<std::optional<std::int64_t>, PeriodsError> read_first_advance(Reading& reading, const json& advance) {
  const std::string* currency = text_member(advance, "currency");
  const std::string given = currency != nullptr ? *currency : "";
  // The currency is tested first: an advance in another one gets this note alone, and its amount
  // and quote are not read.
  if (given != reading.currency()) {
    reading.note("advance_currency", json{{"currency", given}});
    return std::nullopt;
  }
  const json* recoupable = member(advance, "recoupable");
  // Only an explicit false turns the advance away. A missing flag, or one of another type, lets it
  // through.
  if (recoupable != nullptr && recoupable->is_boolean() && !recoupable->get<bool>()) {
    reading.note("advance_not_recoupable");
    return std::nullopt;
  }
  const json* amount = member(advance, "amount");
  auto quote = reading.quote_of(amount);
  if (!quote) return std::unexpected(std::move(quote.error()));
  const auto text = found_text(amount);
  // The quote is searched for a scale word as well, since cents_of_text sees only the found text,
  // which may give the digits without it.
  const bool quote_scaled = quote->is_string() && terms::has_scale_word(terms::tokenize_quote(quote->get<std::string>()));
  const std::optional<std::int64_t> cents = !quote_scaled && text ? cents_of_text(*text) : std::nullopt;
  if (!cents) {
    reading.note("advance_unread");
    return std::nullopt;
  }
  std::optional<std::string_view> quoted;
  if (quote->is_string()) quoted = quote->get_ref<const std::string&>();
  // The cents are turned back into currency units, because the quote's number is read in those.
  const auto said = terms::quote_disagrees(quoted, Decimal::from_cents(*cents), terms::parse_quoted_amount,
                                           terms::currency_near);
  if (said) {
    reading.note("advance_differs", json{{"said", hundredths(*said)}, {"read", *cents}});
    return std::nullopt;
  }
  return cents;
}

std::expected<std::optional<std::int64_t>, PeriodsError> read_advance(Reading& reading, const json& terms) {
  const json* advances = member(terms, "advances");
  // No advance is an ordinary case and leaves no note.
  if (advances == nullptr || !advances->is_array() || advances->empty()) return std::nullopt;
  auto first = read_first_advance(reading, advances->front());
  if (!first) return first;
  // Counts those beyond the first, so three advances give 2. The note is added even if the first
  // was refused.
  if (advances->size() > 1) reading.note("more_advances", json{{"count", advances->size() - 1}});
  return first;
}

// "contrat_licence--2024.pdf" gives "contrat licence 2024".
std::string reference_of_file(std::string_view name) {
  // Only the last extension goes: "a.b.pdf" leaves "a.b".
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  std::string out;
  std::size_t start = 0;
  // The start may equal the length after a trailing separator; that round finds an empty piece and
  // steps past the end, which stops the loop.
  while (start <= name.size()) {
    const std::size_t cut = name.find_first_of("_-", start);
    const std::size_t stop = cut == std::string_view::npos ? name.size() : cut;
    // Empty pieces are skipped, so two separators in a row still give a single space.
    if (stop > start) {
      if (!out.empty()) out += ' ';
      out += name.substr(start, stop - start);
    }
    start = stop + 1;
  }
  return out;
}

// A missing row, "file" group or name gives an empty reference; only a failed read is an error.
std::expected<std::string, PeriodsError> document_reference(store::WorkspaceDb& db, const std::string& document) {
  auto row = store::read_row(db, "document", document);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (!*row) return std::string();
  const auto file = (*row)->groups.find("file");
  if (file == (*row)->groups.end()) return std::string();
  const std::string* name = text_member(file->second, "name");
  return name != nullptr ? reference_of_file(*name) : std::string();
}

// The flag is an object with its answer under "value". Only a true boolean there counts.
bool cross_collateralised(const json& terms) {
  const json* flag = member(terms, "cross_collateralised");
  const json* value = flag != nullptr ? member(*flag, "value") : nullptr;
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace

std::expected<json, PeriodsError> terms_from_document(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                      std::string_view suggestion) {
  auto row = store::read_row(db, "suggestion", suggestion);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (!*row) return json(nullptr);
  const auto proposal = (*row)->groups.find("proposal");
  if (proposal == (*row)->groups.end()) return json(nullptr);
  const std::string* kind = text_member(proposal->second, "kind");
  // Null tells the caller there is nothing to fill in: the suggestion is missing, has no proposal
  // or is of another kind.
  if (kind == nullptr || *kind != "contract_terms") return json(nullptr);
  const std::string* document_text = text_member(proposal->second, "document");
  const std::string document = document_text != nullptr ? *document_text : "";
  const json* payload = member(proposal->second, "payload");
  const json* found_terms = payload != nullptr ? member(*payload, "terms") : nullptr;
  // Terms of the wrong form are replaced by an empty object, so the readers below find every
  // member absent and the form comes back blank with its notes.
  const json terms = found_terms != nullptr && found_terms->is_object() ? *found_terms : json::object();

  auto currency = periods::label_currency(db);
  if (!currency) return std::unexpected(std::move(currency.error()));
  Reading reading(db, blobs, document, *currency);

  const std::string* terms_kind = text_member(terms, "kind");
  const bool producer = terms_kind != nullptr && *terms_kind == "producer";
  const std::string artist = artist_of(terms, producer);
  const std::string signed_on = signed_of(terms);
  // Rates, then the advance, then the shared-recoupment flag: this order of calls is the order of
  // the notes in the answer.
  auto rates = read_rates(reading, terms);
  if (!rates) return std::unexpected(std::move(rates.error()));
  auto advance = read_advance(reading, terms);
  if (!advance) return std::unexpected(std::move(advance.error()));
  if (cross_collateralised(terms)) reading.note("cross_collateralised");
  auto reference = document_reference(db, document);
  if (!reference) return std::unexpected(std::move(reference.error()));

  // A month is offered only with an advance to book and a date to take it from: 2024-03-15 gives
  // 2024-03.
  const std::string month = *advance && !signed_on.empty() ? signed_on.substr(0, 7) : "";
  // The notes and rates are moved out here, so this has to stay the last use of both.
  return json{{"suggestion", std::string(suggestion)},
              {"kind", producer ? "points" : "artist"},
              {"artist", artist},
              {"reference", std::move(*reference)},
              {"signed", signed_on},
              {"month", month},
              {"rate", std::move(rates->rate)},
              {"rateQuote", std::move(rates->rate_quote)},
              {"rates", std::move(rates->others)},
              {"advance", *advance ? json(**advance) : json(nullptr)},
              {"notes", std::move(reading.notes)}};
}

}  // namespace tallyhand::contracts
