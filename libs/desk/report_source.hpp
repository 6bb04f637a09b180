// Where the document of a suggestion came from ("suggestions.source"): the artist's portal, or
// the mail message that carried it. Reads replicated rows and this computer's mail tables; never
// writes.
//
//   "portal:<id>"  the first live "portal" row (in id order) whose identity "id" is <id>:
//                  {"file": null, "from": the account's name, "mailbox": null, "portal": <id>,
//                   "sent_at": null, "subject": "Portal"}; no such row: read on as a hash
//   a file hash    the earliest message (by "sent_at", nulls first) that carried an attachment
//                  with that hash, with the attachment's name as "file"
//   a message hash the message whose whole content has that hash, "file" null
//
// A mail answer is {"file", "from" (sender or null), "mailbox" (the "address" of the mailbox
// row's identity, whatever its JSON type; null without one), "sent_at" (integer or null),
// "subject"}. Nothing found: null.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

// The provenance answer above, or null. Fails only with the store's and the database's errors.
std::expected<nlohmann::json, periods::PeriodsError> report_source_view(store::WorkspaceDb& db,
                                                                       std::string_view document);

}  // namespace tallyhand::desk
