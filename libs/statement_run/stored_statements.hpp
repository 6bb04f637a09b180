// Readers of issued statements: which statements of a run are still in force, and the figures a
// statement was issued with, read back from its snapshot blob.
//
// The snapshot is the statement's JSON document, stored as a blob when it was issued and named by
// the statement group's "snapshot_blob"; its member "statement" holds the account's figures (the
// account object of the royalty engine). Both readers only read.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

// The full header: `StatementSnapshot` holds a JSON value.
#include <nlohmann/json.hpp>

#include "periods/error.hpp"
#include "periods/history.hpp"
#include "store/blob.hpp"

namespace tallyhand::statement_run {

// What a statement was issued with.
struct StatementSnapshot {
  std::string statement;      // the statement's id
  std::string account;        // its account id
  std::string currency;       // its currency
  std::string snapshot_hash;  // the group's "snapshot_hash" as stored; empty when it is no text
  nlohmann::json figures;     // the snapshot's "statement" member; null when there is none
};

// The issued statements of the run `run` (exact bytes) that no statement replaces, ordered by
// account id and then statement id. The pointers point into `issued`.
std::vector<const periods::IssuedStatement*> live_statements_of_run(const periods::IssuedStatements& issued,
                                                                    std::string_view run);

// The statement's snapshot. A "snapshot_blob" that is not a text of exactly 64 characters "0"-"9"
// and "a"-"f" (an upper-case "A" to "F" makes it invalid), or none at all, means no snapshot:
// the figures are null and nothing is read. Otherwise the blob is read: a blob that is missing, damaged or does
// not match its id fails with the store's failure; one that is not a JSON value fails with
// "row {statement id} of statement cannot be read"; a JSON document that is not an object gives
// null figures. The snapshot hash is not compared with anything.
std::expected<StatementSnapshot, periods::PeriodsError> load_statement_snapshot(const store::BlobStore& blobs,
                                                                                const periods::IssuedStatement& statement);

}  // namespace tallyhand::statement_run
