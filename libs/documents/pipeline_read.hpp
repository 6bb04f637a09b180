// The pipeline's read step, the body of a "doc.read" job: the attachment's file is proposed for
// import when a known report template recognises one of its tables, else read to text. What it
// found goes to three places: local_document (what this computer read and where its text is),
// the replicated "document" row (the file's facts and the reading, for every computer) and the
// search index. A readable text is handed on to the AI classification ("ai.classify"); a table
// file no known format reads (a workbook of a new distributor) is "unsupported", and nothing of
// it is sent to the language model.
//
// Outcomes, each ending the job by itself:
// | outcome           | job                        | local_document | document row    | other                  |
// | no file           | dead "no_such_file"        | -              | -               | -                      |
// | recognised report | done                       | "spreadsheet"  | file, reading   | "import_report" suggestion |
// | unsupported       | done                       | "unsupported"  | -               | -                      |
// | unreadable        | dead "unreadable_document" | -              | -               | "unreadable_document" suggestion |
// | ZIP bomb          | dead "archive_too_large"   | -              | -               | -                      |
// | read document     | done                       | pdf/docx/text  | file, reading   | text blob, search entry, "ai.classify" |
// | read, no text     | done                       | pdf/docx/text  | file, reading   | text blob, search entry, "unreadable_document" suggestion |
// The "unreadable_document" suggestion's payload is {"reason": "encrypted", "unreadable" or
// "blank", "name": the file's name or null}: a document that came and could not be read is
// listed for the label with its mail rather than lost.
// "No file" covers every permanent lack of the file: no attachment row with a kept file, a blob
// id that is not 64 lower-case hex digits (checked before any blob file is opened), a blob that
// is missing or fails its integrity check. Other failures (the database, a blob read error, a
// commit) are returned with the job left running for the worker's next start; every write is
// idempotent, so running the job again redoes the same. A ZIP archive whose report members
// unpack past the report reader's archive limit is refused before the reader holds any of it
// (documents/archive_bound.hpp). A recognised report whose amounts the import would refuse
// whatever the label answers (a line or a currency's sum past the whole cents kept exactly) has
// that refusal's code as its suggestion's "problem", so that the inbox says it cannot be
// imported before anyone tries.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "documents/canonical_text.hpp"
#include "documents/job_queue.hpp"
#include "documents/language.hpp"
#include "documents/suggestions.hpp"
#include "platform/text_recognition.hpp"
#include "reports/template.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"

namespace tallyhand::documents {

inline constexpr std::string_view kArchiveTooLarge = "archive_too_large";

// What the caller hands over besides the database and the job.
struct PipelineContext {
  const store::BlobStore& blobs;
  const store::DeviceIdentity& identity;
  // The templates the caller holds (the built-in ones); the label's taught formats follow them.
  std::span<const reports::Template> templates;
  const platform::TextRecognizer* recognizer = nullptr;
  std::uint64_t now_ms = 0;
  const LanguageDetector& detector = cld2_detector();
};

// Runs the read step for `job` (kind "doc.read", target the document id).
std::expected<void, PipelineError> run_pipeline_read(store::WorkspaceDb& db, const PipelineContext& context,
                                                     const Job& job);

// Upserts the document's local_document row (version 1); a later save replaces every column.
std::expected<void, PipelineError> save_document(store::WorkspaceDb& db, std::string_view document_id,
                                                 std::string_view kind, const std::optional<std::string>& language,
                                                 std::int64_t pages, std::int64_t needs_ocr,
                                                 const std::optional<std::string>& text_blob);

// The stored reading: {"pages":[[page, start, end, recognised], ...],"text": text}, compact, in
// that key order.
std::string stored_reading_json(const CanonicalText& document);

}  // namespace tallyhand::documents
