// The texts every statement of one issue shares: the label's identity and payment note and the
// display names of the tracks, payees and pots that figures name by id. Gathered once per issue,
// before any document is rendered, then handed to `statement_document` for every account.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "periods/error.hpp"
#include "statement/statement_doc.hpp"
#include "store/db.hpp"

namespace tallyhand::statement {

struct StatementPresentation {
  std::string label_name;                // "label.name" when a JSON string, else ""
  std::vector<std::string> label_lines;  // the string elements of "label.address"
  std::string country;                   // "label.country" trimmed, upper-cased, 2 bytes; else "FR"
  std::optional<std::string> payment_note;  // "statement.payment_note" when a JSON string
  NameMap track_titles;                  // live "track" rows: identity "title"
  NameMap payee_legal_names;             // live "payee" rows: identity "legal_name"
  NameMap pot_names;                     // live "pot" rows: identity "name"
};

// Reads, in this order: the track titles, the payee legal names, the pot names, the label's name
// and address, the payment note and the country. Wrong or missing settings give the defaults; the
// first store failure ends the gathering with nothing returned (the `Store` periods error).
std::expected<StatementPresentation, periods::PeriodsError> statement_presentation(store::WorkspaceDb& db);

}  // namespace tallyhand::statement
