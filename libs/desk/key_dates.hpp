// Key dates: dates that the label must not miss (the deadline to exercise an option, the end of
// a term), accepted from suggestions that the reading of documents made ("key_dates.accept")
// and later marked done ("key_dates.done").
//
//   "key_date" row "kd-" + the suggestion id
//     "what":   {"kind": "option_deadline", "date": "2026-03-09", "label": "..." or null,
//                "remind_days_before": [60, 30, 7], "document": <as the suggestion gave it>,
//                "suggestion": "s-1"}
//     "status": {"status": "open"}, then {"status": "done", "by": <user>}
//   "suggestion" row, as read here
//     "proposal": {"kind": "key_date", "payload": {"key_date": {"kind": "...",
//                  "date": {"value": "2026-03-09"}, "what": {"value": "..."}}},
//                  "document": ...}
//     "decision": written here as {"status": "accepted", "by": <user>}; any "decision" group
//                 means the suggestion is decided
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "periods/authored.hpp"
#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

// The refusals of a key-date suggestion, numbered in this order; the number travels to the
// operation layer, which answers the code.
enum class KeyDateRefusal : std::uint8_t {
  not_a_key_date = 0,   // no such suggestion, or it does not propose a key date
  already_decided = 1,  // the suggestion already has a decision
  bad_date = 2,         // the proposed date is not a day of the calendar
};

// "not_a_key_date", "already_decided", "bad_date".
std::string_view key_date_refusal_code(KeyDateRefusal refusal) noexcept;

// Why a key date was not accepted: a refusal of the suggestion, or a failure of the store.
class KeyDateError {
 public:
  // Implicit, so that a service can return either as its error.
  KeyDateError(KeyDateRefusal refusal) : payload_(refusal) {}
  KeyDateError(periods::PeriodsError failure) : payload_(std::move(failure)) {}

  // The refusal, or nothing for a failure.
  std::optional<KeyDateRefusal> refusal() const noexcept;
  // The failure, or null for a refusal.
  const periods::PeriodsError* failure() const noexcept;
  // The refusal's code, or the failure's message.
  std::string message() const;

 private:
  std::variant<KeyDateRefusal, periods::PeriodsError> payload_;
};

// The reminder steps every accepted key date gets: days before the date.
inline constexpr std::int64_t kReminderDays[] = {60, 30, 7};

// Turns the suggestion `suggestion_id` into an open key date and marks the suggestion accepted
// by the acting user, both in one action "key_date.accept" (both rows or neither), and answers
// the key date's row id. Refused when the suggestion does not exist (a deleted one counts as
// gone) or does not propose a key date, when it is decided, or when its date is not a day of the
// calendar (2026-02-31 and 2026-13-01 are refused; the date text is stored as given).
std::expected<std::string, KeyDateError> add_key_date_from_suggestion(store::WorkspaceDb& db,
                                                                      const periods::Authoring& authoring,
                                                                      std::string_view suggestion_id);

// Marks the key date `row_id` done by the acting user (action "key_date.done"), whatever its
// status was, and answers true; false, writing nothing, when no key date has that id or the
// key date was deleted (writing it would bring it back).
std::expected<bool, periods::PeriodsError> accept_key_date(store::WorkspaceDb& db, const periods::Authoring& authoring,
                                                           std::string_view row_id);

}  // namespace tallyhand::desk
