// The body of the four AI job kinds of the device-local queue:
//
// | kind          | target                  | task              | produces                                      |
// |---------------|-------------------------|-------------------|-----------------------------------------------|
// | "ai.classify" | a document id           | classify_document | the document's "classification", the follow-up |
// |               |                         |                   | job ("ai.contract", "ai.invoice") and a        |
// |               |                         |                   | "file_document" suggestion                     |
// | "ai.contract" | a document id           | extract_contract  | "contract_terms" and one "key_date" per dated  |
// |               |                         |                   | option                                         |
// | "ai.invoice"  | a document id           | extract_invoice   | "recoupable_cost"                              |
// | "ai.request"  | a message's raw hash    | detect_request    | "request" when the label must answer           |
//
// One call runs one claimed job to its end and writes its outcome: done; dead with "no_text",
// "unknown_kind", "no_consent", "refused", "truncated" or "bad_answer"; back in the queue with
// "over_budget" (a day later, the run not counted); or rescheduled with "bad_key",
// "rate_limited", "unavailable" (also for an unexpected status) or "timeout". "no_text" also
// retires a job whose text blob is missing, damaged or not one JSON value. Any other store
// failure is returned with the job row as the claim left it. No message or document text, and
// no server text, ever reaches `last_error`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "ai/ask.hpp"
#include "documents/job_queue.hpp"
#include "documents/suggestions.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"

namespace tallyhand::ai {

// The two texts of a fetched mail the request job reads: the trimmed subject and the body with
// quoted replies and signatures cut.
struct MailText {
  std::string subject;
  std::string body;
};

// Reads a raw mail's bytes (the mailbox reader's classification); none when they hold no mail.
using MailReader = std::function<std::optional<MailText>(std::span<const std::uint8_t> raw)>;

struct AiJobInputs {
  const store::BlobStore& blobs;
  const store::DeviceIdentity& identity;
  std::int64_t now_ms = 0;
  // Absent when AI may not be used for the job's mailbox: the job is put back with "no_consent".
  const AskContext* ask = nullptr;
  // The mailbox reader's classification of a raw mail; without it a mail has no text.
  MailReader read_mail;
};

std::expected<void, documents::PipelineError> run_ai_document_job(store::WorkspaceDb& db, const AiJobInputs& inputs,
                                                                  const documents::Job& job);

// The job row's outcome for an AI failure (the code the queue records).
std::string_view ai_job_code(const AiError& error) noexcept;

// The written forms the jobs put into the document's row and the suggestions' payloads.
nlohmann::json classification_json(const CheckedClassification& checked);
nlohmann::json contract_terms_json(const CheckedContract& checked);
nlohmann::json invoice_json(const CheckedInvoice& checked);
nlohmann::json request_json(const CheckedRequest& checked);

}  // namespace tallyhand::ai
