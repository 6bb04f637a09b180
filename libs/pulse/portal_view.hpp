// The portal page's list ("portal.view"): one object per live "portal" row (its id is the
// account id), in ascending id:
//
//   {"account", "name", "id": identity "id" as stored or null, "published": status "published"
//    is true, "publishedOn": status "published_on" as stored or null, "link": status "link" when
//    published (else null), "stale", "corrected"}
//
// A published summary is "stale" when some issued statement of the account, not imported from
// the label's past statements, was issued after "published_on", and "corrected" when some
// issued statement of the account of version 2 or more was. Days compare as texts, byte for
// byte; a "published_on" that is not a text makes both false. Reads only.
#pragma once

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::pulse {

std::expected<nlohmann::json, periods::PeriodsError> portal_view(store::WorkspaceDb& db);

}  // namespace tallyhand::pulse
