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

}  // namespace tallyhand::periods
