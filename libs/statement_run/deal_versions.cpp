#include "statement_run/deal_versions.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "statement_run/stored_statements.hpp"
#include "store/read.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;

constexpr std::string_view kDealVersionTable = "deal_version";

// A frozen "deal_version" row: its id and its "terms" group, when it has one.
struct FrozenVersion {
  std::string row_id;
  std::optional<json> terms;
};

// Every frozen "deal_version" row that is not marked deleted, in row id order.
std::expected<std::vector<FrozenVersion>, store::StoreError> frozen_versions(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, kDealVersionTable);
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<FrozenVersion> versions;
  for (std::string& id : *ids) {
    auto row = store::read_row(db, kDealVersionTable, id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->has_value() || !(*row)->frozen) continue;
    FrozenVersion version{std::move(id), std::nullopt};
    if (auto terms = (*row)->groups.find("terms"); terms != (*row)->groups.end()) version.terms = std::move(terms->second);
    versions.push_back(std::move(version));
  }
  return versions;
}

// A non-negative JSON integer, capped at the largest version number.
std::optional<std::uint32_t> listed_version(const json& version) {
  if (!version.is_number_integer()) return std::nullopt;
  if (!version.is_number_unsigned() && version.get<std::int64_t>() < 0) return std::nullopt;
  const auto value = version.get<std::uint64_t>();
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
    const auto [entry, added] = versions.try_emplace(id->get<std::string>(), *number);
    if (!added && *number > entry->second) entry->second = *number;
  }
}

bool pin_is_current(const std::string& deal, std::uint32_t pin, const VersionMap& issued, const VersionMap& latest) {
  const auto in_issued = issued.find(deal);
  const auto in_latest = latest.find(deal);
  const bool is_latest = in_latest != latest.end() && pin == in_latest->second;
  if (in_issued != issued.end()) return pin == in_issued->second || is_latest;
  if (in_latest != latest.end()) return is_latest || pin == 0;
  return pin == 0;
}

}  // namespace

std::expected<std::vector<terms::Deal>, periods::PeriodsError> load_deal_versions(store::WorkspaceDb& db) {
  auto rows = frozen_versions(db);
  if (!rows) return std::unexpected(periods::PeriodsError::from_store(std::move(rows.error())));
  std::map<std::string, terms::Deal> latest;
  for (const FrozenVersion& row : *rows) {
    if (!row.terms) return std::unexpected(periods::unreadable_deal_version(row.row_id));
    auto deal = terms::read_deal(*row.terms);
    if (!deal) return std::unexpected(periods::unreadable_deal_version(row.row_id));
    const auto kept = latest.find(deal->id);
    if (kept == latest.end()) {
      latest.emplace(deal->id, std::move(*deal));
    } else if (deal->version > kept->second.version) {
      kept->second = std::move(*deal);
    }
  }
  std::vector<terms::Deal> deals;
  deals.reserve(latest.size());
  for (auto& [id, deal] : latest) deals.push_back(std::move(deal));
  return deals;
}

std::expected<VersionMap, periods::PeriodsError> load_deals(store::WorkspaceDb& db) {
  auto deals = load_deal_versions(db);
  if (!deals) return std::unexpected(std::move(deals.error()));
  VersionMap versions;
  for (const terms::Deal& deal : *deals) versions.emplace(deal.id, deal.version);
  return versions;
}

std::expected<std::optional<terms::Deal>, store::StoreError> load_deal_version(store::WorkspaceDb& db,
                                                                               std::string_view deal,
                                                                               std::uint32_t version) {
  auto rows = frozen_versions(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const FrozenVersion& row : *rows) {
    if (!row.terms) continue;
    auto read = terms::read_deal(*row.terms);
    if (read && read->id == deal && read->version == version) return std::move(*read);
  }
  return std::nullopt;
}

std::expected<VersionMap, periods::PeriodsError> issued_deal_versions(const store::BlobStore& blobs,
                                                                      const periods::IssuedStatements& issued,
                                                                      std::string_view run) {
  VersionMap versions;
  for (const periods::IssuedStatement* statement : live_statements_of_run(issued, run)) {
    auto snapshot = load_statement_snapshot(blobs, *statement);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    take_listed_deals(snapshot->figures, versions);
  }
  return versions;
}

std::vector<std::string> stale_pins(const VersionMap& pins, const VersionMap& issued, const VersionMap& latest) {
  std::vector<std::string> stale;
  for (const auto& [deal, pin] : pins) {
    if (!pin_is_current(deal, pin, issued, latest)) stale.push_back(deal);
  }
  return stale;
}

}  // namespace tallyhand::statement_run
