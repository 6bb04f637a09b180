/*
 * Writes what the pipeline proposes about a document as replicated rows, and keeps the evidence
 * behind it. make_suggestion commits the proposal, pins the document's blobs locally, then
 * promotes the carrying message in a second commit; both commits go through
 * commit_pipeline_change, which fixes the stream and the author. Row ids are derived from content,
 * so repeating a suggestion after a partial failure lands on the same rows. The consent test at
 * the end stands apart and only reads.
 */
#include "documents/suggestions.hpp"

#include <variant>

#include "base/blake3.hpp"
#include "store/read.hpp"

namespace tallyhand::documents {
namespace {

using nlohmann::json;

// The column order is fixed by the indexes 0 to 5 that make_suggestion reads. An attachment
// without a stored message gives no row, and a document carried by several messages gives just
// one.
constexpr std::string_view kFindMessage =
    "SELECT m.raw_hash, m.raw_blob, m.sender, m.subject, m.sent_at, m.thread_key\n"
    "             FROM local_attachment a JOIN local_message m ON m.raw_hash = a.raw_hash WHERE a.hash = ?1 LIMIT 1";
// The subquery covers each attachment row with this hash, so every kept blob of the document is
// pinned, not only that of the message found above.
constexpr std::string_view kPinFile =
    "UPDATE local_blob SET pinned = 1 WHERE id IN (SELECT blob FROM local_attachment WHERE hash = ?1)";
constexpr std::string_view kPinRaw = "UPDATE local_blob SET pinned = 1 WHERE id = ?1";

// Keeps SQL NULL apart from an empty string: the first becomes JSON null, the second "".
json text_or_null(const store::Statement& s, int column) {
  if (s.column_is_null(column)) return nullptr;
  return std::string(s.column_text(column));
}

}  // namespace

std::string suggestion_key(std::string_view subject, std::string_view kind) {
  std::string text = "suggestion/v1\n";
  // The line feeds keep the parts apart: without them, subject "ab" with kind "c" would hash the
  // same text as "a" with "bc".
  text.append(subject).push_back('\n');
  text.append(kind).append("\n1");
  return base::blake3_hex(text).substr(0, 32);
}

store::RowChange group_change(std::string_view table, std::string_view row_id, std::string_view group,
                              nlohmann::json value) {
  store::Groups groups;
  groups.emplace(std::string(group), std::move(value));
  return store::RowChange::put(std::string(table), std::string(row_id), std::move(groups));
}

std::expected<void, PipelineError> commit_pipeline_change(store::WorkspaceDb& db,
                                                          const store::DeviceIdentity& identity,
                                                          std::uint64_t time_ms, std::string_view action,
                                                          const store::RowChange& change) {
  const store::OpAuthor author{store::OpAuthor::Kind::pipeline, "1"};
  auto committed = store::commit_changes(db, identity, store::Stream::derived, author, action, time_ms,
                                         std::span(&change, 1));
  if (committed) return {};
  // Only a WriteError counts as a refusal of the change itself; the other alternatives keep their
  // message as store failures.
  if (std::holds_alternative<store::WriteError>(committed.error())) return std::unexpected(PipelineError::rejected());
  return std::unexpected(PipelineError::store(store::message(committed.error())));
}

std::expected<void, PipelineError> make_suggestion(store::WorkspaceDb& db, const store::DeviceIdentity& identity,
                                                   std::uint64_t time_ms, std::string_view document_id,
                                                   std::string_view kind, nlohmann::json payload) {
  const std::string id = suggestion_key(document_id, kind);
  json proposal = {{"kind", kind}, {"document", document_id}, {"pipeline_version", 1}, {"payload", std::move(payload)}};
  if (auto committed = commit_pipeline_change(db, identity, time_ms, "pipeline.suggest",
                                              group_change("suggestion", id, "proposal", std::move(proposal)));
      !committed) {
    return committed;
  }

  std::optional<json> envelope;
  std::string raw_hash;
  {
    auto found = db.cached(kFindMessage);
    if (!found) return std::unexpected(PipelineError::database(found.error()));
    auto& s = **found;
    s.bind_text(1, document_id);
    auto row = s.step();
    if (!row) return std::unexpected(PipelineError::database(row.error()));
    if (*row) {
      // The values are copied out because they are needed after this block, when the statement is
      // no longer in use and the pins and the second commit run.
      raw_hash = std::string(s.column_text(0));
      envelope = json{{"raw_blob", text_or_null(s, 1)},
                      {"from", text_or_null(s, 2)},
                      {"subject", std::string(s.column_text(3))},
                      {"sent_at", s.column_is_null(4) ? json(nullptr) : json(s.column_int(4))},
                      {"thread_key", std::string(s.column_text(5))}};
    }
  }
  if (auto pinned = db.run_cached(kPinFile, [&](store::Statement& s) { s.bind_text(1, document_id); }); !pinned) {
    return std::unexpected(PipelineError::database(pinned.error()));
  }
  // Without a carrying message there is nothing to promote; the proposal and the file pins already
  // stand.
  if (!envelope) return {};
  if (const auto& raw_blob = (*envelope)["raw_blob"]; raw_blob.is_string()) {
    // This reference points into the envelope, so the pin has to run before the envelope is moved
    // into the commit below.
    const auto& blob = raw_blob.get_ref<const std::string&>();
    if (auto pinned = db.run_cached(kPinRaw, [&](store::Statement& s) { s.bind_text(1, blob); }); !pinned) {
      return std::unexpected(PipelineError::database(pinned.error()));
    }
  }
  return commit_pipeline_change(db, identity, time_ms, "evidence.promote",
                                group_change("evidence_message", raw_hash, "envelope", std::move(*envelope)));
}

std::expected<bool, PipelineError> read_mailbox_sharing(store::WorkspaceDb& db, std::string_view mailbox) {
  auto row = store::read_row(db, "mailbox", mailbox);
  if (!row) return std::unexpected(PipelineError::store(row.error().message()));
  // A deleted row counts like a missing one, so consent does not outlive its mailbox.
  if (!*row || (*row)->deleted) return false;
  const auto sharing = (*row)->groups.find("sharing");
  if (sharing == (*row)->groups.end() || !sharing->second.is_object()) return false;
  const auto consent = sharing->second.find("ai_consent");
  if (consent == sharing->second.end() || !consent->is_object()) return false;
  const auto accepted = consent->find("accepted");
  const auto version = consent->find("policy_version");
  if (accepted == consent->end() || version == consent->end()) return false;
  // The type tests come before the values are used, since get<bool> throws on another type.
  // Acceptance of version 1, or a version given as the string "2", is therefore no consent.
  return accepted->is_boolean() && accepted->get<bool>() && version->is_number_integer() && *version == 2;
}

}  // namespace tallyhand::documents
