#include "contracts/deal_versions.hpp"

#include <algorithm>
#include <map>

#include "contracts/json_fields.hpp"
#include "periods/account_names.hpp"
#include "store/read.hpp"

namespace tallyhand::contracts {
namespace {

using periods::PeriodsError;

bool scope_covers(const terms::DealScope& scope, std::string_view track) {
  const auto* list = std::get_if<terms::TracksScope>(&scope);
  if (list == nullptr) return true;
  return std::find(list->tracks.begin(), list->tracks.end(), track) != list->tracks.end();
}

// The deal a frozen version row holds, or the row's unreadable-row error.
std::expected<terms::Deal, PeriodsError> deal_of_row(const std::string& id, const store::RowView& row) {
  const auto terms_group = row.groups.find("terms");
  if (terms_group == row.groups.end()) return std::unexpected(periods::unreadable_deal_version(id));
  auto deal = terms::read_deal(terms_group->second);
  if (!deal) return std::unexpected(periods::unreadable_deal_version(id));
  return std::move(*deal);
}

}  // namespace

std::expected<std::vector<terms::Deal>, PeriodsError> load_deal_versions(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "deal_version");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  std::map<std::string, terms::Deal> kept;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "deal_version", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row || !(*row)->frozen) continue;
    auto deal = deal_of_row(id, **row);
    if (!deal) return std::unexpected(std::move(deal.error()));
    const auto existing = kept.find(deal->id);
    if (existing == kept.end()) {
      kept.emplace(deal->id, std::move(*deal));
    } else if (deal->version > existing->second.version) {
      existing->second = std::move(*deal);
    }
  }
  std::vector<terms::Deal> deals;
  deals.reserve(kept.size());
  for (auto& [id, deal] : kept) deals.push_back(std::move(deal));
  return deals;
}

std::expected<bool, store::StoreError> is_points_account(store::WorkspaceDb& db, std::string_view account) {
  auto identity = periods::load_identity(db, "account", account);
  if (!identity) return std::unexpected(std::move(identity.error()));
  const std::string* kind = text_member(*identity, "kind");
  return kind != nullptr && *kind == "points";
}

std::expected<std::vector<terms::Deal>, PeriodsError> current_main_deals(store::WorkspaceDb& db) {
  auto deals = load_deal_versions(db);
  if (!deals) return deals;
  std::vector<terms::Deal> main;
  main.reserve(deals->size());
  for (terms::Deal& deal : *deals) {
    auto points = is_points_account(db, deal.account);
    if (!points) return std::unexpected(PeriodsError::from_store(std::move(points.error())));
    if (!*points) main.push_back(std::move(deal));
  }
  return main;
}

std::expected<std::string, store::StoreError> payee_display_name(store::WorkspaceDb& db, std::string_view payee) {
  auto identity = periods::load_identity(db, "payee", payee);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (const std::string* name = text_member(*identity, "legal_name")) return *name;
  return std::string(payee);
}

std::vector<TakenTrack> tracks_taken(std::span<const terms::Deal> deals, std::span<const std::string> tracks) {
  std::vector<TakenTrack> taken;
  for (const std::string& track : tracks) {
    for (const terms::Deal& deal : deals) {
      if (!scope_covers(deal.scope, track)) continue;
      taken.push_back(TakenTrack{track, deal.account});
      break;
    }
  }
  return taken;
}

bool covers_tracks(const terms::Deal& deal, std::span<const std::string> tracks) {
  return std::all_of(tracks.begin(), tracks.end(),
                     [&](const std::string& track) { return scope_covers(deal.scope, track); });
}

std::optional<std::set<std::string>> scope_track_set(const terms::DealScope& scope) {
  const auto* list = std::get_if<terms::TracksScope>(&scope);
  if (list == nullptr) return std::nullopt;
  return std::set<std::string>(list->tracks.begin(), list->tracks.end());
}

std::string_view deal_hash_part(std::string_view deal_id) {
  if (deal_id.starts_with("d-")) deal_id.remove_prefix(2);
  return deal_id;
}

}  // namespace tallyhand::contracts
