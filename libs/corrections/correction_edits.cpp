/*
 * Changes or deletes the row of an open correction. Both operations first look the id up among the
 * open corrections, so an unknown or already issued one is refused before anything is written, and
 * both end in a single authored commit of one row change. An update checks the reason, then the
 * pins, and only then rebuilds the row's whole group from old and new values.
 */
#include "corrections/correction_edits.hpp"

#include <nlohmann/json.hpp>

#include "periods/history.hpp"
#include "statement_run/deal_versions.hpp"
#include "store/read.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;
using periods::CorrectionRefusal;

constexpr terms::StoredDate kEpochDay{1970, 1, 1};

// The open correction `id` of the history, or correction_not_open.
CorrectionResult<periods::OpenCorrection> find_open(store::WorkspaceDb& db, std::string_view id) {
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  // The loop variable is not const so that the match can be moved out of the history, which is
  // local and dropped on return.
  for (periods::OpenCorrection& open : history->open_corrections) {
    if (open.id == id) return std::move(open);
  }
  return std::unexpected(CorrectionRefusal::correction_not_open);
}

// Whether the pins may stand for the correction's run.
CorrectionResult<bool> pins_valid(store::WorkspaceDb& db, const store::BlobStore& blobs, std::string_view run,
                                  const terms::Pins& pins) {
  // Answers false for a pin that may not stand, and an error only when one of the four loads
  // fails, so that update_correction can tell bad_pin from a store failure.
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(periods::PeriodsError::from_store(std::move(issued.error())));
  auto used = statement_run::issued_deal_versions(blobs, *issued, run);
  if (!used) return std::unexpected(std::move(used.error()));
  auto latest = periods::load_deals(db);
  if (!latest) return std::unexpected(std::move(latest.error()));
  auto standing = periods::deal_versions_standing_at_issue(db, run);
  if (!standing) return std::unexpected(periods::PeriodsError::from_store(std::move(standing.error())));
  return statement_run::stale_pins(pins, *used, *latest, *standing).empty();
}

}  // namespace

// With version 2 used and 4 the latest, pins of 2 and 4 are valid and a pin of 3 makes this true.
// It judges by the maps it is given alone; pins_valid also passes the versions standing at issue.
bool any_pin_invalid(const terms::Pins& pins, const periods::VersionMap& issued, const periods::VersionMap& latest) {
  return !statement_run::stale_pins(pins, issued, latest).empty();
}

std::optional<terms::StoredDate> opened_on_of(const json& group) {
  if (!group.is_object()) return std::nullopt;
  const auto found = group.find("opened_on");
  if (found == group.end()) return std::nullopt;
  return terms::read_date(*found);
}

CorrectionResult<std::string> update_correction(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                const periods::Authoring& authoring, std::string_view id,
                                                const std::optional<std::string>& reason,
                                                const std::optional<terms::Pins>& pins) {
  auto open = find_open(db, id);
  if (!open) return std::unexpected(std::move(open.error()));

  // The stored reason and pins are the starting values, so an argument that is not given leaves
  // its part as it was. A given but empty pin map is still a replacement and clears the pins.
  std::string new_reason = open->reason;
  if (reason) {
    auto checked = periods::checked_reason(*reason);
    if (!checked) return std::unexpected(CorrectionRefusal::reason_needed);
    new_reason = std::move(*checked);
  }
  terms::Pins new_pins = open->pins;
  if (pins) {
    auto valid = pins_valid(db, blobs, open->run, *pins);
    if (!valid) return std::unexpected(std::move(valid.error()));
    if (!*valid) return std::unexpected(CorrectionRefusal::bad_pin);
    new_pins = *pins;
  }

  // The group below is built from scratch, so the opening day has to be read back from the stored
  // row; without this an edit would reset it to the fallback day.
  auto row = store::read_row(db, "correction", id);
  if (!row) return std::unexpected(periods::PeriodsError::from_store(std::move(row.error())));
  std::optional<terms::StoredDate> opened_on;
  if (*row) {
    const auto group = (*row)->groups.find("correction");
    if (group != (*row)->groups.end()) opened_on = opened_on_of(group->second);
  }

  store::Groups groups;
  groups.emplace("correction", periods::correction_to_json(open->run, open->period, new_reason, new_pins,
                                                           opened_on.value_or(kEpochDay)));
  const store::RowChange put = store::RowChange::put("correction", std::string(id), std::move(groups));
  auto committed = periods::commit_authored(db, authoring, "corrections.update", std::span(&put, 1));
  if (!committed) return std::unexpected(std::move(committed.error()));
  return std::string(id);
}

CorrectionResult<void> discard_correction(store::WorkspaceDb& db, const periods::Authoring& authoring,
                                          std::string_view id) {
  // Reached only for an id that find_open found open, which keeps the frozen row of an issued
  // correction from being removed.
  auto open = find_open(db, id);
  if (!open) return std::unexpected(std::move(open.error()));
  const store::RowChange remove = store::RowChange::remove("correction", std::string(id));
  return periods::commit_authored(db, authoring, "corrections.discard", std::span(&remove, 1));
}

}  // namespace tallyhand::corrections
