// The agenda ("agenda.due"): which key dates are due for a reminder on a given day, and at which
// step of their reminder schedule they stand. The dashboard counts these reminders and the
// notification thread posts them.
//
// A key date is open while its "status" group holds no "status" text or the text "open". Its
// "what" group gives the "date" ("YYYY-MM-DD", read as `parse_iso_date` reads it), the "kind"
// ("custom" when it is not a text), the "label" (when it is a text) and the "remind_days_before"
// offsets: the whole numbers of that list (negative ones too); 60, 30 and 7 when it yields none.
// A key date is due from the day that lies the largest offset before its date, and stays due,
// with a negative number of days left, for as long as it is open.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::pulse {

// One due key date.
struct Reminder {
  std::string row;   // the "key_date" row id
  std::string kind;  // what.kind, or "custom"
  std::string date;  // what.date as stored
  std::optional<std::string> label;
  std::int64_t days_left = 0;  // the date minus today; negative once the date has passed
  std::int64_t stage = 0;      // the smallest offset not below days_left; 0 once the date has passed

  // {"date", "days_left", "kind", "label" (text or null), "row", "stage"}.
  nlohmann::json to_json() const;

  friend bool operator==(const Reminder&, const Reminder&) = default;
};

// The reminders due on `today` ("YYYY-MM-DD"), by days left, then row id (byte order). A today
// text that does not read gives no reminder, not a failure; malformed key-date rows are passed
// over. Fails only when the store fails (as `Store`).
std::expected<std::vector<Reminder>, periods::PeriodsError> key_date_reminders(store::WorkspaceDb& db,
                                                                               std::string_view today);

}  // namespace tallyhand::pulse
