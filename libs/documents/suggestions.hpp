// Suggestions and their evidence: what the document pipeline finds in the label's mail (a report
// to import, contract terms, a cost, a key date, a request) becomes a row of the replicated table
// "suggestion" that the label later accepts or dismisses; it is never applied directly. This is
// the envelope every maker of suggestions shares, the promotion of the message that carried the
// document to an "evidence_message" row, the small commit the pipeline's writers share, and the
// test of a mailbox's consent to AI use.
//
// Every commit here is on the derived stream, by the actor kind "pipeline" with the text "1".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::documents {

// The failure of the pipeline's writers.
class PipelineError {
 public:
  enum class Kind {
    store,     // a store operation failed: a commit, reading or writing a blob
    ai,        // an AI request failed
    rejected,  // the store refused a change (its reason is not carried), or a blob id is malformed
    database,  // an SQL statement failed
  };

  static PipelineError store(std::string message) { return {Kind::store, std::move(message)}; }
  static PipelineError rejected() { return {Kind::rejected, "the store refused the change"}; }
  static PipelineError database(const store::StoreError& error) { return {Kind::database, error.message()}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

 private:
  PipelineError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// The first 32 lower-case hex digits of the BLAKE3 hash of "suggestion/v1", LF, subject, LF,
// kind, LF, "1". Cannot fail.
std::string suggestion_key(std::string_view subject, std::string_view kind);

// A change that puts the one group `group` = `value` on the row.
store::RowChange group_change(std::string_view table, std::string_view row_id, std::string_view group,
                              nlohmann::json value);

// Commits the change as one derived action of the pipeline. A refusal of the store is
// `rejected`; any other failure `store`. Nothing is committed on failure.
std::expected<void, PipelineError> commit_pipeline_change(store::WorkspaceDb& db,
                                                          const store::DeviceIdentity& identity,
                                                          std::uint64_t time_ms, std::string_view action,
                                                          const store::RowChange& change);

// Makes the suggestion of `kind` about the document `document_id`:
// 1. commits "pipeline.suggest": row suggestion_key(document, kind), group "proposal" =
//    {"document", "kind", "payload", "pipeline_version": 1}; a failure stops here;
// 2. pins the document's file blobs (local_attachment rows of that hash);
// 3. when a message carried the document: pins its raw blob (when kept) and commits
//    "evidence.promote": its "evidence_message" row (the raw hash) with the group "envelope" =
//    {"from", "raw_blob", "sent_at", "subject", "thread_key"}.
// A failure after step 1 is returned with the proposal left committed; making the same
// suggestion again writes the same rows.
std::expected<void, PipelineError> make_suggestion(store::WorkspaceDb& db, const store::DeviceIdentity& identity,
                                                   std::uint64_t time_ms, std::string_view document_id,
                                                   std::string_view kind, nlohmann::json payload);

// Whether the mailbox's owner accepted AI use under the current policy: the live "mailbox" row's
// group "sharing" holds "ai_consent" with "accepted" the JSON true and "policy_version" the JSON
// integer 2. Anything missing or malformed is no consent; only a failed read is an error.
std::expected<bool, PipelineError> read_mailbox_sharing(store::WorkspaceDb& db, std::string_view mailbox);

}  // namespace tallyhand::documents
