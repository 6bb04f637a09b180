/*
 * Collects from the workspace database the texts that statements share. Six reads run one after
 * another, each checked before the next, and the result is filled by moving from them only once
 * all have succeeded. A store error leaves through one conversion to a periods error, so no
 * half-filled presentation reaches a caller.
 */
#include "statement/presentation.hpp"

#include <nlohmann/json.hpp>

#include "periods/account_names.hpp"
#include "periods/label_settings.hpp"
#include "periods/settings.hpp"

namespace tallyhand::statement {
namespace {

std::unexpected<periods::PeriodsError> store_failure(store::StoreError error) {
  return std::unexpected(periods::PeriodsError::from_store(std::move(error)));
}

}  // namespace

std::expected<StatementPresentation, periods::PeriodsError> statement_presentation(store::WorkspaceDb& db) {
  StatementPresentation presentation;
  auto tracks = periods::identity_field_map(db, "track", "title");
  if (!tracks) return store_failure(std::move(tracks.error()));
  auto payees = periods::identity_field_map(db, "payee", "legal_name");
  if (!payees) return store_failure(std::move(payees.error()));
  auto pots = periods::identity_field_map(db, "pot", "name");
  if (!pots) return store_failure(std::move(pots.error()));
  auto identity = periods::label_identity(db);
  if (!identity) return store_failure(std::move(identity.error()));
  auto note = periods::read_setting(db, "statement.payment_note");
  if (!note) return store_failure(std::move(note.error()));
  auto country = periods::label_country(db);
  if (!country) return store_failure(std::move(country.error()));

  presentation.label_name = std::move(identity->name);
  presentation.label_lines = std::move(identity->lines);
  presentation.country = std::move(*country);
  // The read itself has succeeded by now, so the first test asks only whether a value is there. A
  // value of another JSON type, such as a number, leaves the note empty.
  if (*note && (*note)->is_string()) presentation.payment_note = (*note)->get<std::string>();
  presentation.track_titles = std::move(*tracks);
  presentation.payee_legal_names = std::move(*payees);
  presentation.pot_names = std::move(*pots);
  return presentation;
}

}  // namespace tallyhand::statement
