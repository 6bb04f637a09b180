/*
 * Runs the AI document jobs end to end against a fake model server, a real database and a blob
 * store. A test stores a document or mail, scripts the server's answer, claims a job and runs it,
 * then reads back the job row, the suggestions, the cache and the month's spend. The answer must
 * be scripted before the run, and the blob stored before the row that names it. A failed ask is
 * not an error of the run: it ends as a state and an error code in the job row, which is why tests
 * expect run to succeed even for failures.
 */
#include "ai/jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "ai/tests/ai_test_support.hpp"
#include "base/blake3.hpp"
#include "documents/pipeline_read.hpp"
#include "documents/tests/document_fixtures.hpp"
#include "documents/tests/documents_test_support.hpp"
#include "store/read.hpp"
#include "store/tests/blob_fixture.hpp"
#include "store/tests/two_devices.hpp"
#include "tests/fakes/model_server.hpp"
#include "tests/support/peak_memory.hpp"

namespace tallyhand::ai {
namespace {

using documents::testing::Rows;
using fakes::FakeModelServer;
using fakes::ModelReply;
using nlohmann::json;

// Milliseconds, at midnight UTC. The month of this time, 2026-03, is the one the spend is booked
// under.
constexpr std::int64_t kNow = 1773532800000;  // 2026-03-15

// The scripted answers quote this text word for word, so a change here can turn kept values into
// dropped ones.
const std::string kContractText =
    "CONTRAT D'ENREGISTREMENT EXCLUSIF\n\nEntre Label X et Ann Artiste.\nRedevance de 12 % sur toutes les ventes.\n"
    "Option pour un second album avant le 31 mars 2027.";
const std::string kInvoiceText = "Studio Lumen\nFacture F-17 du 2026-02-10\nMixage de l'album\nTotal TTC 400,00 EUR";

// Each answer reports 100 input and 20 output tokens; the spend expected in the contract test is
// worked out from these two numbers.
std::string reply(const std::string& answer, const std::string& model = "claude-haiku-4-5") {
  return FakeModelServer::answer_body(answer, model, 100, 20);
}

// The fixture adds a device identity, a fake server and an ask context to a database with a blob
// store. Tests change context_ to swap the provider or to set the spending cap.
class AiJobs : public store::testing::WithBlobStore<documents::testing::DocumentsDbTest> {
 protected:
  void SetUp() override {
    // The base comes first, since it sets up the storage that the helpers below write to.
    WithBlobStore::SetUp();
    identity_.emplace(store::testing::test_identity(store::testing::id16(1), 2));
    auto provider = new_ai_provider(base::Secret::copy_of(std::string_view("sk-jobs")), ProviderOptions{server_.base_url(), 5000});
    ASSERT_TRUE(provider.has_value());
    context_.provider = *provider;
  }

  // A read document: its stored reading as a blob and its local_document row; answers its id.
  std::string read_document(const std::string& text) {
    // The id is a hash of the text with a suffix, so equal texts give the same document and a test
    // that needs separate jobs must vary its text.
    const std::string id = base::blake3_hex(text + "#file");
    const documents::PageText page{text, false};
    const std::string reading = documents::stored_reading_json(documents::canonical_text(std::span(&page, 1)));
    // The reading goes into the blob store first, because the document row refers to it by the
    // blob's id.
    const std::string blob = put_bytes(reading);
    EXPECT_TRUE(documents::save_document(db(), id, "text", "fr", 1, 0, blob).has_value());
    return id;
  }

  // Queues the job and claims it as the runner would (state running, one attempt).
  documents::Job claimed(const std::string& kind, const std::string& target) {
    // Enqueueing must also succeed for a job that classification has already queued, as happens
    // with ai.contract.
    EXPECT_TRUE(documents::enqueue_job(db(), kind, target, 1).has_value());
    // The runner normally raises the attempt count when it claims a job; doing so here lets the
    // cap test see the count taken back.
    exec("UPDATE local_job SET state = 'running', attempts = attempts + 1 WHERE kind = '" + kind + "' AND target = '" +
         target + "'");
    const std::int64_t id =
        std::stoll(scalar("SELECT id FROM local_job WHERE kind = '" + kind + "' AND target = '" + target + "'"));
    // Read back after the update, so that the Job handed to the run agrees with its row.
    const auto attempts =
        static_cast<std::uint32_t>(std::stoul(scalar("SELECT attempts FROM local_job WHERE id = " + std::to_string(id))));
    return documents::Job{id, kind, target, 1, attempts};
  }

  // The reader defaults to null because only the ai.request tests have to turn a raw mail into
  // text.
  std::expected<void, documents::PipelineError> run(const documents::Job& job, MailReader reader = nullptr) {
    const AiJobInputs inputs{blobs(), *identity_, kNow, &context_, std::move(reader)};
    return run_ai_document_job(db(), inputs, job);
  }

  // A job without an error shows as the word NULL in last_error, so a clean finish reads as done
  // and NULL.
  Rows job_row(const documents::Job& job) {
    return rows("SELECT state, last_error FROM local_job WHERE id = " + std::to_string(job.id));
  }

  // A failed read makes the test fail, while a missing row or a missing group just answers
  // nullopt. Tests can therefore also assert that something was not written.
  std::optional<json> group(std::string_view table, std::string_view id, std::string_view name) {
    auto found = store::read_row(db(), table, id);
    EXPECT_TRUE(found.has_value());
    if (!found || !*found) return std::nullopt;
    const auto group = (*found)->groups.find(std::string(name));
    if (group == (*found)->groups.end()) return std::nullopt;
    return group->second;
  }
  // A suggestion's row id is derived from its subject and kind, so a test can look one up without
  // searching the table.
  std::optional<json> proposal(std::string_view subject, std::string_view kind) {
    return group("suggestion", documents::suggestion_key(subject, kind), "proposal");
  }

  // Declared before context_, so that the provider held there is destroyed before the server it
  // talks to.
  FakeModelServer server_;
  AskContext context_;
  std::optional<store::DeviceIdentity> identity_;
  // Raised for each mail a test stores, which gives every such row a uid of its own in the same
  // mailbox and folder.
  int uid_ = 0;
};

TEST_F(AiJobs, ContractFromClassificationToKeyDate) {
  const std::string document = read_document(kContractText);
  // Label X is in the contract and Zed Records is not, so one party is kept and one is dropped as
  // not in the document.
  server_.script("classify_document", "claude-haiku-4-5",
                 {200, reply(R"({"kind": "contract", "language": "fr", "signed": null,
                   "parties": [{"value": "Label X", "quote": "Label X"}, {"value": "Zed", "quote": "Zed Records"}],
                   "document_date": null})")});
  const documents::Job classify = claimed("ai.classify", document);
  ASSERT_TRUE(run(classify).has_value());
  EXPECT_EQ(job_row(classify), (Rows{{"done", "NULL"}}));

  const auto classification = group("document", document, "classification");
  ASSERT_TRUE(classification.has_value());
  EXPECT_EQ((*classification)["value"]["kind"], "contract");
  // Null means the model could not tell whether the contract is signed; it must stay null and not
  // become false.
  EXPECT_EQ((*classification)["value"]["signed"], nullptr);
  EXPECT_EQ((*classification)["value"]["parties"].size(), 1u);
  EXPECT_EQ((*classification)["checks"], json::parse(R"({"dropped_implausible":0,"dropped_not_in_document":1,"kept":1})"));
  EXPECT_EQ((*classification)["model"], "anthropic/claude-haiku-4-5");
  // Classifying a document as a contract queues the job that extracts its terms.
  EXPECT_EQ(rows("SELECT state, priority FROM local_job WHERE kind = 'ai.contract' AND target = '" + document + "'"),
            (Rows{{"queued", "1"}}));
  const auto filing = proposal(document, "file_document");
  ASSERT_TRUE(filing.has_value());
  EXPECT_EQ((*filing)["payload"]["as"], "contract");
  EXPECT_EQ((*filing)["payload"]["signed"], nullptr);
  // The counts stay with the classification; the filing suggestion leaves them out, unlike the
  // contract terms and the invoice cost below.
  EXPECT_FALSE((*filing)["payload"].contains("checks"));

  // The contract job: sonnet's answer quotes nothing of the document, opus answers well.
  server_.script("extract_contract", "claude-sonnet-5",
                 {200, reply(R"({"kind": "other", "parties": [{"name": ["Nobody", "Nobody"], "role": "label"}],
                   "signature_date": null, "effective_from": null, "term": null, "territory": null, "exclusive": null,
                   "royalty_rates": [], "advances": [], "option_deadlines": [], "cross_collateralised": null,
                   "accounting": null})", "claude-sonnet-5")});
  server_.script("extract_contract", "claude-opus-5",
                 {200, reply(R"({"kind": "artist_exclusive",
                   "parties": [{"name": {"value": "Label X", "quote": "Label X"}, "role": "label"},
                               {"name": {"value": "Ann Artiste", "quote": "Ann Artiste"}, "role": "artist"}],
                   "signature_date": {"value": null, "quote": ""}, "effective_from": null, "term": null,
                   "territory": null, "exclusive": {"value": true, "quote": "EXCLUSIF"},
                   "royalty_rates": [{"channel": "any", "territory": "any", "percent": {"value": "12", "quote": "12 %"}}],
                   "advances": [], "option_deadlines": [{"what": {"value": "second album", "quote": "un second album"},
                                                         "date": {"value": "2027-03-31", "quote": "31 mars 2027"}}],
                   "cross_collateralised": null, "accounting": null})", "claude-opus-5")});
  // Sonnet's answer is well formed but keeps no value, so the same run goes on to ask opus.
  const documents::Job contract = claimed("ai.contract", document);
  ASSERT_TRUE(run(contract).has_value());
  EXPECT_EQ(job_row(contract), (Rows{{"done", "NULL"}}));
  const auto terms = proposal(document, "contract_terms");
  ASSERT_TRUE(terms.has_value());
  const json& payload = (*terms)["payload"];
  // The payload names the model whose answer was used, not the first one asked.
  EXPECT_EQ(payload["model"], "anthropic/claude-opus-5");
  EXPECT_EQ(payload["terms"]["kind"], "artist_exclusive");
  EXPECT_EQ(payload["terms"]["parties"].size(), 2u);
  EXPECT_EQ(payload["terms"]["royalty_rates"][0]["percent"]["value"], "12");
  // A date object holding a null value and an empty quote counts as no date at all.
  EXPECT_EQ(payload["terms"]["signature_date"], nullptr);
  // The six are two party names, the exclusivity, the royalty rate, and the option with its date.
  // The kind, roles, channel and territory have no quote and are not counted.
  EXPECT_EQ(payload["checks"]["kept"], 6);
  // The subject extends the document id with the date and a number, which keeps this row apart
  // from suggestions about the document as a whole.
  const auto key_date = proposal(document + "/key_date/2027-03-31/0", "key_date");
  ASSERT_TRUE(key_date.has_value());
  EXPECT_EQ((*key_date)["kind"], "key_date");
  EXPECT_EQ((*key_date)["document"], document);
  EXPECT_EQ((*key_date)["pipeline_version"], 1);
  EXPECT_EQ((*key_date)["payload"]["key_date"]["kind"], "option_deadline");
  EXPECT_EQ((*key_date)["payload"]["key_date"]["date"]["value"], "2027-03-31");
  // One for filing the document, one for the contract terms and one for the key date.
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_row WHERE tbl = 'suggestion'"), "3");

  // Every request reached the service in its own form, the key only in its header.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_TRUE(request.problems.empty()) << ::testing::PrintToString(request.problems);
  // The third request is the fallback: the classification came first and sonnet second.
  EXPECT_EQ(requests[2].model, "claude-opus-5");
  // Only opus's answer is cached; the month's spend carries all three answers.
  EXPECT_EQ(scalar("SELECT count(*) FROM local_ai_cache"), "2");
  // The sums are micro-dollars: 200 for the haiku classification, 400 for sonnet and 1000 for
  // opus, 1600 together. An answer that was of no use still cost money, so sonnet's share is
  // included. The two cache rows above are the classification and the opus answer.
  EXPECT_EQ(scalar("SELECT micro_dollars FROM local_ai_usage WHERE month = '2026-03'"),
            std::to_string((100 + 20 * 5) + (100 * 2 + 20 * 10) + (100 * 5 + 20 * 25)));
}

TEST_F(AiJobs, InvoiceBecomesARecoupableCost) {
  const std::string document = read_document(kInvoiceText);
  // The total is quoted as 400,00 EUR but given as 400.00, which is fine since only the quote must
  // match the text. The currency in small letters is dropped.
  server_.script("extract_invoice", "claude-haiku-4-5",
                 {200, reply(R"({"vendor": {"value": "Studio Lumen", "quote": "Studio Lumen", "start": 0, "end": 12},
                   "number": {"value": "F-17", "quote": "F-17"}, "date": {"value": "2026-02-10", "quote": "2026-02-10"},
                   "total_excluding_tax": null, "total_including_tax": {"value": "400.00", "quote": "400,00 EUR"},
                   "currency": "eur", "purpose": {"value": "Mixage de l'album", "quote": "Mixage de l'album"}})")});
  const documents::Job job = claimed("ai.invoice", document);
  ASSERT_TRUE(run(job).has_value());
  EXPECT_EQ(job_row(job), (Rows{{"done", "NULL"}}));
  const auto cost = proposal(document, "recoupable_cost");
  ASSERT_TRUE(cost.has_value());
  const json& invoice = (*cost)["payload"]["invoice"];
  // The stored value carries its offsets and page but not the quote. Comparing the whole object
  // would also show up any extra member.
  EXPECT_EQ(invoice["vendor"], json::parse(R"({"end":12,"page":1,"start":0,"value":"Studio Lumen"})"));
  EXPECT_EQ(invoice["currency"], nullptr);
  EXPECT_EQ(invoice["total_excluding_tax"], nullptr);
  // Vendor, number, date, total and purpose are the five kept; the rejected currency appears in
  // none of the counts.
  EXPECT_EQ((*cost)["payload"]["checks"], json::parse(R"({"dropped_implausible":0,"dropped_not_in_document":0,"kept":5})"));
}

// A fake mail reader: "Subject: ...\n\n" then the body.
std::optional<MailText> read_test_mail(std::span<const std::uint8_t> raw) {
  const std::string text(raw.begin(), raw.end());
  // Answers nullopt for a mail it cannot split, either without the subject line at the start or
  // without a blank line after it.
  if (!text.starts_with("Subject: ")) return std::nullopt;
  const std::size_t blank = text.find("\n\n");
  if (blank == std::string::npos) return std::nullopt;
  // The prefix is 9 bytes long. For a subject of Hello the blank line is found at 14, so 5 bytes
  // are taken, and the body starts at 16.
  return MailText{text.substr(9, blank - 9), text.substr(blank + 2)};
}

TEST_F(AiJobs, MailAskingForAStatementBecomesARequest) {
  // Stores the raw mail as a blob and a message row that points to it. The job's target is the
  // raw_hash, not the blob id, so the two must be kept apart.
  const auto mail = [&](const std::string& raw_hash, const std::string& raw) {
    const std::string blob = put_bytes(raw);
    exec("INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, sender, subject, sent_at, size, label,"
         " reason, stage, raw_hash, raw_blob) VALUES ('m1', 'INBOX', 1, " + std::to_string(++uid_) +
         ", 't', 'ann@example.org', 's', 1700000000, 10, 'admin', 'r', 'fetched', '" + raw_hash + "', '" + blob + "')");
  };
  mail("raw-1", "Subject: Relev\xC3\xA9\n\nBonjour, pourriez-vous m'envoyer le relev\xC3\xA9 du semestre avant le 2026-04-30 ?");
  server_.script("detect_request", "claude-haiku-4-5",
                 {200, reply(R"({"is_request": true, "what": {"value": "le relevé du semestre", "quote": "le relevé du semestre"},
                   "due": {"value": "2026-04-30", "quote": "2026-04-30"}, "whose_turn": "us"})")});
  const documents::Job job = claimed("ai.request", "raw-1");
  ASSERT_TRUE(run(job, read_test_mail).has_value());
  EXPECT_EQ(job_row(job), (Rows{{"done", "NULL"}}));
  const auto request = proposal("raw-1", "request");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)["payload"]["request"]["whose_turn"], "us");
  EXPECT_EQ((*request)["payload"]["request"]["due"]["value"], "2026-04-30");
  // The model is given the subject, a blank line and then the body, so a request made only in the
  // subject can be seen too.
  EXPECT_EQ(server_.requests().at(0).document,
            "Relev\xC3\xA9\n\nBonjour, pourriez-vous m'envoyer le relev\xC3\xA9 du semestre avant le 2026-04-30 ?");

  // A mail whose body is blank has no text.
  mail("raw-2", "Subject: Hello\n\n \n\t ");
  // The subject is not enough on its own: with nothing but blanks in the body the job ends for
  // good.
  const documents::Job blank = claimed("ai.request", "raw-2");
  ASSERT_TRUE(run(blank, read_test_mail).has_value());
  EXPECT_EQ(job_row(blank), (Rows{{"dead", "no_text"}}));
  // So has a mail whose stored message is gone.
  exec("INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, sender, subject, sent_at, size, label,"
       " reason, stage, raw_hash, raw_blob) VALUES ('m1', 'INBOX', 1, 99, 't', 'ann@example.org', 's', 1700000000, 10,"
       " 'admin', 'r', 'fetched', 'raw-3', '" + std::string(64, 'e') + "')");
  const documents::Job gone = claimed("ai.request", "raw-3");
  ASSERT_TRUE(run(gone, read_test_mail).has_value());
  EXPECT_EQ(job_row(gone), (Rows{{"dead", "no_text"}}));
  // Only the first mail reached the server; the two without text ended before any ask.
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(AiJobs, EachFailureKindGivesItsJobState) {
  // Pairs a server reply with the job state and error code it must lead to. Failures of the
  // service or the key put the job back in the queue for a later try, while an answer that came
  // but is unusable, refused or cut short ends the job.
  struct Case {
    ModelReply reply;
    const char* state;
    const char* code;
  };
  const Case cases[] = {
      {{401, "{}"}, "queued", "bad_key"},
      {{403, "{}"}, "queued", "bad_key"},
      {{429, "{}"}, "queued", "rate_limited"},
      {{503, "{}"}, "queued", "unavailable"},
      {{418, "{}"}, "queued", "unavailable"},
      {{200, "{}", 0, true}, "queued", "unavailable"},
      {{200, "{}", 3000}, "queued", "timeout"},
      {{200, reply("{}", "claude-haiku-4-5"), 0}, "dead", "bad_answer"},
      {{200, FakeModelServer::answer_body("{}", "claude-haiku-4-5", 1, 1, 0, 0, "refusal")}, "dead", "refused"},
      {{200, FakeModelServer::answer_body("{}", "claude-haiku-4-5", 1, 1, 0, 0, "max_tokens")}, "dead", "truncated"},
  };
  // A 300 ms limit makes the reply that is held back for 3000 ms run out of time without slowing
  // the test.
  auto quick = new_ai_provider(base::Secret::copy_of(std::string_view("sk-jobs")), ProviderOptions{server_.base_url(), 300});
  ASSERT_TRUE(quick.has_value());
  context_.provider = *quick;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The counter changes the text, so each case gets its own document id and its own job row.
    const std::string document = read_document("Document " + std::to_string(++n));
    server_.script("classify_document", "", c.reply);
    const documents::Job job = claimed("ai.classify", document);
    // The run itself succeeds in every case; the failure is recorded only in the job row.
    ASSERT_TRUE(run(job).has_value());
    EXPECT_EQ(job_row(job), (Rows{{c.state, c.code}}));
  }

  // The cap: back in the queue a day later, the run not counted as an attempt.
  context_.cap_micro_dollars = 0;
  const std::string capped = read_document("Over the cap");
  const documents::Job job = claimed("ai.classify", capped);
  ASSERT_TRUE(run(job).has_value());
  // Claiming raised attempts to 1 and the run puts it back to 0, so waiting for the budget does
  // not use up tries. The 86,400,000 ms added to the time are one day.
  EXPECT_EQ(rows("SELECT state, last_error, attempts, not_before FROM local_job WHERE id = " + std::to_string(job.id)),
            (Rows{{"queued", "over_budget", "0", std::to_string(kNow + 86'400'000)}}));

  // No consent: no ask is made.
  const std::string refused = read_document("No consent");
  const documents::Job no_consent = claimed("ai.classify", refused);
  // A null ask context is how the caller says that there is no consent, so these inputs are built
  // by hand instead of through run.
  const AiJobInputs inputs{blobs(), *identity_, kNow, nullptr, nullptr};
  ASSERT_TRUE(run_ai_document_job(db(), inputs, no_consent).has_value());
  EXPECT_EQ(job_row(no_consent), (Rows{{"dead", "no_consent"}}));
}

TEST_F(AiJobs, TextsTheJobCannotRead) {
  // No local_document row; an upper-case blob id; an unknown kind with no text; an unknown kind.
  const documents::Job missing = claimed("ai.invoice", std::string(64, 'a'));
  ASSERT_TRUE(run(missing).has_value());
  EXPECT_EQ(job_row(missing), (Rows{{"dead", "no_text"}}));

  // The row exists and the id has the right length, but a blob id in capitals is not accepted, so
  // the reading cannot be loaded.
  const std::string upper(64, 'A');
  ASSERT_TRUE(documents::save_document(db(), "doc-upper", "text", "fr", 1, 0, upper).has_value());
  const documents::Job upper_job = claimed("ai.classify", "doc-upper");
  ASSERT_TRUE(run(upper_job).has_value());
  EXPECT_EQ(job_row(upper_job), (Rows{{"dead", "no_text"}}));

  // The text is loaded before the kind is looked at: with both wrong the code is no_text, and only
  // the next case, which has a text, reaches unknown_kind.
  const documents::Job odd = claimed("ai.summarise", "no-such-document");
  ASSERT_TRUE(run(odd).has_value());
  EXPECT_EQ(job_row(odd), (Rows{{"dead", "no_text"}}));

  const std::string document = read_document("Some text");
  const documents::Job unknown = claimed("ai.summarise", document);
  ASSERT_TRUE(run(unknown).has_value());
  EXPECT_EQ(job_row(unknown), (Rows{{"dead", "unknown_kind"}}));

  // A reading that is not one JSON value, and one whose blob is gone: no text, for good, where
  // the job used to stay running and stop its mailbox's worker at every start.
  const std::string bad_blob = put_bytes("{\"text\": \"a\"} trailing");
  ASSERT_TRUE(documents::save_document(db(), "doc-bad", "text", "fr", 1, 0, bad_blob).has_value());
  const documents::Job bad = claimed("ai.classify", "doc-bad");
  ASSERT_TRUE(run(bad).has_value());
  EXPECT_EQ(job_row(bad), (Rows{{"dead", "no_text"}}));
  ASSERT_TRUE(documents::save_document(db(), "doc-gone", "text", "fr", 1, 0, std::string(64, 'e')).has_value());
  const documents::Job gone = claimed("ai.contract", "doc-gone");
  ASSERT_TRUE(run(gone).has_value());
  EXPECT_EQ(job_row(gone), (Rows{{"dead", "no_text"}}));
  // A reading whose blob file was changed on disk does not open: no text either.
  const std::string changed_blob = put_bytes(R"({"pages": [[1, 0, 4, false]], "text": "Lost"})");
  const auto changed_path = store::blob_path(blobs(), changed_blob);
  auto changed_bytes = documents::testing::read_file_bytes(changed_path);
  // Flipping one bit keeps the file's length, so only its content can give the change away.
  changed_bytes[changed_bytes.size() / 2] ^= 1;
  documents::testing::write_file_bytes(changed_path, changed_bytes);
  ASSERT_TRUE(documents::save_document(db(), "doc-changed", "text", "fr", 1, 0, changed_blob).has_value());
  const documents::Job changed = claimed("ai.invoice", "doc-changed");
  ASSERT_TRUE(run(changed).has_value());
  EXPECT_EQ(job_row(changed), (Rows{{"dead", "no_text"}}));

  // No "text" member and "pages" an object: asked about the empty text.
  const std::string empty_blob = put_bytes(R"({"pages": {"1": 2}})");
  ASSERT_TRUE(documents::save_document(db(), "doc-empty", "text", "fr", 1, 0, empty_blob).has_value());
  server_.script("classify_document", "", {200, reply(R"({"kind": "letter", "language": "other", "parties": []})")});
  const documents::Job empty = claimed("ai.classify", "doc-empty");
  ASSERT_TRUE(run(empty).has_value());
  EXPECT_EQ(job_row(empty), (Rows{{"done", "NULL"}}));
  EXPECT_EQ(server_.requests().back().document, "");
  // The job finishes, but this answer leads to no filing suggestion, so done does not mean that
  // something was proposed.
  EXPECT_FALSE(proposal("doc-empty", "file_document").has_value());
}

// A service that drips its answer, floods it, nests millions of values in it or claims more
// tokens than exist: each ask ends within its deadline as a bad answer (or its time-out),
// holding no more than a few megabytes, costing nothing, and the next job runs as usual.
TEST_F(AiJobs, AHostileServiceCostsNothingAndHoldsNothingUp) {
  // Short enough to keep the test quick, and the base for the time limit checked after each run.
  constexpr std::int64_t kDeadlineMs = 2000;
  auto provider = new_ai_provider(base::Secret::copy_of(std::string_view("sk-jobs")),
                                  ProviderOptions{server_.base_url(), kDeadlineMs});
  ASSERT_TRUE(provider.has_value());
  context_.provider = *provider;
  const std::string answer = R"({"kind": "letter", "language": "fr", "parties": []})";
  // The body is described as a head, a filler with a repeat count and a tail, so the test need not
  // hold 200 MB itself before it measures memory.
  const auto generated = [](std::string head, std::string filler, std::uint64_t repeats, std::string tail) {
    ModelReply reply;
    reply.generated = fakes::GeneratedBody{std::move(head), std::move(filler), repeats, std::move(tail)};
    return reply;
  };
  // Closes the content array and the whole reply. Fillers that are array elements end in a comma,
  // so the text object placed before this tail is the last element and the JSON stays valid.
  const std::string usage_tail = R"(],"stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":5}})";
  // The answer is valid in itself; only the slow delivery can make this case fail.
  ModelReply drip{200, reply(answer)};
  drip.drip_ms = 100;
  // The largest 64-bit value: adding or multiplying such token counts would wrap round and could
  // pass for a small cost.
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  // The sizes are chosen to meet different limits: 200,000 fillers of 1000 bytes make 200 MB in
  // one string, 8 million nested elements of 5 bytes make 40 MB, and a million zeros make only 2
  // MB but a great many values.
  const struct {
    const char* name;
    ModelReply reply;
  } cases[] = {
      {"drip", drip},
      {"200 MB", generated(R"({"model":"claude-haiku-4-5","content":[{"type":"text","text":")", std::string(1000, 'a'),
                           200'000, "\"}" + usage_tail)},
      {"8 million nested elements", generated(R"({"model":"claude-haiku-4-5","content":[)", "[{}],", 8'000'000,
                                              R"({"type":"text","text":"{}"})" + usage_tail)},
      {"a million values within the size", generated(R"({"model":"claude-haiku-4-5","content":[)", "0,", 1'000'000,
                                                     R"({"type":"text","text":"{}"})" + usage_tail)},
      {"2^64-1 tokens", {200, FakeModelServer::answer_body(answer, "claude-haiku-4-5", kHuge, kHuge, kHuge, kHuge)}},
  };
  const std::string month = usage_month(kNow);
  for (const auto& c : cases) {
    server_.script("classify_document", "", c.reply);
    const documents::Job job = claimed("ai.classify", read_document(std::string("A letter: ") + c.name));
    // The peak must be reset before the run, or memory used by an earlier case would count against
    // this one.
    ASSERT_TRUE(test::reset_peak_memory());
    const std::uint64_t before = test::resident_memory();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(run(job).has_value()) << c.name;
    // The extra 1500 ms leave room for the work around the ask, such as the database writes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kDeadlineMs + 1500)) << c.name;
    // Allows 64 MiB above what was in use before the run, far below the 200 MB that the largest
    // reply would need.
    EXPECT_LT(test::peak_memory(), before + (64u << 20)) << c.name;
    const Rows outcome = job_row(job);
    // Either outcome is right, because it depends on the machine's speed whether the deadline or
    // the check of the answer comes first.
    EXPECT_TRUE(outcome == (Rows{{"dead", "bad_answer"}}) || outcome == (Rows{{"queued", "timeout"}}))
        << c.name << ": " << ::testing::PrintToString(outcome);
    // The month is shared by all the cases, so one wrongly booked answer would also show in those
    // that follow.
    EXPECT_EQ(read_month_spend(db(), month).value(), 0u) << c.name;
  }
  // The same answer as in the drip case, now sent whole, must succeed with the same provider and
  // database.
  server_.script("classify_document", "", {200, reply(answer)});
  const documents::Job next = claimed("ai.classify", read_document("The next letter."));
  ASSERT_TRUE(run(next).has_value());
  EXPECT_EQ(job_row(next), (Rows{{"done", "NULL"}}));
  // Shows that spend is being recorded at all, which gives the zeros above their meaning.
  EXPECT_GT(read_month_spend(db(), month).value(), 0u);
}

}  // namespace
}  // namespace tallyhand::ai
