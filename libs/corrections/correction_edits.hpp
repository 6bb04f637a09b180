// Editing and discarding an open correction: its reason, its pins (deal id -> the deal version
// the recomputation must use), or the whole row. Both act only on a correction that is open (a
// "correction" row that is not frozen) and touch nothing but that row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "periods/authored.hpp"
#include "periods/correction_opening.hpp"
#include "periods/deal_versions.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "terms/closings.hpp"
#include "terms/dates.hpp"

namespace tallyhand::corrections {

using periods::CorrectionResult;

// Whether one of the pins, looked at in deal id order, is not valid for the run: a deal that the
// run's statements used (`issued`) takes the version they used or its latest (`latest`); a deal
// they did not use takes its latest version or 0; a deal without any version only 0.
bool any_pin_invalid(const terms::Pins& pins, const periods::VersionMap& issued, const periods::VersionMap& latest);

// The "opened_on" day of a stored correction group; nothing when it is missing or does not read.
std::optional<terms::StoredDate> opened_on_of(const nlohmann::json& group);

// "corrections.update": in this order, correction_not_open (no open correction has the id),
// reason_needed (a given reason outside 1 to 300 characters once trimmed), bad_pin (a given pin
// not valid; the run's issued deal versions and the latest versions are loaded only then). No
// reason keeps the reason; no pins keep the pins; given pins replace the old ones whole. The row
// is put again with its run and period, and its "opened_on" (1970-01-01 when it has none), as
// one action "corrections.update". Answers the id.
CorrectionResult<std::string> update_correction(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                const periods::Authoring& authoring, std::string_view id,
                                                const std::optional<std::string>& reason,
                                                const std::optional<terms::Pins>& pins);

// "corrections.discard": correction_not_open unless the id names an open correction; otherwise
// deletes its row as one action "corrections.discard". The run may be opened again afterwards,
// and gets the same id back, since ids count only issued corrections.
CorrectionResult<void> discard_correction(store::WorkspaceDb& db, const periods::Authoring& authoring,
                                          std::string_view id);

}  // namespace tallyhand::corrections
