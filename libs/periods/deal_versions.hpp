// The stored deal versions: the latest frozen version of every deal and one stored version by
// number.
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

#include "periods/error.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "terms/terms.hpp"

namespace tallyhand::periods {

// Deal id -> version number, in deal id byte order. The pins of runs and corrections have this
// shape.
using VersionMap = std::map<std::string, std::uint32_t>;

// The latest frozen version of every deal, in deal id order. Of two frozen rows of one deal the
// later in row id order replaces the kept one only when its number is strictly greater. A
// frozen row whose "terms" group is missing or does not read fails the whole reader with "row
// {row id} of deal_version cannot be read": one such row stops every caller until it is mended.
std::expected<std::vector<terms::Deal>, PeriodsError> load_deal_versions(store::WorkspaceDb& db);

// The deal id -> version map of `load_deal_versions`.
std::expected<VersionMap, PeriodsError> load_deals(store::WorkspaceDb& db);

// The first frozen row, in row id order, whose terms read as the deal `deal` with the version
// `version`; nothing when none does. Rows without terms or with terms that do not read are passed
// over, so it fails only with the store's failure.
std::expected<std::optional<terms::Deal>, store::StoreError> load_deal_version(store::WorkspaceDb& db,
                                                                               std::string_view deal,
                                                                               std::uint32_t version);

// The time (milliseconds since 1970) of the earliest authored op that touched the row `row_id` of
// `table`; nothing when no authored op did (a row only derived, or none at all).
std::expected<std::optional<std::uint64_t>, store::StoreError> first_written_ms(store::WorkspaceDb& db,
                                                                                std::string_view table,
                                                                                std::string_view row_id);

// The deal versions that stood at `time_ms`: for every deal, the greatest version among its
// frozen rows that were first written at or before that time (`first_written_ms`). A deal all of
// whose versions came later is absent, and so is a row without an authored op. Rows whose terms do
// not read are passed over, so it fails only with the store's failure. Reads the op log once per
// frozen version row.
std::expected<VersionMap, store::StoreError> deal_versions_standing_at(store::WorkspaceDb& db, std::uint64_t time_ms);

// The deal versions that stood when the statement run `run_id` was issued (its row first
// written); none when the run row has no authored op.
std::expected<VersionMap, store::StoreError> deal_versions_standing_at_issue(store::WorkspaceDb& db,
                                                                            std::string_view run_id);

}  // namespace tallyhand::periods
