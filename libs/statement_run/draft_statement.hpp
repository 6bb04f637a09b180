// The draft statement of one account: the current figures of a period that is not issued yet,
// typeset by the same template as an issued statement with the draft mark set. Nothing is
// stored: no run, no statement row, no blob. The desktop writes the PDF into its temporary
// folder and opens it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/month.hpp"
#include "statement/statement_document.hpp"
#include "statement/typesetter.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::statement_run {

struct DraftRequest {
  std::string account;
  base::Period period;
  std::string currency;  // three capital letters, checked by the caller
  statement::Language language = statement::Language::french;
  statement::DocDate issued_on;  // printed as the issue date
  bool example = false;
};

struct DraftDocument {
  // "{number} {account name} ({draft word}).pdf", with " * / : < > ? \ | replaced by "-".
  std::string file_name;
  std::vector<std::uint8_t> pdf;
};

// The draft word of a file name: "draft" in English, "brouillon" in French.
std::string_view draft_word(statement::Language language);

// Renders the draft, in this order of checks, each answering its code:
//   "storage"          the period's run row, a loader, the account row or the typesetting fails
//   "already_issued"   the period's run row is frozen (a run row left unfrozen does not stop it)
//   "currency_changed" the currency is not the label's ("EUR" when unset)
//   "period_blocked"   the engine answers problems instead of figures
//   "not_found"        the account has no statement in the computed period
// A refusal of the label's settings carried by a loader answers its own code. The number is the
// one the account would get if the period were issued now (its position among the accounts in
// byte order); the name is the account row's identity "name", else the account id.
std::expected<DraftDocument, std::string_view> render_draft_statement(
    store::WorkspaceDb& db, const store::BlobStore& blobs, const DraftRequest& request,
    statement::Typesetter& typesetter = statement::shared_typesetter());

}  // namespace tallyhand::statement_run
