/*
 * Gathers the deal versions that a run's statements list in their stored figures, and tests a
 * correction's pins against them. `issued_deal_versions` merges the lists of the live statements
 * into one map, which has the form `stale_pins` takes as `issued`. Malformed list elements are
 * passed over, while a snapshot that fails to load ends the gathering.
 */
#include "statement_run/deal_versions.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "statement_run/stored_statements.hpp"
#include "store/read.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;

// A non-negative JSON integer, capped at the largest version number.
std::optional<std::uint32_t> listed_version(const json& version) {
  if (!version.is_number_integer()) return std::nullopt;
  // The signed read happens only for a number not stored as unsigned, so a large unsigned value is
  // never misread as negative.
  if (!version.is_number_unsigned() && version.get<std::int64_t>() < 0) return std::nullopt;
  const auto value = version.get<std::uint64_t>();
  // The cap must come before the narrowing cast: 4294967296 becomes 4294967295 here, where the
  // cast alone would wrap it to 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

void take_listed_deals(const json& figures, VersionMap& versions) {
  if (!figures.is_object()) return;
  const auto deals = figures.find("deals");
  if (deals == figures.end() || !deals->is_array()) return;
  for (const json& element : *deals) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    const auto version = element.find("version");
    if (id == element.end() || !id->is_string() || version == element.end()) continue;
    const std::optional<std::uint32_t> number = listed_version(*version);
    if (!number) continue;
    // `try_emplace` leaves an existing entry alone, so the next line can compare with it. Versions
    // 2, 5 and 3 for one deal end as 5, whatever the order of the statements.
    const auto [entry, added] = versions.try_emplace(id->get<std::string>(), *number);
    if (!added && *number > entry->second) entry->second = *number;
  }
}

bool pin_is_current(const std::string& deal, std::uint32_t pin, const VersionMap& issued, const VersionMap& latest,
                    const VersionMap& standing) {
  const auto in_issued = issued.find(deal);
  const auto in_latest = latest.find(deal);
  const bool is_latest = in_latest != latest.end() && pin == in_latest->second;
  // An issued version settles the answer before `standing` or a zero pin is considered. With
  // issued 2 and latest 4, pins 2 and 4 are current, while 0 and 3 are stale.
  if (in_issued != issued.end()) return pin == in_issued->second || is_latest;
  if (in_latest != latest.end()) {
    const auto stood = standing.find(deal);
    return is_latest || pin == 0 || (stood != standing.end() && pin == stood->second);
  }
  return pin == 0;
}

}  // namespace

std::expected<VersionMap, periods::PeriodsError> issued_deal_versions(const store::BlobStore& blobs,
                                                                      const periods::IssuedStatements& issued,
                                                                      std::string_view run) {
  VersionMap versions;
  for (const periods::IssuedStatement* statement : live_statements_of_run(issued, run)) {
    auto snapshot = load_statement_snapshot(blobs, *statement, SnapshotParts::without_rows);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    take_listed_deals(snapshot->figures, versions);
  }
  return versions;
}

std::vector<std::string> stale_pins(const VersionMap& pins, const VersionMap& issued, const VersionMap& latest,
                                    const VersionMap& standing) {
  std::vector<std::string> stale;
  for (const auto& [deal, pin] : pins) {
    if (!pin_is_current(deal, pin, issued, latest, standing)) stale.push_back(deal);
  }
  return stale;
}

}  // namespace tallyhand::statement_run
