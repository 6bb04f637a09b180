/*
 * Converts the JSON groups of stored runs, statements and corrections to typed records and back.
 * The readers use small helpers that look up one member and turn a missing or mistyped one into a
 * default or an absent value; the few required members are checked by the readers themselves.
 * Statements and issued corrections keep a copy of their group, and their writers start from that
 * copy and overwrite the interpreted members, so the other members survive a read and write. An
 * open correction keeps no group, so its writer builds a fresh one.
 */
#include "periods/stored_runs.hpp"

#include <limits>

#include "terms/record_reader.hpp"

namespace tallyhand::periods {
namespace {

using json = nlohmann::json;
using namespace terms::reading;

constexpr std::string_view kCorrectionTable = "correction";

// The member `key` of `group`, or null when the group is not an object or lacks it.
const json* member(const json& group, std::string_view key) {
  if (!group.is_object()) return nullptr;
  const auto found = group.find(key);
  // The pointer refers into `group` and is valid only while that object lives unchanged.
  return found == group.end() ? nullptr : &*found;
}

// Text, default empty.
std::string text_or_empty(const json& group, std::string_view key) {
  const json* value = member(group, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Optional text.
std::optional<std::string> optional_text(const json& group, std::string_view key) {
  const json* value = member(group, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Count: a JSON integer 0 to 4294967295, else 1.
std::uint32_t count_or_one(const json& group, std::string_view key) {
  const json* value = member(group, key);
  if (value == nullptr) return 1;
  const auto number = integer_of(*value);
  // The range is checked before the cast below, which would otherwise wrap: 4294967296 and -1 both
  // give 1, while 0 is in range and stays 0.
  if (!number || number->unsigned_above || number->value < 0 ||
      number->value > std::numeric_limits<std::uint32_t>::max()) {
    return 1;
  }
  return static_cast<std::uint32_t>(number->value);
}

// Flag: true only for the JSON value true.
bool flag(const json& group, std::string_view key) {
  const json* value = member(group, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Text set: the string elements, sorted, without repeats; empty unless an array.
terms::TextSet text_set(const json& group, std::string_view key) {
  const json* value = member(group, key);
  return value != nullptr ? terms::read_string_set(*value) : terms::TextSet();
}

// A missing period and one that does not read look the same to the caller, which decides what that
// means: an error for a run, no record for a correction, an absent field for a statement.
std::optional<base::Period> optional_period(const json& group, std::string_view key) {
  const json* value = member(group, key);
  if (value == nullptr) return std::nullopt;
  auto period = terms::read_stored_period(*value);
  if (!period) return std::nullopt;
  return *period;
}

void put_optional_text(json& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) {
    out[std::string(key)] = *text;
  } else {
    // `out` usually starts as a copy of the stored group, so an absent value has to be removed or
    // the old text would come back on the next read.
    out.erase(std::string(key));
  }
}

// The adjustments of an issued correction: none when the member is missing; otherwise every
// element must read.
std::expected<std::vector<terms::StoredAdjustment>, terms::RecordError> read_adjustments(const json& group) {
  const json* value = member(group, "adjustments");
  if (value == nullptr) return std::vector<terms::StoredAdjustment>();
  return read_sequence<terms::StoredAdjustment>(*value, terms::read_stored_adjustment);
}

json adjustments_to_json(const std::vector<terms::StoredAdjustment>& adjustments) {
  json out = json::array();
  for (const auto& adjustment : adjustments) out.push_back(terms::stored_adjustment_to_json(adjustment));
  return out;
}

}  // namespace

std::string_view name_of(CorrectionRoute route) {
  // These texts are what read_correction_route accepts, letter for letter; a change to one side
  // alone would make issued corrections unreadable.
  return route == CorrectionRoute::reissue ? "reissue" : "next_statement";
}

std::optional<CorrectionRoute> read_correction_route(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "reissue") return CorrectionRoute::reissue;
  if (text == "next_statement") return CorrectionRoute::next_statement;
  return std::nullopt;
}

std::expected<StoredRun, PeriodsError> read_stored_run(std::string_view row_id, const store::Groups& groups) {
  const auto group = groups.find("run");
  if (group == groups.end()) return std::unexpected(PeriodsError::unreadable_row(std::string(row_id), "statement_run"));
  // A "run" group that is not an object also ends in the error below, because the member lookup
  // then finds no period.
  auto period = optional_period(group->second, "period");
  if (!period) return std::unexpected(PeriodsError::unreadable_row(std::string(row_id), "statement_run"));
  return StoredRun{std::string(row_id), group->second, *period};
}

json run_group(const base::Period& period, const std::optional<terms::StoredDate>& issued_on, json extra) {
  // An `extra` that is not an object is dropped, since members could not be set on it.
  json out = extra.is_object() ? std::move(extra) : json::object();
  // The period starts as a new object, so nothing from a period in `extra` is mixed into it.
  out["period"] = json::object();
  terms::put_month_field(out["period"], "from", period.from);
  terms::put_month_field(out["period"], "to", period.to);
  if (issued_on) {
    out["issued_on"] = terms::date_to_json(*issued_on);
  } else {
    // Without a day, one carried in by `extra` must go too, or the group would claim an issue day
    // the caller did not give.
    out.erase("issued_on");
  }
  return out;
}

IssuedStatement read_statement_group(std::string_view row_id, const json& group) {
  IssuedStatement statement;
  statement.id = std::string(row_id);
  statement.run = optional_text(group, "run");
  if (const json* day = member(group, "issued_on")) statement.issued_on = terms::date_text(*day);
  statement.account = text_or_empty(group, "account");
  statement.number = text_or_empty(group, "number");
  statement.version = count_or_one(group, "version");
  statement.replaces = optional_text(group, "replaces");
  statement.correction = optional_text(group, "correction");
  statement.period = optional_period(group, "period");
  statement.imported = flag(group, "imported");
  statement.currency = text_or_empty(group, "currency");
  // A due amount that does not read leaves the field absent, which stays distinct from an amount
  // of zero.
  if (const json* due = member(group, "due")) {
    if (auto amount = read_decimal(*due)) statement.due = *amount;
  }
  if (const json* closing = member(group, "closing")) {
    if (auto read = terms::read_closing(*closing)) statement.closing = std::move(*read);
  }
  statement.chained_from = optional_text(group, "chained_from");
  if (const json* adjustments = member(group, "adjustments"); adjustments != nullptr && adjustments->is_array()) {
    for (const auto& element : *adjustments) {
      // Elements of other types are skipped one by one: ["A1", 7, "A2"] reads as A1 and A2. This
      // differs from an issued correction, where one unreadable adjustment fails the row.
      if (element.is_string()) statement.adjustments.push_back(element.get<std::string>());
    }
  }
  statement.language = optional_text(group, "language");
  // The copy is what statement_group starts from; without it, members that have no typed field
  // would be lost when the statement is written again.
  statement.group = group;
  return statement;
}

json statement_group(const IssuedStatement& statement, const std::optional<terms::StoredDate>& issued_on) {
  json out = statement.group.is_object() ? statement.group : json::object();
  put_optional_text(out, "run", statement.run);
  // The day comes from the argument alone. `statement.issued_on` is not written, as it is a text
  // and the history may have filled it in from the run.
  if (issued_on) {
    out["issued_on"] = terms::date_to_json(*issued_on);
  } else {
    out.erase("issued_on");
  }
  out["account"] = statement.account;
  out["number"] = statement.number;
  out["version"] = statement.version;
  put_optional_text(out, "replaces", statement.replaces);
  put_optional_text(out, "correction", statement.correction);
  if (statement.period) {
    // run_group is called only for its object form of a period; the rest of its result is
    // discarded.
    out["period"] = run_group(*statement.period, std::nullopt)["period"];
  } else {
    out.erase("period");
  }
  out["imported"] = statement.imported;
  out["currency"] = statement.currency;
  if (statement.due) {
    out["due"] = statement.due->to_string();
  } else {
    out.erase("due");
  }
  if (statement.closing) {
    out["closing"] = terms::closing_to_json(*statement.closing);
  } else {
    out.erase("closing");
  }
  put_optional_text(out, "chained_from", statement.chained_from);
  // Written even when empty, so a group that had no "adjustments" gains an empty array, which
  // reads back the same.
  out["adjustments"] = statement.adjustments;
  put_optional_text(out, "language", statement.language);
  return out;
}

std::optional<OpenCorrection> read_open_correction(std::string_view row_id, const json& group) {
  auto period = optional_period(group, "period");
  if (!period) return std::nullopt;
  OpenCorrection correction;
  correction.id = std::string(row_id);
  correction.run = text_or_empty(group, "run");
  correction.reason = text_or_empty(group, "reason");
  correction.period = *period;
  // Missing pins leave the default value and do not reject the correction; only the period can do
  // that.
  if (const json* pins = member(group, "pins")) correction.pins = terms::read_pins(*pins);
  return correction;
}

std::expected<std::optional<IssuedCorrection>, PeriodsError> read_issued_correction(std::string_view row_id,
                                                                                    const json& group) {
  // The period is tested first, so a row without one gives no record even if its route or
  // adjustments would be errors. The record has no period field, which is why
  // issued_correction_group takes it as an argument.
  if (!optional_period(group, "period")) return std::optional<IssuedCorrection>();
  const json* route_value = member(group, "route");
  const auto route = route_value != nullptr ? read_correction_route(*route_value) : std::nullopt;
  // A missing route is refused like an unknown one; the default in the struct is never used for a
  // stored row.
  if (!route) return std::unexpected(PeriodsError::unreadable_row(std::string(row_id), kCorrectionTable));
  auto adjustments = read_adjustments(group);
  if (!adjustments) return std::unexpected(PeriodsError::unreadable_row(std::string(row_id), kCorrectionTable));

  IssuedCorrection correction;
  correction.id = std::string(row_id);
  correction.run = text_or_empty(group, "run");
  correction.reason = text_or_empty(group, "reason");
  correction.adjustments = std::move(*adjustments);
  correction.pot_adjustments = text_set(group, "pot_adjustments");
  if (const json* closings = member(group, "pot_closings")) {
    if (auto read = terms::read_pot_closing(*closings)) correction.pot_closings = std::move(*read);
  }
  if (const json* left_out = member(group, "left_out"); left_out != nullptr && left_out->is_array()) {
    // The array test above is needed because this conversion throws on other types. The elements
    // are kept as raw JSON, whatever they hold.
    correction.left_out = left_out->get<std::vector<json>>();
  }
  correction.group = group;
  correction.reports = text_set(group, "reports");
  correction.income = text_set(group, "income");
  if (const json* day = member(group, "issued_on")) correction.issued_on = terms::read_date(*day);
  correction.number = count_or_one(group, "number");
  correction.route = *route;
  return correction;
}

json open_correction_group(const OpenCorrection& correction, const std::optional<terms::StoredDate>& opened_on) {
  // No issue day is passed, so the group has no "issued_on"; the opening day goes under its own
  // key below.
  json out = run_group(correction.period, std::nullopt);
  out["run"] = correction.run;
  out["reason"] = correction.reason;
  out["pins"] = terms::pins_to_json(correction.pins);
  if (opened_on) out["opened_on"] = terms::date_to_json(*opened_on);
  return out;
}

json issued_correction_group(const IssuedCorrection& correction, const base::Period& period) {
  // The stored group goes in as `extra`, so its uninterpreted members are kept while the period
  // and issue day are replaced. The assignments that follow must come after this call, or the old
  // members would overwrite them.
  json out = run_group(period, correction.issued_on, correction.group);
  out["run"] = correction.run;
  out["reason"] = correction.reason;
  out["route"] = std::string(name_of(correction.route));
  out["adjustments"] = adjustments_to_json(correction.adjustments);
  out["number"] = correction.number;
  if (correction.pot_closings) {
    out["pot_closings"] = terms::pot_closings_to_json(*correction.pot_closings);
  } else {
    out.erase("pot_closings");
  }
  out["pot_adjustments"] = terms::string_set_to_json(correction.pot_adjustments);
  // An empty list is still written as an array; only an absent one removes the member, so the two
  // remain distinct when read back.
  if (correction.left_out) {
    out["left_out"] = *correction.left_out;
  } else {
    out.erase("left_out");
  }
  out["reports"] = terms::string_set_to_json(correction.reports);
  out["income"] = terms::string_set_to_json(correction.income);
  return out;
}

}  // namespace tallyhand::periods
