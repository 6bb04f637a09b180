/*
 * Turns a suggested key date into a stored one and later marks it done.
 * add_key_date_from_suggestion reads the suggestion, refuses it unless it is an undecided key date
 * with a real calendar day, and writes the new row together with the decision on the suggestion.
 * That decision is what makes a second attempt fail. accept_key_date works on the row id the first
 * function returned and writes its status. Refusals and storage failures share KeyDateError, which
 * tells them apart by the type it holds.
 */
#include "desk/key_dates.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/day_text.hpp"
#include "store/read.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// The rest of the id is the suggestion's id, so one suggestion can lead to one key date row at
// most.
constexpr std::string_view kKeyDatePrefix = "kd-";

// value[key], or null when value is not an object or has no such member.
const json& member_or_null(const json& value, const char* key) {
  // The shared null lives for the whole program, so the returned reference stays valid and calls
  // can be nested: a missing level gives null, and looking inside null gives null again.
  static const json kNull;
  if (!value.is_object()) return kNull;
  const auto found = value.find(key);
  return found == value.end() ? kNull : *found;
}

// A number, an object or a missing member gives the fallback; passing nullptr makes that a JSON
// null.
json text_or(const json& value, json fallback) { return value.is_string() ? value : std::move(fallback); }

json key_date_what(const json& proposal, const json& key_date, const std::string& date,
                   std::string_view suggestion_id) {
  // Starts as an array so that an empty list of days would be stored as [] and not as null.
  json reminders = json::array();
  for (const std::int64_t days : kReminderDays) reminders.push_back(days);
  return json{{"kind", text_or(member_or_null(key_date, "kind"), "option_deadline")},
              {"date", date},
              {"label", text_or(member_or_null(member_or_null(key_date, "what"), "value"), nullptr)},
              {"remind_days_before", std::move(reminders)},
              {"document", member_or_null(proposal, "document")},
              {"suggestion", std::string(suggestion_id)}};
}

}  // namespace

std::string_view key_date_refusal_code(KeyDateRefusal refusal) noexcept {
  switch (refusal) {
    case KeyDateRefusal::not_a_key_date: return "not_a_key_date";
    case KeyDateRefusal::already_decided: return "already_decided";
    case KeyDateRefusal::bad_date: return "bad_date";
  }
  return "not_a_key_date";
}

std::optional<KeyDateRefusal> KeyDateError::refusal() const noexcept {
  if (const auto* refusal = std::get_if<KeyDateRefusal>(&payload_)) return *refusal;
  return std::nullopt;
}

// Null when the error is a refusal; otherwise the pointer is valid as long as this error object
// is.
const PeriodsError* KeyDateError::failure() const noexcept { return std::get_if<PeriodsError>(&payload_); }

std::string KeyDateError::message() const {
  if (const auto* failure = std::get_if<PeriodsError>(&payload_)) return failure->message();
  return std::string(key_date_refusal_code(std::get<KeyDateRefusal>(payload_)));
}

std::expected<std::string, KeyDateError> add_key_date_from_suggestion(store::WorkspaceDb& db,
                                                                      const periods::Authoring& authoring,
                                                                      std::string_view suggestion_id) {
  auto row = store::read_row(db, "suggestion", suggestion_id);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (!*row || (*row)->deleted) return std::unexpected(KeyDateRefusal::not_a_key_date);
  const store::Groups& groups = (*row)->groups;
  const auto proposal = groups.find("proposal");
  // The object test comes first, and a proposal without a kind yields null, which does not equal
  // the text and is refused as well.
  if (proposal == groups.end() || !proposal->second.is_object() ||
      member_or_null(proposal->second, "kind") != json("key_date")) {
    return std::unexpected(KeyDateRefusal::not_a_key_date);
  }
  // The presence of the group is enough, whatever status it holds, so a suggestion decided in some
  // other way cannot be accepted either.
  if (groups.contains("decision")) return std::unexpected(KeyDateRefusal::already_decided);

  // The path is payload, key_date, date, value. A gap anywhere along it ends as null and is
  // refused as bad_date below.
  const json& key_date = member_or_null(member_or_null(proposal->second, "payload"), "key_date");
  const json& date = member_or_null(member_or_null(key_date, "date"), "value");
  // Only a day the calendar has becomes a key date: 2026-02-31 would otherwise be stored, and
  // every reader would take it for 3 March.
  if (!date.is_string() || !base::parse_calendar_date(date.get_ref<const std::string&>())) {
    return std::unexpected(KeyDateRefusal::bad_date);
  }

  const std::string row_id = std::string(kKeyDatePrefix) + std::string(suggestion_id);
  store::Groups key_date_groups;
  key_date_groups.emplace("what", key_date_what(proposal->second, key_date, date.get<std::string>(), suggestion_id));
  key_date_groups.emplace("status", json{{"status", "open"}});
  store::Groups decision;
  decision.emplace("decision", json{{"status", "accepted"}, {"by", authoring.author.name}});
  // Both changes go into one action, so the key date and the decision that bars a second
  // acceptance are committed by the same call.
  const std::array changes{store::RowChange::put("key_date", row_id, std::move(key_date_groups)),
                           store::RowChange::put("suggestion", std::string(suggestion_id), std::move(decision))};
  if (auto committed = periods::commit_authored(db, authoring, "key_date.accept", changes); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return row_id;
}

std::expected<bool, PeriodsError> accept_key_date(store::WorkspaceDb& db, const periods::Authoring& authoring,
                                                  std::string_view row_id) {
  auto row = store::read_row(db, "key_date", row_id);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  // False means there is no live row of that id, and nothing is written; a storage failure is an
  // error instead.
  if (!*row || (*row)->deleted) return false;
  store::Groups status;
  status.emplace("status", json{{"status", "done"}, {"by", authoring.author.name}});
  const store::RowChange put = store::RowChange::put("key_date", std::string(row_id), std::move(status));
  if (auto committed = periods::commit_authored(db, authoring, "key_date.done", std::span(&put, 1)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return true;
}

}  // namespace tallyhand::desk
