// Which deal versions count for a statement: the versions an issued run's statements were
// computed with, and the pins of a correction that have gone stale.
//
// A deal's terms change by new versions: every version is a frozen "deal_version" row whose
// "terms" group carries the deal id and a version number; rows that are not frozen do not
// count. All readers here only read.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "periods/deal_versions.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "terms/terms.hpp"

namespace tallyhand::statement_run {

// The stored deal versions are read by the period records (periods/deal_versions.hpp).
using periods::VersionMap;
using periods::load_deal_versions;
using periods::load_deals;
using periods::load_deal_version;

// The versions that the live statements of the run `run` were computed with, from the "deals"
// array ({"id": deal id, "version": number}) of each statement's snapshot figures; the greater
// number wins when statements disagree. An element counts when it is an object with a text
// "id" and a non-negative integer "version" (capped at 4294967295); anything else adds nothing,
// and so does a statement without a snapshot. Fails with the failures of
// `load_statement_snapshot`.
std::expected<VersionMap, periods::PeriodsError> issued_deal_versions(const store::BlobStore& blobs,
                                                                      const periods::IssuedStatements& issued,
                                                                      std::string_view run);

// The deals whose pin is stale, in deal id order. A pin (deal, p) is current when:
//   the deal is in `issued`:            p is its issued version, or the deal is in `latest` and
//                                       p is its latest version;
//   not in `issued`, in `latest`:       p is its latest version, or p is 0, or p is the version
//                                       that stood when the run was issued (`standing`: a deal
//                                       in force then that earned nothing);
//   in neither:                         p is 0.
std::vector<std::string> stale_pins(const VersionMap& pins, const VersionMap& issued, const VersionMap& latest,
                                    const VersionMap& standing = {});

}  // namespace tallyhand::statement_run
