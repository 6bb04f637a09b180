// The report formats the label taught: the approved rows of the record table "mapping", their
// names, the list the label settings show, and forgetting one.
//
// A mapping row holds one group "template" with a template's stored form. It is a taught format
// while it is frozen (the approval), its template reads back (`read_stored_template`) and no
// "forgotten" event stands on the lifecycle row "mapping:" + id. Rows that fail any of these are
// passed over without a word. Nothing here deletes or changes a mapping row: forgetting adds an
// event.
//
// Names come from the template's compact text (`template_json_text`), hashed with BLAKE3 while
// the template's id is still "label-made": the template id is "label-" + the distributor's slug
// + "-" + 10 hex digits of it; the mapping id "mapping-" + 16 hex digits of the hash of those 64
// hex digits, ":" and the report id.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "periods/authored.hpp"
#include "periods/error.hpp"
#include "reports/template.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// One taught format: its mapping row's id and the template it holds.
struct TaughtFormat {
  std::string mapping_id;
  reports::Template tmpl;
};

// The taught formats in mapping id order; a store failure is the error.
std::expected<std::vector<TaughtFormat>, periods::PeriodsError> load_taught_formats(store::WorkspaceDb& db);

// The distributor as it names a template: letters a to z and digits kept after lower-casing,
// every run of other characters one "-" (none at the start or the end), at most 32 characters,
// "distributor" when nothing is left. ‹Ça va!› gives ‹a-va›.
std::string distributor_slug(std::string_view distributor);

// The 64 hex digits of the BLAKE3 hash of the template's compact text.
std::string template_text_hash(const reports::Template& tmpl);
// "label-" + slug + "-" + the first 10 digits of `text_hash`.
std::string taught_template_id(std::string_view distributor, std::string_view text_hash);
// "mapping-" + the first 16 hex digits of BLAKE3 over `text_hash`, ":" and `report_id`.
std::string mapping_id_of(std::string_view text_hash, std::string_view report_id);

// The template label shown in answers: id, "@v", version.
std::string template_label(const reports::Template& tmpl);

// The short description of one format: {"distributor", "amount" (first "net" header or null),
// "currency" (a fixed currency or null), "currency_column" (first "currency" header or null)}.
nlohmann::json format_summary(const reports::Template& tmpl);

// The taught formats as the label settings list them: the summary, "id" (the mapping id),
// "template" (the label), "taught_at_ms" and "taught_by" (time and actor of the earliest
// "mapping.approve" of the row, null without one), ordered by that time, formats without one
// last, ties in mapping id order. A store failure fails the whole list.
std::expected<nlohmann::json, periods::PeriodsError> taught_formats_view(store::WorkspaceDb& db);

enum class Forgotten : std::uint8_t { forgotten, not_found };

// Forgets the taught format `mapping_id`: commits "mapping.forget" with the event "forgotten"
// {"by": author} on "mapping:" + id. Not found for a missing or unfrozen row and for one already
// forgotten (nothing committed then).
std::expected<Forgotten, periods::PeriodsError> forget_mapping(const periods::Writer& writer,
                                                               std::string_view mapping_id);

// The change that forgets the taught format `mapping_id` (the event "forgotten" {"by": author}),
// for a caller that commits it with others, as "mapping.forget".
store::RowChange forget_mapping_change(std::string_view mapping_id, std::string_view author);

// Whether the lifecycle row "mapping:" + id holds a "forgotten" event.
std::expected<bool, periods::PeriodsError> is_forgotten(store::WorkspaceDb& db, std::string_view mapping_id);

}  // namespace tallyhand::imports
