// The artists' requests that wait for the label ("requests.view"): open suggestions of kind
// "request", found in the label's mail or asked on the artist portal, with who sent each and
// when, what is asked, how many days it waits and which account it concerns.
//
// A waiting request:
//   {"about": {"account", "name"} or null, "daysWaiting": integer or null, "due": text or null,
//    "from": as the source gives it, "id": the suggestion row id, "quote": text or null,
//    "sentAt": seconds since 1970 or null, "subject": as the source gives it, "what": text}
// in ascending "sentAt", those without one first, equal ones in row-id order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::pulse {

// The waiting requests on the day `today` ("YYYY-MM-DD"; an unreadable text counts days from
// 1970-01-01). A suggestion is open while its "decision" has no "status" text or the text
// "open". The time of a request is its source's "sent_at", else its portal payload's
// "asked_at" (each only when a whole number fitting 64 bits). It is about the account its
// portal payload names (null when that account has no name), otherwise the first named
// account, in id order, whose lower-cased name occurs in the lower-cased subject, question and
// sender. Fails with the store's errors and those of the source view.
std::expected<nlohmann::json, periods::PeriodsError> requests_view(store::WorkspaceDb& db, std::string_view today);

// The largest "daysWaiting" of the requests that is a whole number fitting 64 bits; nothing when
// none is.
std::optional<std::int64_t> oldest_request_days(const nlohmann::json& requests);

}  // namespace tallyhand::pulse
