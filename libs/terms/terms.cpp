/*
 * Reads the JSON of a deal version into plain structs and writes it back. Each record reader pairs
 * a field table with a lambda that switches on the field index, and the local `read_record` walks
 * the JSON and calls that lambda; variants go through `read_enumeration_form` and then a check of
 * their content. Errors travel up as `TermsError` values through `keep` and `fail`, so the
 * half-filled local record is discarded at the first one. The writers mirror the readers, and a
 * change to a field or variant has to be made on both sides.
 */
#include "terms/terms.hpp"

#include <array>
#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/record_reader.hpp"
#include "terms/dates.hpp"

namespace tallyhand::terms {
namespace {

using json = nlohmann::json;
using base::Decimal;

template <typename T>
using Result = std::expected<T, TermsError>;
using Status = std::expected<void, TermsError>;

// The `std::unexpected` returned here converts to `Status` and to a `Result` of whatever type the
// caller returns, so one helper serves them all.
std::unexpected<TermsError> fail(TermsError error) { return std::unexpected(std::move(error)); }

// Lets range failures be passed straight to `fail`: they become `bad_value` with the shared
// message text, which knows nothing of the JSON field the value came from.
std::unexpected<TermsError> fail(const ValueCheckError& error) {
  return std::unexpected(TermsError(TermsError::Kind::bad_value, value_error_message(error)));
}

// ---- Records in object or array form ----

// The name of one field of a record in messages: "\"rate\" of a rate rule".
std::string field_name(std::string_view record, std::string_view key) {
  return fmt::format("\"{}\" of {}", key, record);
}

// The wording of the deal terms' refusals for the record `record`.
struct RecordMessages {
  using Error = TermsError;
  // A view, not a copy. The readers pass `static constexpr` names, which outlive the messages
  // object.
  std::string_view record;
  std::size_t field_count = 0;
  // Changes only the wording of `not_a_record`. Whether an array is accepted is decided by the
  // form, so both have to receive the same flag.
  bool array_form = true;

  TermsError not_a_record(const json& value) const {
    return TermsError::wrong_type(record, array_form ? "an object or an array" : "an object", value);
  }
  TermsError wrong_length(std::size_t count) const { return TermsError::wrong_length(record, count, field_count); }
  TermsError missing(const base::RecordField& field) const { return TermsError::missing_key(record, field.key); }
};

// Reads a record given as an object (known keys read in the object's order, unknown keys
// ignored) or, when `array_form` allows it, as an array of exactly its values in field order
// (base::read_record). `read_field(index, value)` reads and keeps one field. After the last
// value the required fields are checked in field order and the first missing one is reported.
template <std::size_t N, typename ReadField>
Status read_record(const json& value, std::string_view record, const std::array<base::RecordField, N>& fields,
                   bool array_form, ReadField read_field) {
  // The two `N`s are the shortest and longest array accepted, so optional values can't be left off
  // the end: a rate rule without lists is [null, null, null, "0.15"], and ["0.15"] fails on its
  // length.
  const base::RecordForm form{fields, base::UnknownKeys::skip, {array_form, N, N, true}};
  return base::read_record(value, form, RecordMessages{record, N, array_form}, read_field);
}

// Stores a successful read into `target`, or passes the error on.
template <typename T>
Status keep(Result<T> read, T& target) {
  // On failure `target` keeps its old value; the callers then abandon the record it belongs to.
  if (!read) return fail(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// ---- Values ----

Result<std::string> read_string(const json& value, std::string_view what) {
  if (!value.is_string()) return fail(TermsError::wrong_type(what, "a string", value));
  return value.get<std::string>();
}

// Separates a wrong type from a wrong range. 2.0 and "2" are refused as not being whole numbers,
// while -1 and 4294967296 reach the last return and are reported as out of range.
Result<std::uint32_t> read_version(const json& value) {
  constexpr std::string_view kWhat = "\"version\" of a deal";
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The unsigned test has to come first, because `is_number_integer` is also true for unsigned
  // values. The signed branch then sees negative numbers and values that were built from signed
  // C++ integers.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= kMax) return static_cast<std::uint32_t>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && static_cast<std::uint64_t>(number) <= kMax) return static_cast<std::uint32_t>(number);
  } else {
    return fail(TermsError::wrong_type(kWhat, "a whole number from 0 to 4294967295", value));
  }
  return fail(TermsError(TermsError::Kind::bad_value,
                         fmt::format("{} must be from 0 to 4294967295, got {}", kWhat, value.dump())));
}

// Works in two steps: the text becomes a decimal, then the decimal is checked as a rate. `what`
// appears in messages of the first step only; a value such as "1.5" parses and then fails with the
// rate's own message.
Result<Rate> read_rate_text(const json& value, std::string_view what) {
  const auto decimal = read_decimal_text(value, what);
  if (!decimal) return fail(decimal.error());
  const auto rate = rate_from_decimal(*decimal);
  if (!rate) return fail(rate.error());
  return *rate;
}

Result<Decimal> read_multiplier(const json& value) {
  const auto decimal = read_decimal_text(value, field_name("an abattement", "multiplier"));
  if (!decimal) return decimal;
  // Zero is excluded and one is included: "0" and "1.01" fail, "1" passes and leaves the rate
  // unchanged.
  if (*decimal <= Decimal() || *decimal > Decimal::from_int(1)) return fail(ValueCheckError::bad_abattement(*decimal));
  return decimal;
}

// A list whose elements are read by `read_element(element)`.
template <typename T, typename ReadElement>
Result<std::vector<T>> read_list(const json& value, std::string_view what, ReadElement read_element) {
  // Null is refused here as well. Lists that may be absent have to come through
  // `read_optional_list` or test for null before calling.
  if (!value.is_array()) return fail(TermsError::wrong_type(what, "an array", value));
  std::vector<T> out;
  out.reserve(value.size());
  for (const json& element : value) {
    auto read = read_element(element);
    // The first bad element ends the list. Its error is handed on as the element reader made it,
    // without the element's position.
    if (!read) return fail(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

// An optional list: null is absent, an array is present (an empty one too).
template <typename T, typename ReadElement>
Result<std::optional<std::vector<T>>> read_optional_list(const json& value, std::string_view what,
                                                         ReadElement read_element) {
  // Null and [] must stay apart: an absent list places no condition, whereas a present empty one
  // matches no sale line. Merging them would turn a rule for everything into a rule for nothing,
  // or the reverse.
  if (value.is_null()) return std::optional<std::vector<T>>();
  auto list = read_list<T>(value, what, read_element);
  if (!list) return fail(std::move(list.error()));
  return std::optional<std::vector<T>>(std::move(*list));
}

Result<std::vector<std::string>> read_string_list(const json& value, std::string_view what) {
  // The list's name also serves for its elements, so a number inside "tracks" is reported under
  // the name of the whole list.
  return read_list<std::string>(value, what, [&](const json& element) { return read_string(element, what); });
}

// `what` is used when the value is not an array; a bad element is described by
// `read_channel_value` itself. The territory and usage readers below work the same way.
Result<std::optional<std::vector<Channel>>> read_channels(const json& value, std::string_view what) {
  return read_optional_list<Channel>(value, what, read_channel_value);
}

Result<std::optional<std::vector<Territory>>> read_territories(const json& value, std::string_view what) {
  return read_optional_list<Territory>(value, what, read_territory_scope_value);
}

Result<std::optional<std::vector<Usage>>> read_usages(const json& value, std::string_view what) {
  return read_optional_list<Usage>(value, what, read_usage_value);
}

// The content under a variant name that carries content: it must be there, not a bare name.
Result<const json*> required_content(const EnumerationValue& form, std::string_view type, const json& value) {
  // Tests whether content exists, not what it is. "tracks" as a bare name fails here, but
  // {"tracks": null} passes and is then refused by the list reader, which wants an array.
  if (form.content == nullptr) {
    return fail(TermsError::wrong_type(type, fmt::format("an object {{\"{}\": ...}}", form.name), value));
  }
  // Hands out the pointer held by the form rather than a copy, so the JSON behind it has to stay
  // alive while the content is read.
  return form.content;
}

// A variant that carries nothing: its name alone or {name: null}.
Status no_content(const EnumerationValue& form) {
  if (form.content != nullptr && !form.content->is_null()) {
    return fail(TermsError::wrong_type(fmt::format("the value under \"{}\"", form.name), "null", *form.content));
  }
  return {};
}

Result<ProfitSplit> read_profit_split(const json& value) {
  static constexpr std::string_view kRecord = "the profit split";
  static constexpr std::array<base::RecordField, 2> kFields = {{{"share"}, {"pot"}}};
  ProfitSplit split;
  // The `false` turns the array form off: ["0.5", "p"] is refused, and the message asks for an
  // object only.
  const Status read = read_record(value, kRecord, kFields, false, [&](std::size_t i, const json& v) -> Status {
    if (i == 0) return keep(read_rate_text(v, field_name(kRecord, "share")), split.share);
    return keep(read_string(v, field_name(kRecord, "pot")), split.pot);
  });
  if (!read) return fail(read.error());
  return split;
}

// ---- Writers ----

json decimal_text(const Decimal& value) { return value.to_string(); }

template <typename T, typename Write>
json optional_list_to_json(const std::optional<std::vector<T>>& list, Write write) {
  // Absent becomes null and a present empty list becomes [], which is what `read_optional_list`
  // needs to restore the difference.
  if (!list) return nullptr;
  return write(std::span<const T>(*list));
}

json string_list_to_json(const std::vector<std::string>& list) {
  // Starts as an array because a default `json` is null: an empty list would otherwise be written
  // as null, which `read_list` refuses. `records_to_json` does the same for the same reason.
  json out = json::array();
  for (const auto& item : list) out.push_back(item);
  return out;
}

// Absent lists are written as null keys rather than left out, so the object has the same four keys
// for every rule. `rate_rules_to_json` builds on this and replaces the rate.
json rule_to_json(const RateRule& rule) {
  return json{{"channels", optional_list_to_json(rule.channels, channels_to_json)},
              {"territories", optional_list_to_json(rule.territories, territories_to_json)},
              {"usages", optional_list_to_json(rule.usages, usages_to_json)},
              {"rate", decimal_text(rule.rate.value())}};
}

json abattement_to_json(const Abattement& abattement) {
  return json{{"label", abattement.label},
              {"multiplier", decimal_text(abattement.multiplier)},
              {"channels", optional_list_to_json(abattement.channels, channels_to_json)},
              {"territories", optional_list_to_json(abattement.territories, territories_to_json)},
              {"tracks", abattement.tracks ? string_list_to_json(*abattement.tracks) : json(nullptr)},
              {"window", abattement.window ? period_to_json(*abattement.window) : json(nullptr)}};
}

json escalation_to_json(const Escalation& escalation) {
  return json{{"counter", std::string(name_of(escalation.counter))},
              {"threshold", decimal_text(escalation.threshold)},
              {"channels", optional_list_to_json(escalation.channels, channels_to_json)},
              {"rate", decimal_text(escalation.rate.value())}};
}

template <typename T, typename Write>
json records_to_json(const std::vector<T>& records, Write write) {
  json out = json::array();
  for (const auto& record : records) out.push_back(write(record));
  return out;
}

// Whatever is not a `TracksScope` is written as "catalogue". That holds while the variant has two
// alternatives; a third would need its own branch here, or it would be stored under the wrong
// name.
json scope_to_json(const DealScope& scope) {
  if (const auto* tracks = std::get_if<TracksScope>(&scope)) {
    return json{{"tracks", string_list_to_json(tracks->tracks)}};
  }
  return "catalogue";
}

json mode_to_json(const DealMode& mode) {
  if (const auto* split = std::get_if<ProfitSplit>(&mode)) {
    return json{{"profit_split", json{{"share", decimal_text(split->share.value())}, {"pot", split->pot}}}};
  }
  // With the profit split ruled out, the variant holds royalty terms. `std::get` throws on another
  // alternative, so a new mode has to be handled before this line.
  const auto& royalty = std::get<RoyaltyTerms>(mode);
  return json{{"royalty", json{{"rules", records_to_json(royalty.rules, rule_to_json)},
                               {"abattements", records_to_json(royalty.abattements, abattement_to_json)},
                               {"escalations", records_to_json(royalty.escalations, escalation_to_json)}}}};
}

json paid_from_to_json(const PaidFrom& paid_from) {
  // The double braces matter: they make the object {"deal": id}, while a single pair would make
  // the array ["deal", id].
  if (const auto* deal = std::get_if<PaidFromDeal>(&paid_from)) return json{{"deal", deal->deal}};
  return "label";
}

json beneficiary_to_json(const Beneficiary& beneficiary) {
  return json{{"payee", beneficiary.payee}, {"share", decimal_text(beneficiary.share.value())}};
}

}  // namespace

// Values other than `net_revenue` are named "units", so a new counter needs a change here as well
// as in `read_step_counter`.
std::string_view name_of(StepCounter counter) {
  return counter == StepCounter::net_revenue ? "net_revenue" : "units";
}

std::expected<Decimal, TermsError> read_decimal_text(const json& value, std::string_view what) {
  if (!value.is_string()) return fail(TermsError::wrong_type(what, "a decimal number as a string", value));
  // `get_ref` avoids copying the text but throws when the value is not a string, so the type check
  // above has to stay in front of it.
  auto decimal = Decimal::parse(value.get_ref<const std::string&>());
  if (!decimal) {
    return fail(TermsError(TermsError::Kind::bad_decimal, fmt::format("{}: {}", what, decimal.error().message())));
  }
  return *decimal;
}

std::expected<base::Period, TermsError> read_period(const json& value) {
  // A month number outside 1 to 12 is reported with the shared month message.
  if (value.is_object()) {
    // This pass looks at months before the real read, so {"to": {"year": 2024, "month": 13}}
    // reports the month, not the missing "from". Absent bounds, bounds that are not objects and
    // missing months are skipped and left to `read_stored_period`.
    for (const char* bound : {"from", "to"}) {
      const auto member = value.find(bound);
      if (member == value.end() || !member->is_object()) continue;
      const auto month = member->find("month");
      if (month == member->end()) continue;
      // Starts at a valid month so that a text or a fraction, which neither branch below picks up,
      // passes this check and gets its verdict from `read_stored_period`.
      std::int64_t number = 1;
      if (month->is_number_unsigned()) {
        // Any month above 255 is folded to 256, which fits the signed type and still fails both
        // range tests. The message prints the JSON value itself, so 300 is shown as 300.
        number = month->get<std::uint64_t>() > 255 ? 256 : static_cast<std::int64_t>(month->get<std::uint64_t>());
      } else if (month->is_number_integer()) {
        number = month->get<std::int64_t>();
      }
      if (number >= 1 && number <= 12) continue;
      // `bad_month` takes an 8-bit number, so 0 and 13 to 255 can go through it. Negative and
      // larger numbers would wrap in the cast and name a different month, hence the separate
      // message below.
      if (number >= 0 && number <= 255) return fail(ValueCheckError::bad_month(static_cast<std::uint8_t>(number)));
      return fail(TermsError(TermsError::Kind::bad_value, fmt::format("a month is 1 to 12, got {}", month->dump())));
    }
  }
  // Read as every stored period is: the object form or the array form [from, to], members other
  // than "from" and "to" ignored, and the bounds not compared (a window whose "from" lies after
  // its "to" is read as it stands; the contract form that makes one checks the order).
  auto period = read_stored_period(value);
  if (period) return *period;
  using RecordKind = RecordError::Kind;
  // Translates the record reader's error kinds into those of the deal terms and keeps the message.
  // Kinds not listed in the switch stay `wrong_type`.
  TermsError::Kind kind = TermsError::Kind::wrong_type;
  switch (period.error().kind()) {
    case RecordKind::missing_member: kind = TermsError::Kind::missing_key; break;
    case RecordKind::wrong_length: kind = TermsError::Kind::wrong_length; break;
    case RecordKind::out_of_width:
    case RecordKind::bad_value: kind = TermsError::Kind::bad_value; break;
    default: break;
  }
  return fail(TermsError(kind, period.error().message()));
}

json period_to_json(const base::Period& period) { return period.to_json(); }

std::expected<StepCounter, TermsError> read_step_counter(const json& value) {
  const auto form = read_enumeration_form(value, "a step counter");
  if (!form) return fail(form.error());
  // "units" is the starting value, so that name needs no assignment; the `else if` only has to
  // reject names that are neither of the two.
  StepCounter counter = StepCounter::units;
  if (form->name == "net_revenue") {
    counter = StepCounter::net_revenue;
  } else if (form->name != "units") {
    static constexpr std::array<std::string_view, 2> kNames = {"units", "net_revenue"};
    return fail(TermsError::unknown_name("step counter", form->name, kNames));
  }
  // Runs after the name is known to be valid, so an unknown name is reported in preference to
  // unexpected content. {"units": null} passes, {"units": 3} fails.
  const Status empty = no_content(*form);
  if (!empty) return fail(empty.error());
  return counter;
}

std::expected<RateRule, TermsError> read_rate_rule(const json& value) {
  static constexpr std::string_view kRecord = "a rate rule";
  static constexpr std::array<base::RecordField, 4> kFields = {{{"channels", base::Presence::nullable},
                                                                {"territories", base::Presence::nullable},
                                                                {"usages", base::Presence::nullable},
                                                                {"rate"}}};
  // The lists start out absent, so a missing nullable key needs no extra step: {"rate": "0.15"}
  // alone reads as a catch-all rule.
  RateRule rule;
  const Status read = read_record(value, kRecord, kFields, true, [&](std::size_t i, const json& v) -> Status {
    const std::string what = field_name(kRecord, kFields[i].key);
    switch (i) {
      case 0: return keep(read_channels(v, what), rule.channels);
      case 1: return keep(read_territories(v, what), rule.territories);
      case 2: return keep(read_usages(v, what), rule.usages);
      // `default` stands for index 3, the last entry of `kFields`. A field added to the table
      // without its own case would be read as the rate and overwrite it.
      default: return keep(read_rate_text(v, what), rule.rate);
    }
  });
  if (!read) return fail(read.error());
  return rule;
}

std::expected<Abattement, TermsError> read_abattement(const json& value) {
  static constexpr std::string_view kRecord = "an abattement";
  static constexpr std::array<base::RecordField, 6> kFields = {{{"label"},
                                                                {"multiplier"},
                                                                {"channels", base::Presence::nullable},
                                                                {"territories", base::Presence::nullable},
                                                                {"tracks", base::Presence::nullable},
                                                                {"window", base::Presence::nullable}}};
  Abattement abattement;
  const Status read = read_record(value, kRecord, kFields, true, [&](std::size_t i, const json& v) -> Status {
    const std::string what = field_name(kRecord, kFields[i].key);
    switch (i) {
      case 0: return keep(read_string(v, what), abattement.label);
      case 1: return keep(read_multiplier(v), abattement.multiplier);
      case 2: return keep(read_channels(v, what), abattement.channels);
      case 3: return keep(read_territories(v, what), abattement.territories);
      case 4:
        // `read_string_list` refuses null, so the absent case is settled here before it is called.
        if (v.is_null()) {
          abattement.tracks.reset();
          return {};
        }
        // `emplace` makes an empty list for `keep` to fill. If the read fails, `tracks` is left
        // present and empty, which does no harm because the whole abattement is then dropped.
        return keep(read_string_list(v, what), abattement.tracks.emplace());
      default:
        if (v.is_null()) {
          abattement.window.reset();
          return {};
        }
        // Follows the same pattern as `tracks`: null is handled first, because `read_period`
        // expects a period.
        return keep(read_period(v), abattement.window.emplace());
    }
  });
  if (!read) return fail(read.error());
  return abattement;
}

std::expected<Escalation, TermsError> read_escalation(const json& value) {
  static constexpr std::string_view kRecord = "an escalation";
  static constexpr std::array<base::RecordField, 4> kFields = {
      {{"counter"}, {"threshold"}, {"channels", base::Presence::nullable}, {"rate"}}};
  Escalation escalation;
  const Status read = read_record(value, kRecord, kFields, true, [&](std::size_t i, const json& v) -> Status {
    const std::string what = field_name(kRecord, kFields[i].key);
    switch (i) {
      case 0: return keep(read_step_counter(v), escalation.counter);
      // Only the text is checked, so a negative threshold such as "-5" is read as it stands,
      // whereas `rate` below has to pass the rate check.
      case 1: return keep(read_decimal_text(v, what), escalation.threshold);
      case 2: return keep(read_channels(v, what), escalation.channels);
      default: return keep(read_rate_text(v, what), escalation.rate);
    }
  });
  if (!read) return fail(read.error());
  return escalation;
}

std::expected<Beneficiary, TermsError> read_beneficiary(const json& value) {
  static constexpr std::string_view kRecord = "a beneficiary";
  static constexpr std::array<base::RecordField, 2> kFields = {{{"payee"}, {"share"}}};
  Beneficiary beneficiary;
  const Status read = read_record(value, kRecord, kFields, true, [&](std::size_t i, const json& v) -> Status {
    const std::string what = field_name(kRecord, kFields[i].key);
    if (i == 0) return keep(read_string(v, what), beneficiary.payee);
    return keep(read_rate_text(v, what), beneficiary.share);
  });
  if (!read) return fail(read.error());
  return beneficiary;
}

std::expected<RoyaltyTerms, TermsError> read_royalty_terms(const json& value) {
  static constexpr std::string_view kRecord = "the royalty terms";
  static constexpr std::array<base::RecordField, 3> kFields = {{{"rules"}, {"abattements"}, {"escalations"}}};
  RoyaltyTerms terms;
  // No array form here, and no key is nullable: {"rules": []} fails on the missing "abattements",
  // so empty lists have to be written out.
  const Status read = read_record(value, kRecord, kFields, false, [&](std::size_t i, const json& v) -> Status {
    const std::string what = field_name(kRecord, kFields[i].key);
    switch (i) {
      // The element type is named explicitly because it occurs only in the return type of
      // `read_list` and can't be deduced from the reader passed in.
      case 0: return keep(read_list<RateRule>(v, what, read_rate_rule), terms.rules);
      case 1: return keep(read_list<Abattement>(v, what, read_abattement), terms.abattements);
      default: return keep(read_list<Escalation>(v, what, read_escalation), terms.escalations);
    }
  });
  if (!read) return fail(read.error());
  return terms;
}

std::expected<DealScope, TermsError> read_deal_scope(const json& value) {
  static constexpr std::string_view kType = "a deal scope";
  const auto form = read_enumeration_form(value, kType);
  if (!form) return fail(form.error());
  if (form->name == "catalogue") {
    const Status empty = no_content(*form);
    if (!empty) return fail(empty.error());
    return CatalogueScope{};
  }
  if (form->name == "tracks") {
    const auto content = required_content(*form, kType, value);
    if (!content) return fail(content.error());
    // The first star unwraps the result and the second follows the pointer to the JSON content, so
    // the error check above must come first.
    auto tracks = read_string_list(**content, "the tracks of a deal scope");
    if (!tracks) return fail(tracks.error());
    return TracksScope{std::move(*tracks)};
  }
  static constexpr std::array<std::string_view, 2> kNames = {"catalogue", "tracks"};
  return fail(TermsError::unknown_name("deal scope", form->name, kNames));
}

std::expected<DealMode, TermsError> read_deal_mode(const json& value) {
  static constexpr std::string_view kType = "a deal model";
  const auto form = read_enumeration_form(value, kType);
  if (!form) return fail(form.error());
  // Both names carry content, so they share one content check. An unknown name skips it and gets
  // the message listing the accepted names.
  if (form->name == "royalty" || form->name == "profit_split") {
    const auto content = required_content(*form, kType, value);
    if (!content) return fail(content.error());
    if (form->name == "royalty") {
      auto terms = read_royalty_terms(**content);
      if (!terms) return fail(terms.error());
      return DealMode(std::move(*terms));
    }
    auto split = read_profit_split(**content);
    if (!split) return fail(split.error());
    return DealMode(std::move(*split));
  }
  static constexpr std::array<std::string_view, 2> kNames = {"royalty", "profit_split"};
  return fail(TermsError::unknown_name("deal model", form->name, kNames));
}

// Built like `read_deal_scope`: one name without content, one with. {"deal": "d2"} gives a
// `PaidFromDeal`, while the bare name "deal" fails for lack of content. The id is taken as it
// stands, even when empty.
std::expected<PaidFrom, TermsError> read_paid_from(const json& value) {
  static constexpr std::string_view kType = "a paid-from";
  const auto form = read_enumeration_form(value, kType);
  if (!form) return fail(form.error());
  if (form->name == "label") {
    const Status empty = no_content(*form);
    if (!empty) return fail(empty.error());
    return PaidFromLabel{};
  }
  if (form->name == "deal") {
    const auto content = required_content(*form, kType, value);
    if (!content) return fail(content.error());
    auto deal = read_string(**content, "the paying deal of a paid-from");
    if (!deal) return fail(deal.error());
    return PaidFromDeal{std::move(*deal)};
  }
  static constexpr std::array<std::string_view, 2> kNames = {"label", "deal"};
  return fail(TermsError::unknown_name("paid-from", form->name, kNames));
}

std::expected<Deal, TermsError> read_deal(const json& value) {
  static constexpr std::string_view kRecord = "a deal";
  static constexpr std::array<base::RecordField, 8> kFields = {
      {{"id"}, {"version"}, {"account"}, {"scope"}, {"model"}, {"paid_from"}, {"beneficiaries"}, {"min_payout"}}};
  Deal deal;
  // In the object form, value errors come before missing keys: {"version": -1} reports the
  // version, not the absent "id". As `nlohmann::json` keeps object keys sorted, a bad "account" is
  // reported before a bad "id".
  const Status read = read_record(value, kRecord, kFields, true, [&](std::size_t i, const json& v) -> Status {
    const std::string what = field_name(kRecord, kFields[i].key);
    switch (i) {
      case 0: return keep(read_string(v, what), deal.id);
      case 1: return keep(read_version(v), deal.version);
      case 2: return keep(read_string(v, what), deal.account);
      case 3: return keep(read_deal_scope(v), deal.scope);
      case 4: return keep(read_deal_mode(v), deal.model);
      case 5: return keep(read_paid_from(v), deal.paid_from);
      case 6: return keep(read_list<Beneficiary>(v, what, read_beneficiary), deal.beneficiaries);
      default: return keep(read_decimal_text(v, what), deal.min_payout);
    }
  });
  if (!read) return fail(read.error());
  return deal;
}

// `Deal` has no currency, and `read_deal` skips that key, so a caller that reads a deal and writes
// it back has to supply the currency itself.
std::map<std::string, json> deal_terms_to_json(const Deal& deal, std::string_view currency) {
  json terms{{"id", deal.id},
             {"version", deal.version},
             {"account", deal.account},
             {"scope", scope_to_json(deal.scope)},
             {"model", mode_to_json(deal.model)},
             {"paid_from", paid_from_to_json(deal.paid_from)},
             {"beneficiaries", records_to_json(deal.beneficiaries, beneficiary_to_json)},
             {"min_payout", decimal_text(deal.min_payout)},
             {"currency", std::string(currency)}};
  std::map<std::string, json> groups;
  groups.emplace("terms", std::move(terms));
  return groups;
}

json rate_rules_to_json(const std::vector<RateRule>& rules) {
  json out = json::array();
  for (const RateRule& rule : rules) {
    // Tests presence, not content: a rule whose only list is present but empty is kept.
    if (!rule.channels && !rule.territories && !rule.usages) continue;
    json entry = rule_to_json(rule);
    // Replaces the decimal text set by `rule_to_json`: "0.15" becomes 1500. The entry is therefore
    // output only, since `read_rate_rule` refuses a rate given as a number.
    entry["rate"] = rate_basis_points(rule.rate);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace tallyhand::terms
