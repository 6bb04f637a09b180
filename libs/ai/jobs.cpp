/*
 * Runs one queued AI job: it loads the text of a mail or document, asks the model through the
 * cache, and records the checked answer as a classification or as suggestions. A classification
 * can queue a second job that extracts contract or invoice details from the same document. Job
 * kind decides both where the text comes from and which task is asked. Database and blob store
 * errors go back to the caller, whereas missing text and AI failures are written to the job row
 * and count as a handled run. The row is marked done after the results are recorded, so a failed
 * recording never leaves a job marked as finished.
 */
#include "ai/jobs.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "documents/canonical_text.hpp"

namespace tallyhand::ai {
namespace {

using documents::PipelineError;
using nlohmann::json;
using Status = std::expected<void, PipelineError>;

// Rows that share the raw hash may lack the blob, so those are filtered out before one is taken.
constexpr std::string_view kMailBlob =
    "SELECT raw_blob FROM local_message WHERE raw_hash = ?1 AND raw_blob IS NOT NULL LIMIT 1";
constexpr std::string_view kDocumentBlob = "SELECT text_blob FROM local_document WHERE hash = ?1";
constexpr std::int64_t kOneDayMs = 86'400'000;

// The stored column must have this exact shape before it is passed to `read_blob`; upper-case
// digits are refused, and the job then ends as having no text.
bool is_blob_id(std::string_view id) {
  return id.size() == 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Status database(const store::StoreError& error) { return std::unexpected(PipelineError::database(error)); }

// The one text column of the first row, none without a row or for NULL.
std::expected<std::optional<std::string>, store::StoreError> query_text(store::WorkspaceDb& db, std::string_view sql,
                                                                        std::string_view parameter) {
  auto statement = db.cached(sql);
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, parameter);
  auto row = (*statement)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || (*statement)->column_is_null(0)) return std::optional<std::string>{};
  // The text is copied into a string of its own, so the result does not depend on the cached
  // statement after the return.
  return std::optional<std::string>{std::string((*statement)->column_text(0))};
}

// The body without Unicode white space at either end.
std::string_view trim(std::string_view text) {
  // Reports the sequence length even when the character is not white space, because the loop below
  // advances by it. An invalid byte counts as one byte of text.
  const auto white_at = [&](std::size_t at, std::size_t& length) {
    length = base::utf8_sequence_length(text, at);
    if (length == 0) {
      length = 1;
      return false;
    }
    char32_t c = static_cast<unsigned char>(text[at]);
    if (length > 1) {
      // The shift builds the lead byte's mask from the length: 0x1F for 2, 0x0F for 3, 0x07 for 4.
      // C2 A0 thus gives 2, then 2 * 64 + 0x20 = 0xA0, the no-break space.
      c &= 0xFFu >> (length + 1);
      for (std::size_t i = 1; i < length; ++i) c = c << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return documents::is_white_space(c);
  };
  std::size_t first = text.size(), last = 0, length = 0;
  for (std::size_t at = 0; at < text.size(); at += length) {
    if (!white_at(at, length)) {
      first = std::min(first, at);
      last = at + length;
    }
  }
  return first >= last ? std::string_view() : text.substr(first, last - first);
}

using TextResult = std::expected<std::optional<documents::CanonicalText>, PipelineError>;

// A blob that is gone or damaged: no text, for good (a read error of the disk may pass).
bool is_lost(const store::StoreError& error) {
  return error.kind() == store::StoreError::Kind::blob_missing || error.kind() == store::StoreError::Kind::blob_corrupt;
}

// An empty optional means there will never be text and ends the job; an error means the read may
// succeed another time, and leaves the job row alone.
TextResult mail_text(store::WorkspaceDb& db, const AiJobInputs& inputs, const std::string& target) {
  auto blob = query_text(db, kMailBlob, target);
  if (!blob) return std::unexpected(PipelineError::database(blob.error()));
  if (!*blob || !is_blob_id(**blob)) return std::nullopt;
  auto raw = store::read_blob(inputs.blobs, **blob);
  if (!raw) {
    if (is_lost(raw.error())) return std::nullopt;
    return std::unexpected(PipelineError::store(raw.error().message()));
  }
  if (!inputs.read_mail) return std::nullopt;
  std::optional<MailText> mail = inputs.read_mail(*raw);
  // A subject alone is not enough: a mail with a blank body is treated as having no text.
  if (!mail || trim(mail->body).empty()) return std::nullopt;
  // Subject and body form a single page, so offsets in quotes count from the start of the subject,
  // not of the body.
  const documents::PageText page{mail->subject + "\n\n" + mail->body, false};
  return documents::canonical_text(std::span(&page, 1));
}

// The stored reading already holds the text with its page offsets, so it is taken as it stands;
// running it through `canonical_text` again could shift the text away from those offsets.
TextResult document_text(store::WorkspaceDb& db, const AiJobInputs& inputs, const std::string& target) {
  auto blob = query_text(db, kDocumentBlob, target);
  if (!blob) return std::unexpected(PipelineError::database(blob.error()));
  if (!*blob || !is_blob_id(**blob)) return std::nullopt;
  auto bytes = store::read_blob(inputs.blobs, **blob);
  if (!bytes) {
    if (is_lost(bytes.error())) return std::nullopt;
    return std::unexpected(PipelineError::store(bytes.error().message()));
  }
  // A reading that is not one JSON value will never be one: no text, rather than a job that
  // fails again at every start.
  const json reading = base::parse_json_text(std::span<const std::uint8_t>(*bytes));
  if (reading.is_discarded()) return std::nullopt;
  documents::CanonicalText text;
  if (reading.is_object()) {
    if (const auto member = reading.find("text"); member != reading.end() && member->is_string()) {
      text.text = member->get<std::string>();
    }
    const auto pages = reading.find("pages");
    if (pages != reading.end() && pages->is_array()) {
      for (const json& element : *pages) {
        // An entry is an array of page number, start, end and a flag, and further elements are
        // ignored. A malformed entry is skipped by itself, so the text and the other pages
        // survive; quotes on the skipped page may then have no page number.
        if (!element.is_array() || element.size() < 4 || !element[0].is_number_integer() ||
            !element[1].is_number_integer() || !element[2].is_number_integer() || !element[3].is_boolean()) {
          continue;
        }
        // The unsigned test comes first because a number above 2^63 - 1 would turn negative when
        // read as signed.
        const auto non_negative = [](const json& v) { return v.is_number_unsigned() || v.get<std::int64_t>() >= 0; };
        if (!non_negative(element[0]) || !non_negative(element[1]) || !non_negative(element[2])) continue;
        // Without this limit the cast below would wrap, and page 2^32 + 1 would be stored as page
        // 1.
        if (element[0].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) continue;
        // The page number is first in the JSON but third in `PageSpan`: [3, 1200, 2400, false]
        // becomes start 1200, end 2400, page 3.
        text.pages.push_back(documents::PageSpan{element[1].get<std::uint64_t>(), element[2].get<std::uint64_t>(),
                                                 static_cast<std::uint32_t>(element[0].get<std::uint64_t>()),
                                                 element[3].get<bool>()});
      }
    }
  }
  return std::optional<documents::CanonicalText>{std::move(text)};
}

// These names must match the ones `follow_up` returns, or a queued second job would end as an
// unknown kind.
std::optional<AiTask> task_of(std::string_view kind) {
  if (kind == "ai.classify") return AiTask::classify_document;
  if (kind == "ai.contract") return AiTask::extract_contract;
  if (kind == "ai.request") return AiTask::detect_request;
  if (kind == "ai.invoice") return AiTask::extract_invoice;
  return std::nullopt;
}

// An amendment is read with the contract task. Kinds without an entry here end with their
// classification and, if `is_filed` allows it, a filing suggestion.
std::optional<std::string_view> follow_up(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::contract:
    case DocumentKind::amendment: return "ai.contract";
    case DocumentKind::invoice: return "ai.invoice";
    default: return std::nullopt;
  }
}

bool is_filed(DocumentKind kind) { return kind != DocumentKind::letter && kind != DocumentKind::other; }

// The record sits beside its counts and the model's label. The record key must not be "checks" or
// "model", since the later assignments would overwrite it.
json with_checks(std::string_view record_key, json record, const Asked& asked) {
  json payload = json::object();
  payload[std::string(record_key)] = std::move(record);
  payload["checks"] = write_extraction_counts(asked.counts);
  payload["model"] = asked.model;
  return payload;
}

// A clock value before the epoch becomes 0 instead of wrapping to a huge unsigned time.
std::uint64_t time_of(const AiJobInputs& inputs) { return static_cast<std::uint64_t>(std::max<std::int64_t>(inputs.now_ms, 0)); }

// The classification is committed first, then the follow-up job is queued, then filing is
// suggested; a failure at one step skips the later ones. A contract goes through all three, a
// receipt of kind `other` through the first alone.
Status record_classification(store::WorkspaceDb& db, const AiJobInputs& inputs, const std::string& document,
                             const Asked& asked) {
  // The answer must hold the type that belongs to the job's task; `std::get` throws on a mismatch.
  const auto& checked = std::get<CheckedClassification>(asked.answer);
  const store::RowChange change = documents::group_change("document", document, "classification",
                                                          with_checks("value", classification_json(checked), asked));
  if (Status committed = documents::commit_pipeline_change(db, inputs.identity, time_of(inputs), "pipeline.classify", change);
      !committed) {
    return committed;
  }
  if (const auto kind = follow_up(checked.kind)) {
    // The same document is the target, so the second job reads the same stored text.
    if (auto queued = documents::enqueue_job(db, *kind, document, 1); !queued) return database(queued.error());
  }
  if (!is_filed(checked.kind)) return {};
  json filing = json::object();
  filing["as"] = std::string(document_kind_name(checked.kind));
  filing["parties"] = write_span_list(checked.parties);
  filing["signed"] = write_span(checked.is_signed);
  return documents::make_suggestion(db, inputs.identity, time_of(inputs), document, "file_document", std::move(filing));
}

// Makes one suggestion with all the terms, then a separate key date suggestion for each option
// that has a date, so that a deadline can stand on its own.
Status record_contract(store::WorkspaceDb& db, const AiJobInputs& inputs, const std::string& document, const Asked& asked) {
  const auto& checked = std::get<CheckedContract>(asked.answer);
  if (Status made = documents::make_suggestion(db, inputs.identity, time_of(inputs), document, "contract_terms",
                                               with_checks("terms", contract_terms_json(checked), asked));
      !made) {
    return made;
  }
  for (std::size_t i = 0; i < checked.option_deadlines.size(); ++i) {
    const CheckedOption& option = checked.option_deadlines[i];
    if (!option.date) continue;
    // The index keeps two options on the same day apart, as in ".../key_date/2026-03-31/0" and
    // ".../key_date/2026-03-31/1". It counts undated options too, and so matches the position in
    // the "option_deadlines" array of the terms. The same answer recorded again gives the same
    // subjects.
    const std::string subject = document + "/key_date/" + option.date->value + "/" + std::to_string(i);
    json key_date = json::object();
    key_date["kind"] = "option_deadline";
    key_date["what"] = write_span(option.what);
    key_date["date"] = write_span(*option.date);
    json proposal = json::object();
    proposal["kind"] = "key_date";
    // The key is made from the longer subject, while this member names the plain document.
    proposal["document"] = document;
    proposal["pipeline_version"] = 1;
    proposal["payload"] = json{{"key_date", std::move(key_date)}};
    const store::RowChange change = documents::group_change(
        "suggestion", documents::suggestion_key(subject, "key_date"), "proposal", std::move(proposal));
    // An error ends the loop at once, and the options after it are not tried.
    if (Status committed = documents::commit_pipeline_change(db, inputs.identity, time_of(inputs), "pipeline.suggest", change);
        !committed) {
      return committed;
    }
  }
  return {};
}

Status record_invoice(store::WorkspaceDb& db, const AiJobInputs& inputs, const std::string& document, const Asked& asked) {
  const auto& checked = std::get<CheckedInvoice>(asked.answer);
  return documents::make_suggestion(db, inputs.identity, time_of(inputs), document, "recoupable_cost",
                                    with_checks("invoice", invoice_json(checked), asked));
}

Status record_request(store::WorkspaceDb& db, const AiJobInputs& inputs, const std::string& raw_hash, const Asked& asked) {
  const auto& checked = std::get<CheckedRequest>(asked.answer);
  // A request that waits for someone else gives no suggestion, yet this is a success and the job
  // is marked done.
  if (!checked.is_request || checked.whose_turn != WhoseTurn::us) return {};
  return documents::make_suggestion(db, inputs.identity, time_of(inputs), raw_hash, "request",
                                    with_checks("request", request_json(checked), asked));
}

// The job row after an AI failure.
Status record_failure(store::WorkspaceDb& db, const AiJobInputs& inputs, const documents::Job& job, const AiError& error) {
  const std::int64_t now = std::max<std::int64_t>(inputs.now_ms, 0);
  // Starts out as success, so the rescheduling branch has to set it only on an error.
  std::expected<void, store::StoreError> written;
  switch (error.kind()) {
    // These four outcomes end the job for good under their own code; it is not tried again by
    // itself.
    case AiError::Kind::no_consent:
    case AiError::Kind::refused:
    case AiError::Kind::truncated:
    case AiError::Kind::bad_answer: written = documents::mark_job_dead(db, job.id, ai_job_code(error)); break;
    case AiError::Kind::over_budget: {
      // The sum is capped so that it cannot overflow: a time of 1,000 gives 86,401,000, while one
      // less than a day below the maximum gives the maximum.
      const std::int64_t later =
          now > std::numeric_limits<std::int64_t>::max() - kOneDayMs ? std::numeric_limits<std::int64_t>::max() : now + kOneDayMs;
      written = requeue_over_budget(db, job.id, later);
      break;
    }
    default: {
      // Remaining kinds are treated as passing trouble; the attempts so far go along with the new
      // schedule.
      auto rescheduled = documents::reschedule_job(db, job.id, job.attempts, ai_job_code(error), now);
      if (!rescheduled) written = std::unexpected(rescheduled.error());
      break;
    }
  }
  if (!written) return database(written.error());
  // Once the failure is on the job row, the caller sees success; only a failed write is an error
  // here.
  return {};
}

}  // namespace

std::string_view ai_job_code(const AiError& error) noexcept { return error.job_code(); }

// This object becomes the "value" of the stored classification. Its keys are present even when
// nothing was found, so a reader need not tell a missing key from an empty field.
nlohmann::json classification_json(const CheckedClassification& checked) {
  json value = json::object();
  value["kind"] = std::string(document_kind_name(checked.kind));
  value["language"] = checked.language;
  value["signed"] = write_span(checked.is_signed);
  value["parties"] = write_span_list(checked.parties);
  value["document_date"] = write_span(checked.document_date);
  return value;
}

// Lists that hold nothing are written as empty arrays, and entries keep the order of the checked
// answer, which the key date subjects in `record_contract` rely on.
nlohmann::json contract_terms_json(const CheckedContract& checked) {
  json terms = json::object();
  terms["kind"] = std::string(contract_kind_name(checked.kind));
  json parties = json::array();
  for (const CheckedParty& party : checked.parties) {
    parties.push_back(json{{"name", write_span(party.name)}, {"role", std::string(party_role_name(party.role))}});
  }
  terms["parties"] = std::move(parties);
  terms["signature_date"] = write_span(checked.signature_date);
  terms["effective_from"] = write_span(checked.effective_from);
  terms["term"] = write_span(checked.term);
  terms["territory"] = write_span(checked.territory);
  terms["accounting"] = write_span(checked.accounting);
  terms["exclusive"] = write_span(checked.exclusive);
  terms["cross_collateralised"] = write_span(checked.cross_collateralised);
  json rates = json::array();
  for (const CheckedRate& rate : checked.royalty_rates) {
    rates.push_back(json{{"channel", std::string(rate_channel_name(rate.channel))},
                         {"territory", std::string(rate_territory_name(rate.territory))},
                         {"percent", write_span(rate.percent)}});
  }
  terms["royalty_rates"] = std::move(rates);
  json advances = json::array();
  for (const CheckedAdvance& advance : checked.advances) {
    advances.push_back(json{{"amount", write_span(advance.amount)}, {"currency", advance.currency},
                            {"recoupable", advance.recoupable}});
  }
  terms["advances"] = std::move(advances);
  json options = json::array();
  for (const CheckedOption& option : checked.option_deadlines) {
    options.push_back(json{{"what", write_span(option.what)}, {"date", write_span(option.date)}});
  }
  terms["option_deadlines"] = std::move(options);
  return terms;
}

nlohmann::json invoice_json(const CheckedInvoice& checked) {
  json invoice = json::object();
  invoice["vendor"] = write_span(checked.vendor);
  invoice["number"] = write_span(checked.number);
  invoice["date"] = write_span(checked.date);
  invoice["total_excluding_tax"] = write_span(checked.total_excluding_tax);
  invoice["total_including_tax"] = write_span(checked.total_including_tax);
  // The currency is a bare string or null, not a span, because it has no place in the document.
  invoice["currency"] = checked.currency ? json(*checked.currency) : json(nullptr);
  invoice["purpose"] = write_span(checked.purpose);
  return invoice;
}

// When `is_request` is false, "what" and "due" may still hold spans, so readers should go by the
// flag.
nlohmann::json request_json(const CheckedRequest& checked) {
  json request = json::object();
  request["is_request"] = checked.is_request;
  request["what"] = write_span(checked.what);
  request["due"] = write_span(checked.due);
  request["whose_turn"] = std::string(whose_turn_name(checked.whose_turn));
  return request;
}

// Success means that the job row has been settled, not that the model answered. On an error the
// caller still has an unfinished job.
std::expected<void, PipelineError> run_ai_document_job(store::WorkspaceDb& db, const AiJobInputs& inputs,
                                                       const documents::Job& job) {
  const std::string target = job.target;
  // A request job's target is the raw hash of a mail; other kinds, unknown ones included, are
  // looked up as documents. The text is loaded before the kind is tested, so an unknown kind
  // without text ends as "no_text".
  TextResult text = job.kind == "ai.request" ? mail_text(db, inputs, target) : document_text(db, inputs, target);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) {
    if (auto dead = documents::mark_job_dead(db, job.id, "no_text"); !dead) return database(dead.error());
    return {};
  }
  const std::optional<AiTask> task = task_of(job.kind);
  if (!task) {
    if (auto dead = documents::mark_job_dead(db, job.id, "unknown_kind"); !dead) return database(dead.error());
    return {};
  }
  // Without ask settings or a provider no model can be called, and the job ends the same way as
  // one without consent.
  if (inputs.ask == nullptr || !inputs.ask->provider) {
    return record_failure(db, inputs, job, AiError(AiError::Kind::no_consent));
  }

  auto asked = ask_ai_cached(db, *inputs.ask, inputs.now_ms, **text, *task);
  if (!asked) {
    // The error holds one of two types: a store error says nothing about the job and is returned,
    // while an AI error decides what happens to its row.
    if (const auto* store_error = std::get_if<store::StoreError>(&asked.error().error)) return database(*store_error);
    return record_failure(db, inputs, job, std::get<AiError>(asked.error().error));
  }

  Status recorded;
  switch (*task) {
    case AiTask::classify_document: recorded = record_classification(db, inputs, target, *asked); break;
    case AiTask::extract_contract: recorded = record_contract(db, inputs, target, *asked); break;
    case AiTask::extract_invoice: recorded = record_invoice(db, inputs, target, *asked); break;
    case AiTask::detect_request: recorded = record_request(db, inputs, target, *asked); break;
  }
  if (!recorded) return recorded;
  // This must stay after the recording: marked earlier, a job whose results failed to save would
  // look finished.
  if (auto done = documents::mark_job_done(db, job.id); !done) return database(done.error());
  return {};
}

}  // namespace tallyhand::ai
