/*
 * Reads the JSON text of an answer into raw records (classification, invoice, request, contract)
 * and writes spans and extraction counts back as JSON. The text first goes through `parse_answer`,
 * which refuses text as a whole; then one reader per record hands its field table to
 * `base::read_record` and stores each field through a switch on the field's position in that
 * table. Failures travel up as a `ReadFailure` message, and a record that fails part way is not
 * returned. The enum name tables serve both directions, so their order binds the reading of names
 * and the `*_name` functions alike. The tables are constant and nothing else is shared between
 * calls.
 */
#include "ai/answers.hpp"

#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/record_reader.hpp"

namespace tallyhand::ai {
namespace {

using nlohmann::json;
using base::Presence;
using base::RecordField;
using base::RecordForm;
using Status = std::expected<void, ReadFailure>;

ReadFailure failure(std::string message) { return ReadFailure{std::move(message)}; }

// Refusal texts of the record reader, naming the record.
struct Messages {
  using Error = ReadFailure;
  // A view that owns nothing: the name must live as long as the reading. The callers here pass
  // string literals.
  std::string_view record;
  // The message gives the JSON type found, such as "number", and not the value itself.
  Error not_a_record(const json& value) const {
    return failure(fmt::format("{}: expected an object or an array, got {}", record, value.type_name()));
  }
  Error wrong_length(std::size_t count) const {
    return failure(fmt::format("{}: an array of {} values has the wrong length", record, count));
  }
  // The key comes from the answer, so the message repeats a piece of the answer's own text.
  Error unknown_key(std::string_view key) const { return failure(fmt::format("{}: unknown key \"{}\"", record, key)); }
  Error missing(const RecordField& field) const {
    return failure(fmt::format("{}: missing field \"{}\"", record, field.key));
  }
};

// A record form whose array must hold every field.
RecordForm strict_form(std::span<const RecordField> fields) {
  // Both bounds are the field count, so an optional field may be left out of an object but not out
  // of an array: an invoice given as an array needs all 7 elements. The fields come as a span that
  // owns nothing, which is why the tables passed here are static.
  return RecordForm{fields, base::UnknownKeys::refuse,
                    base::ArrayForm{true, fields.size(), fields.size(), /*length_first=*/true}};
}

// `fill` is given a field's position in the form's table, not its key. The order of a table and
// the case numbers of its switch must therefore change together.
template <typename Fill>
Status read_object(const json& value, const RecordForm& form, std::string_view record, Fill&& fill) {
  return base::read_record(value, form, Messages{record}, std::forward<Fill>(fill));
}

// Nothing is converted: a number is refused, and an empty string is accepted. `out` is written
// only once the type is right.
Status read_text(const json& value, std::string_view field, std::string& out) {
  if (!value.is_string()) return std::unexpected(failure(fmt::format("{}: expected a string, got {}", field, value.type_name())));
  out = value.get<std::string>();
  return {};
}

// Only JSON true and false pass; 1, 0 and "true" are refused.
Status read_bool(const json& value, std::string_view field, bool& out) {
  if (!value.is_boolean()) return std::unexpected(failure(fmt::format("{}: expected a boolean, got {}", field, value.type_name())));
  out = value.get<bool>();
  return {};
}

// Takes whole numbers within the signed 64-bit range. A number written as 3.0 is a float to the
// parser and is refused, not rounded.
Status read_i64(const json& value, std::string_view field, std::int64_t& out) {
  // The parser keeps a non-negative integer as unsigned, so ordinary offsets such as 12 come this
  // way. The range check must precede the cast: 9223372036854775808 is one above the maximum and
  // would turn negative.
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(failure(fmt::format("{}: integer out of range", field)));
    }
    out = static_cast<std::int64_t>(number);
    return {};
  }
  // `is_number_integer` is also true for unsigned values, so this test has to follow the unsigned
  // branch; here only negative integers from the parser remain, and they fit.
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return {};
  }
  return std::unexpected(failure(fmt::format("{}: expected an integer, got {}", field, value.type_name())));
}

template <typename T>
Status read_value(const json& value, std::string_view field, T& out) {
  // Every type other than bool goes to `read_text`, which needs a `std::string` to write to. A
  // `Found` of another type needs its own branch here.
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value, field, out);
  } else {
    return read_text(value, field, out);
  }
}

// The positions 0 to 3 are the case numbers in `read_wrapper`.
constexpr std::array<RecordField, 4> kFoundFields{{{"value", Presence::required},
                                                   {"quote", Presence::required},
                                                   {"start", Presence::nullable},
                                                   {"end", Presence::nullable}}};
// Differs from `kFoundFields` only in the presence of "value". The order must stay the same,
// because one switch serves both tables.
constexpr std::array<RecordField, 4> kLooseFields{{{"value", Presence::optional},
                                                   {"quote", Presence::required},
                                                   {"start", Presence::nullable},
                                                   {"end", Presence::nullable}}};

// A wrapper: `loose` takes a missing or null value as no record (its quote still required).
template <typename T>
std::expected<std::optional<Found<T>>, ReadFailure> read_wrapper(const json& value, bool loose) {
  // Binds to one of two tables at namespace scope, so the form built from it refers to storage
  // that outlasts the call.
  const auto& fields = loose ? kLooseFields : kFoundFields;
  // An array may hold 2 to 4 values: value and quote must be there, while start and end can be
  // left off. So ["x", "y"] has an accepted length and ["x"] does not.
  const RecordForm form{fields, base::UnknownKeys::refuse, base::ArrayForm{true, 2, 4, true}};
  Found<T> found;
  // Needed because a default `found.value` looks the same as a real empty string or false.
  bool has_value = false;
  Status read = read_object(value, form, "evidence", [&](std::size_t index, const json& field) -> Status {
    switch (index) {
      case 0:
        // A null that reaches this case fails the whole record, before `has_value` is set.
        if (field.is_null()) return std::unexpected(failure("value: null is refused"));
        has_value = true;
        return read_value(field, "value", found.value);
      case 1: return read_text(field, "quote", found.quote);
      // Only the type and the 64-bit range of start and end are checked; a negative or reversed
      // pair is read as it stands.
      case 2: return read_i64(field, "start", found.start);
      default: return read_i64(field, "end", found.end);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Success without a record. This comes after the error check, so a wrapper with no value but a
  // malformed quote is still refused; a well-formed quote is dropped along with it.
  if (!has_value) return std::optional<Found<T>>{};
  return std::optional<Found<T>>{std::move(found)};
}

template <typename T>
Status read_found(const json& value, Found<T>& out) {
  auto read = read_wrapper<T>(value, false);
  if (!read) return std::unexpected(std::move(read.error()));
  // The first dereference opens the expected, the second the optional. The optional is filled here
  // because `kFoundFields` requires "value"; if that field became optional, this line would need a
  // check first.
  out = std::move(**read);
  return {};
}

// A nullable `Found`: null is no record.
template <typename T>
Status read_found_or_null(const json& value, std::optional<Found<T>>& out) {
  // The reset clears whatever `out` held, so null means no record whatever was there before.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  // Read into a local first, so that a refusal leaves `out` as it was.
  Found<T> found;
  if (Status read = read_found(value, found); !read) return read;
  out = std::move(found);
  return {};
}

// A `Loose`: null, or an object without a value, is no record.
template <typename T>
Status read_loose(const json& value, std::optional<Found<T>>& out) {
  // Null has to be handled before `read_wrapper`, which expects an object or an array.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  auto read = read_wrapper<T>(value, true);
  if (!read) return std::unexpected(std::move(read.error()));
  // Moves the optional itself, which may be empty: {"quote": "x"} succeeds and leaves `out`
  // without a record.
  out = std::move(*read);
  return {};
}

// Keeps the order and the duplicates of the array, and accepts an empty one. Null is not an array
// and is refused.
template <typename Element, typename ReadElement>
Status read_list(const json& value, std::string_view field, std::vector<Element>& out, ReadElement&& read_element) {
  if (!value.is_array()) return std::unexpected(failure(fmt::format("{}: expected an array, got {}", field, value.type_name())));
  out.clear();
  out.reserve(value.size());
  for (const json& element : value) {
    Element item{};
    // The first bad element ends the list with that element's own message, which does not give its
    // position. Elements read before it stay in `out`, so `out` is not to be used after a failure.
    if (Status read = read_element(element, item); !read) return read;
    out.push_back(std::move(item));
  }
  return {};
}

// Rule 6: a name, or {"name": null}.
template <typename E, std::size_t N>
Status read_enum(const json& value, std::string_view field, const std::array<std::string_view, N>& names, E& out,
                 std::string_view alias = {}, E alias_value = E{}) {
  // Points at a string inside `value` instead of copying it; null means that the value has neither
  // accepted shape.
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // For {"invoice": null} the name is the key "invoice". The key is a reference into the object,
    // so the pointer stays good after the temporary iterator is gone.
    name = &value.begin().key();
  }
  if (name != nullptr) {
    // The position in `names` becomes the enumerator, so the enumeration must number its members
    // from 0 in the table's order: "invoice" is at index 2 of `kDocumentKinds` and becomes the
    // kind with value 2. The match is exact, so "Invoice" is refused.
    for (std::size_t i = 0; i < N; ++i) {
      if (*name == names[i]) {
        out = static_cast<E>(i);
        return {};
      }
    }
    // The test for an empty alias matters: without it an empty name would match the default alias
    // and be read as `E{}`.
    if (!alias.empty() && *name == alias) {
      out = alias_value;
      return {};
    }
    // An unknown name is an error even where the table has "other"; there is no fallback to it.
    return std::unexpected(failure(fmt::format("{}: unknown name \"{}\"", field, *name)));
  }
  // Also reached by an object with two keys, or with one key whose value is not null.
  return std::unexpected(failure(fmt::format("{}: expected a name, got {}", field, value.type_name())));
}

// Used for reading and by `document_kind_name`. Inserting or moving a name without the same change
// in `DocumentKind` shifts the meaning of the others; the same holds for the five tables below.
constexpr std::array<std::string_view, 7> kDocumentKinds{"contract", "amendment", "invoice", "distributor_report",
                                                         "statement", "letter", "other"};
constexpr std::array<std::string_view, 3> kWhoseTurns{"us", "them", "nobody"};
constexpr std::array<std::string_view, 8> kContractKinds{"artist_exclusive", "licence", "coproduction", "producer",
                                                         "remixer", "featured", "distribution", "other"};
constexpr std::array<std::string_view, 7> kPartyRoles{"label", "artist", "producer", "licensor",
                                                      "licensee", "distributor", "other"};
constexpr std::array<std::string_view, 6> kRateChannels{"any", "streaming", "download", "physical", "sync", "other"};
constexpr std::array<std::string_view, 3> kRateTerritories{"any", "home", "export"};

// Rule 1 and rule 7, and rule 2's repeated keys, before any record is read.
std::expected<json, ReadFailure> parse_answer(std::string_view text) {
  // The JSON parser skips a leading byte-order mark; an answer is exactly one JSON value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(failure("the answer starts with a byte-order mark"));
  // A plain parse would silently keep just one of two values given for the same key, so repeated
  // keys are refused during the parse, while both can still be seen.
  auto parsed = base::parse_json_refusing_repeated_keys(text);
  if (parsed) return std::move(*parsed);
  switch (parsed.error().kind) {
    case base::JsonRefusal::Kind::repeated_key:
      return std::unexpected(failure(fmt::format("the key \"{}\" is given twice", parsed.error().key)));
    case base::JsonRefusal::Kind::too_deep: return std::unexpected(failure("the answer nests too deep"));
    // Leaves the switch for the general refusal below it.
    case base::JsonRefusal::Kind::not_json: break;
  }
  return std::unexpected(failure("the answer is not one JSON value"));
}

// The common path of the four public readers: parse, then fill one record.
template <typename Record, typename ReadRecord>
std::expected<Record, ReadFailure> read_answer(std::string_view text, ReadRecord&& read_record) {
  auto parsed = parse_answer(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The record is local and returned only after a complete reading, so a caller never sees one
  // that is half filled.
  Record record;
  if (Status read = read_record(*parsed, record); !read) return std::unexpected(std::move(read.error()));
  return record;
}

// Kind and language are bare values, while the signature, the parties and the date each carry a
// quote as evidence.
Status read_classification(const json& value, RawClassification& out) {
  static constexpr std::array<RecordField, 5> kFields{{{"kind", Presence::required},
                                                       {"language", Presence::required},
                                                       {"signed", Presence::optional},
                                                       {"parties", Presence::required},
                                                       {"document_date", Presence::optional}}};
  return read_object(value, strict_form(kFields), "classification", [&](std::size_t index, const json& field) -> Status {
    switch (index) {
      case 0: return read_enum(field, "kind", kDocumentKinds, out.kind);
      case 1: return read_text(field, "language", out.language);
      // The key is "signed", a C++ keyword, so the member cannot have the same name.
      case 2: return read_found_or_null(field, out.is_signed);
      case 3: return read_list(field, "parties", out.parties, read_found<std::string>);
      default: return read_found_or_null(field, out.document_date);
    }
  });
}

// Every field is optional, so an empty object reads as an invoice with nothing filled in; an
// unknown key is still refused.
Status read_invoice(const json& value, RawInvoice& out) {
  static constexpr std::array<RecordField, 7> kFields{{{"vendor", Presence::optional},
                                                       {"number", Presence::optional},
                                                       {"date", Presence::optional},
                                                       {"total_excluding_tax", Presence::optional},
                                                       {"total_including_tax", Presence::optional},
                                                       {"currency", Presence::optional},
                                                       {"purpose", Presence::optional}}};
  return read_object(value, strict_form(kFields), "invoice", [&](std::size_t index, const json& field) -> Status {
    switch (index) {
      case 0: return read_found_or_null(field, out.vendor);
      case 1: return read_found_or_null(field, out.number);
      case 2: return read_found_or_null(field, out.date);
      case 3: return read_found_or_null(field, out.total_excluding_tax);
      case 4: return read_found_or_null(field, out.total_including_tax);
      // The currency is a bare string with no quote. It goes through a local, so a refusal leaves
      // `out.currency` untouched.
      case 5: {
        std::string currency;
        if (Status read = read_text(field, "currency", currency); !read) return read;
        out.currency = std::move(currency);
        return {};
      }
      default: return read_found_or_null(field, out.purpose);
    }
  });
}

// The fields are read independently of one another: an answer with "is_request" false may still
// carry "what" and "due", and both are kept.
Status read_request(const json& value, RawRequest& out) {
  static constexpr std::array<RecordField, 4> kFields{{{"is_request", Presence::required},
                                                       {"what", Presence::optional},
                                                       {"due", Presence::optional},
                                                       {"whose_turn", Presence::required}}};
  return read_object(value, strict_form(kFields), "request", [&](std::size_t index, const json& field) -> Status {
    switch (index) {
      case 0: return read_bool(field, "is_request", out.is_request);
      case 1: return read_found_or_null(field, out.what);
      case 2: return read_found_or_null(field, out.due);
      default: return read_enum(field, "whose_turn", kWhoseTurns, out.whose_turn);
    }
  });
}

// The name needs a quote; the role is a bare name, given as "artist" or as {"artist": null}.
Status read_party(const json& value, RawParty& out) {
  static constexpr std::array<RecordField, 2> kFields{{{"name", Presence::required}, {"role", Presence::required}}};
  return read_object(value, strict_form(kFields), "party", [&](std::size_t index, const json& field) -> Status {
    if (index == 0) return read_found(field, out.name);
    return read_enum(field, "role", kPartyRoles, out.role);
  });
}

Status read_rate(const json& value, RawRate& out) {
  static constexpr std::array<RecordField, 3> kFields{
      {{"channel", Presence::required}, {"territory", Presence::required}, {"percent", Presence::required}}};
  return read_object(value, strict_form(kFields), "rate", [&](std::size_t index, const json& field) -> Status {
    switch (index) {
      case 0: return read_enum(field, "channel", kRateChannels, out.channel);
      // "france" is accepted as a second name for `home`. It is not in `kRateTerritories`, so
      // `rate_territory_name` never gives it back.
      case 1: return read_enum(field, "territory", kRateTerritories, out.territory, "france", RateTerritory::home);
      default: return read_found(field, out.percent);
    }
  });
}

// Only the amount carries a quote; currency and recoupable are bare values, and the currency is
// not checked against a list of codes.
Status read_advance(const json& value, RawAdvance& out) {
  static constexpr std::array<RecordField, 3> kFields{
      {{"amount", Presence::required}, {"currency", Presence::required}, {"recoupable", Presence::required}}};
  return read_object(value, strict_form(kFields), "advance", [&](std::size_t index, const json& field) -> Status {
    switch (index) {
      case 0: return read_found(field, out.amount);
      case 1: return read_text(field, "currency", out.currency);
      default: return read_bool(field, "recoupable", out.recoupable);
    }
  });
}

Status read_option(const json& value, RawOption& out) {
  static constexpr std::array<RecordField, 2> kFields{{{"what", Presence::required}, {"date", Presence::required}}};
  return read_object(value, strict_form(kFields), "option", [&](std::size_t index, const json& field) -> Status {
    if (index == 0) return read_found(field, out.what);
    // The key must be there, but its value may be null or a wrapper without a value, which reads
    // as an option with no date.
    return read_loose(field, out.date);
  });
}

// Every key is required, even for a term the contract does not have; the loose fields express
// absence by null or by a missing value inside the wrapper.
Status read_contract(const json& value, RawContract& out) {
  static constexpr std::array<RecordField, 12> kFields{{{"kind", Presence::required},
                                                        {"parties", Presence::required},
                                                        {"signature_date", Presence::required},
                                                        {"effective_from", Presence::required},
                                                        {"term", Presence::required},
                                                        {"territory", Presence::required},
                                                        {"exclusive", Presence::required},
                                                        {"royalty_rates", Presence::required},
                                                        {"advances", Presence::required},
                                                        {"option_deadlines", Presence::required},
                                                        {"cross_collateralised", Presence::required},
                                                        {"accounting", Presence::required}}};
  return read_object(value, strict_form(kFields), "contract", [&](std::size_t index, const json& field) -> Status {
    switch (index) {
      case 0: return read_enum(field, "kind", kContractKinds, out.kind);
      // A contract with nothing to list gives an empty array here, not null; this applies to the
      // rates, advances and options as well.
      case 1: return read_list(field, "parties", out.parties, read_party);
      case 2: return read_loose(field, out.signature_date);
      case 3: return read_loose(field, out.effective_from);
      case 4: return read_loose(field, out.term);
      case 5: return read_loose(field, out.territory);
      case 6: return read_loose(field, out.exclusive);
      case 7: return read_list(field, "royalty_rates", out.royalty_rates, read_rate);
      case 8: return read_list(field, "advances", out.advances, read_advance);
      case 9: return read_list(field, "option_deadlines", out.option_deadlines, read_option);
      case 10: return read_loose(field, out.cross_collateralised);
      // Stands for index 11. A field added to `kFields` without its own case would also land here
      // and overwrite the accounting.
      default: return read_loose(field, out.accounting);
    }
  });
}

// Serves both kinds of span, since only the type of `value` differs.
template <typename T>
json span_json(const Span<T>& span) {
  json object = json::object();
  object["value"] = span.value;
  object["start"] = span.start;
  object["end"] = span.end;
  // A span without a page keeps the key with null, so the object has the same four keys either
  // way. Both branches are made `json` to give the conditional one type.
  object["page"] = span.page ? json(*span.page) : json(nullptr);
  return object;
}

}  // namespace

// The cast is not checked against the table's length, so the argument must be a declared
// enumerator; this goes for all six name functions. The view returned refers to static text and
// does not expire.
std::string_view document_kind_name(DocumentKind kind) noexcept { return kDocumentKinds[static_cast<std::size_t>(kind)]; }
std::string_view whose_turn_name(WhoseTurn turn) noexcept { return kWhoseTurns[static_cast<std::size_t>(turn)]; }
std::string_view contract_kind_name(ContractKind kind) noexcept { return kContractKinds[static_cast<std::size_t>(kind)]; }
std::string_view party_role_name(PartyRole role) noexcept { return kPartyRoles[static_cast<std::size_t>(role)]; }
std::string_view rate_channel_name(RateChannel channel) noexcept {
  return kRateChannels[static_cast<std::size_t>(channel)];
}
std::string_view rate_territory_name(RateTerritory territory) noexcept {
  return kRateTerritories[static_cast<std::size_t>(territory)];
}

// Strings in the record are copies, so `text` need only live until the call returns. The other
// three readers work the same way.
std::expected<RawClassification, ReadFailure> read_raw_classification(std::string_view text) {
  return read_answer<RawClassification>(text, read_classification);
}
std::expected<RawInvoice, ReadFailure> read_raw_invoice(std::string_view text) {
  return read_answer<RawInvoice>(text, read_invoice);
}
std::expected<RawRequest, ReadFailure> read_raw_request(std::string_view text) {
  return read_answer<RawRequest>(text, read_request);
}
std::expected<RawContract, ReadFailure> read_raw_contract(std::string_view text) {
  return read_answer<RawContract>(text, read_contract);
}

nlohmann::json write_span(const TextSpan& span) { return span_json(span); }
nlohmann::json write_span(const ChoiceSpan& span) { return span_json(span); }
// An absent span is written as null, not as an empty object.
nlohmann::json write_span(const std::optional<TextSpan>& span) { return span ? span_json(*span) : json(nullptr); }
nlohmann::json write_span(const std::optional<ChoiceSpan>& span) { return span ? span_json(*span) : json(nullptr); }

nlohmann::json write_span_list(const std::vector<TextSpan>& spans) {
  // Starting from an array makes an empty list come out as []; a default `json` would be null.
  json list = json::array();
  for (const TextSpan& span : spans) list.push_back(span_json(span));
  return list;
}

nlohmann::json write_extraction_counts(const ExtractionCounts& counts) {
  json object = json::object();
  object["kept"] = counts.kept;
  object["dropped_not_in_document"] = counts.dropped_not_in_document;
  object["dropped_implausible"] = counts.dropped_implausible;
  return object;
}

}  // namespace tallyhand::ai
