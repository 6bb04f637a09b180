#include "periods/deal_versions.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "store/read.hpp"

namespace tallyhand::periods {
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

}  // namespace

std::expected<std::vector<terms::Deal>, PeriodsError> load_deal_versions(store::WorkspaceDb& db) {
  auto rows = frozen_versions(db);
  if (!rows) return std::unexpected(PeriodsError::from_store(std::move(rows.error())));
  std::map<std::string, terms::Deal> latest;
  for (const FrozenVersion& row : *rows) {
    if (!row.terms) return std::unexpected(unreadable_deal_version(row.row_id));
    auto deal = terms::read_deal(*row.terms);
    if (!deal) return std::unexpected(unreadable_deal_version(row.row_id));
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

std::expected<VersionMap, PeriodsError> load_deals(store::WorkspaceDb& db) {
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

std::expected<std::optional<std::uint64_t>, store::StoreError> first_written_ms(store::WorkspaceDb& db,
                                                                                std::string_view table,
                                                                                std::string_view row_id) {
  auto ops = store::read_authored_ops(db, store::RowRef{std::string(table), std::string(row_id)},
                                      std::numeric_limits<std::size_t>::max());
  if (!ops) return std::unexpected(std::move(ops.error()));
  std::optional<std::uint64_t> first;
  for (const store::HistoryEntry& op : *ops) {
    if (!first || op.time_ms < *first) first = op.time_ms;
  }
  return first;
}

std::expected<VersionMap, store::StoreError> deal_versions_standing_at(store::WorkspaceDb& db, std::uint64_t time_ms) {
  auto rows = frozen_versions(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  VersionMap standing;
  for (const FrozenVersion& row : *rows) {
    if (!row.terms) continue;
    auto deal = terms::read_deal(*row.terms);
    if (!deal) continue;
    auto written = first_written_ms(db, kDealVersionTable, row.row_id);
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written || **written > time_ms) continue;
    auto [kept, added] = standing.emplace(deal->id, deal->version);
    if (!added && deal->version > kept->second) kept->second = deal->version;
  }
  return standing;
}

std::expected<VersionMap, store::StoreError> deal_versions_standing_at_issue(store::WorkspaceDb& db,
                                                                            std::string_view run_id) {
  auto issued_at = first_written_ms(db, "statement_run", run_id);
  if (!issued_at) return std::unexpected(std::move(issued_at.error()));
  if (!*issued_at) return VersionMap{};
  return deal_versions_standing_at(db, **issued_at);
}

}  // namespace tallyhand::periods
