/*
 * Sets an issued run's deals and costs against the workspace as it stands and turns problems into
 * blockers. compare_deals matches three version numbers per deal (used at issue, pinned, latest)
 * and yields notes plus the ids of stale pins; correction_gate takes such a list of ids and makes
 * each one a blocker. count_later_costs stands apart and walks the ledger. The functions share no
 * state, and a store failure ends each of them without a partial result.
 */
#include "corrections/correction_compare.hpp"

#include "periods/account_names.hpp"
#include "periods/ledger.hpp"
#include "statement_run/correction_lookups.hpp"
#include "statement_run/deal_versions.hpp"
#include "statement_run/terms_diff.hpp"
#include "store/read.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;

json optional_number(const std::optional<std::uint32_t>& value) { return value ? json(*value) : json(nullptr); }

// Copies the value out and keeps a missing key apart from a stored 0. compare_deals depends on
// that difference, since a pin to version 0 means something other than no pin.
template <class Map>
std::optional<std::uint32_t> lookup(const Map& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// The pointer leads into the caller's span and holds only as long as those deals do.
const terms::Deal* latest_of(std::span<const terms::Deal> latest, std::string_view deal) {
  for (const terms::Deal& version : latest) {
    if (version.id == deal) return &version;
  }
  return nullptr;
}

}  // namespace

std::expected<DealComparison, periods::PeriodsError> compare_deals(store::WorkspaceDb& db,
                                                                   const periods::VersionMap& used,
                                                                   std::span<const terms::Deal> latest,
                                                                   const terms::Pins& pins,
                                                                   const std::set<std::string>& outcome_deals,
                                                                   const periods::VersionMap& standing) {
  periods::VersionMap latest_numbers;
  for (const terms::Deal& deal : latest) latest_numbers[deal.id] = deal.version;
  DealComparison out;
  out.stale_pins = statement_run::stale_pins(pins, used, latest_numbers, standing);
  // The set only answers the "stale" flag of the notes; the vector in `out` keeps the order for
  // the caller.
  const std::set<std::string> stale(out.stale_pins.begin(), out.stale_pins.end());

  for (const terms::Deal& deal : latest) {
    const auto used_version = lookup(used, deal.id);
    const auto pinned = lookup(pins, deal.id);
    std::vector<json> changes;
    if (used_version) {
      // An unchanged deal gets no note even when its pin is stale; the pin is still reported,
      // through out.stale_pins.
      if (*used_version == deal.version) continue;
      auto earlier = periods::load_deal_version(db, deal.id, *used_version);
      if (!earlier) return std::unexpected(periods::PeriodsError::from_store(std::move(earlier.error())));
      if (*earlier) changes = statement_run::diff_deal_terms(**earlier, deal);
    } else if (!outcome_deals.contains(deal.id) && pinned != 0u) {
      // A missing pin compares unequal to 0, so an unpinned deal that the outcome does not use is
      // passed over, as is one pinned to 3. Pinned to 0, it goes on to a note.
      continue;
    }
    auto name = periods::account_name(db, deal.account);
    if (!name) return std::unexpected(periods::PeriodsError::from_store(std::move(name.error())));
    json note{{"account", deal.account},
              {"deal", deal.id},
              {"kind", "contract"},
              {"latest", deal.version},
              {"name", std::move(*name)},
              {"pinned", optional_number(pinned)},
              {"stale", stale.contains(deal.id)},
              {"terms", std::move(changes)},
              {"used", optional_number(used_version)}};
    if (!used_version) {
      if (const auto stood = lookup(standing, deal.id)) note["inForce"] = *stood;
    }
    out.notes.push_back(std::move(note));
  }
  return out;
}

std::expected<std::uint64_t, periods::PeriodsError> count_later_costs(store::WorkspaceDb& db,
                                                                      const base::Period& period) {
  std::uint64_t count = 0;
  auto walked = periods::for_each_ledger_entry(
      db, [&](const std::string& id, const terms::LedgerEntry& entry) -> std::expected<void, periods::PeriodsError> {
        // Entries booked up to the period's end are dropped here, before their events are read, so
        // the extra query runs only for later bookings. Returning an empty result carries on with
        // the walk.
        if (!(period.to < entry.booked)) return {};
        auto events = store::read_events(db, "lifecycle_event", "ledger_entry:" + id);
        if (!events) return std::unexpected(periods::PeriodsError::from_store(std::move(events.error())));
        if (statement_run::described_within(*events, period)) ++count;
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return count;
}

std::expected<std::vector<json>, periods::PeriodsError> correction_gate(store::WorkspaceDb& db,
                                                                       std::vector<json> problem_items, bool race,
                                                                       std::span<const std::string> stale_pins,
                                                                       std::span<const terms::Deal> latest) {
  std::vector<json> gate = std::move(problem_items);
  if (race) {
    // The drop has to come before the push: done the other way round, it would take out the new
    // blocker too, which bears one of the codes it removes.
    statement_run::drop_correction_problems(gate);
    gate.push_back(json{{"code", "correction_race"}, {"level", "blocker"}});
  }
  for (const std::string& deal : stale_pins) {
    std::string name = deal;
    if (const terms::Deal* version = latest_of(latest, deal)) {
      auto account = periods::account_name(db, version->account);
      if (!account) return std::unexpected(periods::PeriodsError::from_store(std::move(account.error())));
      name = std::move(*account);
    }
    gate.push_back(json{{"code", "pin_stale"}, {"deal", deal}, {"level", "blocker"}, {"name", std::move(name)}});
  }
  return gate;
}

}  // namespace tallyhand::corrections
