// The two writes of the label's settings: the length of its statement periods
// ("statements.period_length") and its accounting currency ("label.currency"). Both are
// workspace settings, rows of table "setting" written as authored actions:
//
//   "statements.period"   {"v": 1 | 3 | 6 | 12}
//   "label.currency"      {"v": "EUR"}
//   "workspace.needs.2"   {"v": "period_length"}   raised with any length but 6, never lowered
//
// Each write makes at most one commit, and makes it last: a refusal or a failed read writes
// nothing. A refusal is the `SettingsRefused` periods error with its `SettingsRefusal`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "periods/authored.hpp"
#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

// The current period once the length is in force, and whether it is transitional (shorter
// than a block of the length because it follows the closed months).
struct PeriodLengthAnswer {
  std::optional<base::Period> current;
  bool transitional = false;

  // {"current": {"from", "to"} or null, "transitional": ...}.
  nlohmann::json to_json() const;
};

// Sets the period length to `months`. Anything but 1, 3, 6 or 12 is refused with
// "bad_period_length" before anything is read. The length already in force writes nothing;
// another one commits "statements.period" (with the level-2 requirement for any length but 6,
// when the workspace does not record level 2 or more yet) under "statements.period_length".
// The answer is worked out from the rows read before the commit with the new length in
// force, which is exactly what the commit leaves: no read follows the commit, so a failure is
// never reported for a length that was stored.
std::expected<PeriodLengthAnswer, periods::PeriodsError> set_period_length(store::WorkspaceDb& db,
                                                                           const periods::Authoring& authoring,
                                                                           std::uint32_t months);

// Sets the label's currency to `code` and answers the currency now in force. A code that is not
// byte for byte one of the 17 accounting currencies is refused with "bad_currency" before
// anything is read; another code than the current one while any record holds the currency,
// with "currency_locked". The current code writes nothing when the setting is stored or the
// currency is locked; otherwise it is written down explicitly. Commits under "label.currency".
std::expected<std::string, periods::PeriodsError> set_label_currency(store::WorkspaceDb& db,
                                                                     const periods::Authoring& authoring,
                                                                     std::string_view code);

}  // namespace tallyhand::desk
