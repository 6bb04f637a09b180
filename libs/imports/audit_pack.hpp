// The audit pack of one statement: a ZIP file gathering, in numbered folders, everything the
// statement rests on.
//
//   1 statement/    the PDF, "snapshot.json", "statement.json", the earlier versions it replaced
//                   ("replaced/<pdf>", "replaced/snapshot v<N>.json") and "correction.json"
//   2 report rows/  per report of the snapshot's provenance: "<name>.csv" (its rows, with how
//                   each was tied to the account) and "<name> (original).<ext>", a name that ends
//                   in the extension written without it ("Azur.csv" gives "Azur.csv" and
//                   "Azur (original).csv")
//   3 contract/     "terms.json", the received contract documents and "sentences <n>.txt"
//   4 costs/        each cost's documents ("<event kind> <file>") and "costs.json": the ledger
//                   entries booked against the account or a pot whose share the snapshot shows,
//                   no later than the statement's last month
//   6 corrections/  "<correction>.json" and "<correction> recomputed.json" per correction carried
//   5 history/      "account.csv" and "statement.csv"
//
// Entries are written in that order. Names that would repeat within the archive (two reports or
// two cost documents whose names clean alike) get " (2)", " (3)" ... before their extension; a
// correction carried by several adjustments is written once; a name part that cleans to "", "."
// or ".." is "document". Every name (the archive's and each entry's last component) is cut to
// 255 bytes as imports/export_names.hpp says, keeping its extension and suffixes. The pack only
// reads the workspace; its one effect is the file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "periods/error.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// Writes "Audit pack {number} {account name}.zip" (cleaned) into `folder`, made with its parents
// when missing, replacing a file of that name, and gives its path. Nothing when the statement row
// does not exist or is not frozen (never issued). Failures (nothing is written when they come
// before the file): the store's errors, the history's unreadable rows, and the store's file
// error for the archive, the folder or the file.
std::expected<std::optional<std::filesystem::path>, periods::PeriodsError> write_audit_pack(
    store::WorkspaceDb& db, const store::BlobStore& blobs, std::string_view statement_id,
    const std::filesystem::path& folder);

}  // namespace tallyhand::imports
