// The mailbox worker against a real dovecot on loopback (ctest label "dovecot"), where a job's
// fault must stay that job's: a document whose text cannot be read any more retires its model job,
// and the mailbox goes on reading its mail; and a forwarded message is kept as its own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "documents/canonical_text.hpp"
#include "documents/job_queue.hpp"
#include "documents/pipeline_read.hpp"
#include "documents/tests/document_fixtures.hpp"
#include "ingest/tests/dovecot/worker_fixture.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "tests/fakes/model_server.hpp"

namespace tallyhand::ingest {
namespace {

using namespace std::chrono_literals;
using namespace dovecot_testing;

class JobFaults : public WorkerDovecot {
 protected:
  // The mailbox may use the model: its owner's consent on its row and the key in the vault.
  void allow_ai() {
    const store::RowChange consent = store::RowChange::put(
        "mailbox", kMailbox,
        {{"sharing", {{"ai_consent", {{"accepted", true}, {"policy_version", 2}, {"by", "ana"}}}}}});
    auto committed = store::commit_changes(open_->database, workspace::testing::identity_of(*open_), store::Stream::authored,
                                           store::OpAuthor{store::OpAuthor::Kind::user, "ana"}, "mailbox.ai_consent",
                                           1'700'000'000'000, std::span(&consent, 1));
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
    const std::string key = "sk-faults";
    ASSERT_TRUE(workspace::vault_put_secret(folder_, entry_, "ai/anthropic", std::vector<std::uint8_t>(key.begin(), key.end())));
  }

  // A document read earlier from an attachment of an older message of this mailbox, with its
  // stored text as `text_blob` names it and its classification queued; answers its id.
  std::string read_earlier(int position, const std::string& text_blob) {
    const std::string id = base::blake3_hex("earlier file " + std::to_string(position));
    exec("INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) VALUES ('" + kEarlier + "', " +
         std::to_string(position) + ", 'lettre.txt', 'text/plain', 10, '" + id + "', NULL)");
    EXPECT_TRUE(documents::save_document(open_->database, id, "text", "fr", 1, 0, text_blob).has_value());
    EXPECT_TRUE(documents::enqueue_job(open_->database, "ai.classify", id, 1).has_value());
    return id;
  }
  std::string stored_reading(const std::string& text) {
    const documents::PageText page{text, false};
    const std::string reading = documents::stored_reading_json(documents::canonical_text(std::span(&page, 1)));
    auto blob = store::put_blob(open_->blobs, std::span(reinterpret_cast<const std::uint8_t*>(reading.data()), reading.size()));
    EXPECT_TRUE(blob.has_value());
    return blob.value_or("");
  }
  void exec(const std::string& sql) {
    auto statement = open_->database.prepare(sql);
    ASSERT_TRUE(statement.has_value()) << sql;
    ASSERT_TRUE(statement->step().has_value()) << sql;
  }
  std::string job(const std::string& target) {
    return scalar("SELECT state || ' ' || coalesce(last_error, '') FROM local_job WHERE kind = 'ai.classify' AND target = '" +
                  target + "'");
  }

  const std::string kEarlier = base::blake3_hex("an earlier message");
};

TEST_F(JobFaults, ATextThatCannotBeReadRetiresItsJobAndTheMailboxReadsOn) {
  fakes::FakeModelServer model;
  model.script("classify_document", "",
               {200, fakes::FakeModelServer::answer_body(R"({"kind": "letter", "language": "fr", "parties": []})")});
  model.script("detect_request", "",
               {200, fakes::FakeModelServer::answer_body(R"({"is_request": false, "what": null, "due": null,
                                                             "whose_turn": "nobody"})")});
  allow_ai();
  exec("INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, sender, subject, sent_at, size, label,"
       " reason, stage, raw_hash, raw_blob) VALUES ('" + std::string(kMailbox) + "', 'Anciens', 1, 1, 't', 'bob@x.org',"
       " 'Lettres', 1700000000, 10, 'admin', 'AdminSubject', 'fetched', '" + kEarlier + "', NULL)");
  // One stored text changed on disk, one whose blob is gone, one as it was written.
  const std::string changed_blob = stored_reading("Une lettre dont le texte a chang\xC3\xA9.");
  const auto changed_path = store::blob_path(open_->blobs, changed_blob);
  auto bytes = documents::testing::read_file_bytes(changed_path);
  bytes[bytes.size() / 2] ^= 1;
  documents::testing::write_file_bytes(changed_path, bytes);
  const std::string changed = read_earlier(0, changed_blob);
  const std::string missing = read_earlier(1, base::blake3_hex("a text never stored"));
  const std::string intact = read_earlier(2, stored_reading("Bonjour, voici une lettre."));

  start(nullptr, ai::ProviderOptions{model.base_url(), 5000});
  ASSERT_TRUE(wait_for_states(0, {"connecting", "reading", "up_to_date"}, 20s)) << ::testing::PrintToString(states());
  EXPECT_TRUE(eventually([&] { return job(intact) == "done "; }, 20s)) << job(intact);
  EXPECT_EQ(job(changed), "dead no_text");
  EXPECT_EQ(job(missing), "dead no_text");
  EXPECT_EQ(model.request_count(), 1u);  // only the intact text was asked about
  EXPECT_EQ(model.requests().front().document, "Bonjour, voici une lettre.");

  // The mailbox still reads its mail.
  ASSERT_TRUE(server_->deliver("alice", plain_message(1, "Un mot")));
  EXPECT_TRUE(eventually([&] { return scalar("SELECT stage FROM local_message WHERE folder = 'INBOX' AND uid = 1") == "fetched"; },
                         20s));
  EXPECT_TRUE(eventually([&] { return states().back() == "up_to_date"; }, 10s));
  const auto seen = states();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "failed"), 0) << ::testing::PrintToString(seen);
  // And its next model job: the new message's request detection.
  EXPECT_TRUE(eventually([&] {
    return scalar("SELECT group_concat(kind || ' ' || state) FROM local_job WHERE kind LIKE 'ai.%' AND state <> 'dead'") ==
           "ai.classify done,ai.request done";
  }, 20s)) << scalar("SELECT group_concat(kind || ' ' || state) FROM local_job");
  stop();
  EXPECT_TRUE(ended_);
}

// A message forwarded as an attachment, as its sender's program wrote it: CRLF line ends, a folded
// header, a trailing space and a line that looks like a boundary of another multipart.
const std::string kOriginal =
    "From: Someone <someone@distrib.example>\r\nTo: alice@example.com\r\nSubject: Relev\xC3\xA9 de\r\n\tmars \r\n"
    "Date: Wed, 12 Mar 2025 12:00:00 +0000\r\nMessage-ID: <original@distrib.example>\r\n\r\n"
    "Le relev\xC3\xA9 suit.  \r\n--other\r\n\r\nFin.\r\n";

TEST_F(JobFaults, AForwardedMessageIsKeptAsTheOriginalsBytes) {
  start();
  ASSERT_TRUE(wait_for_states(0, {"connecting", "reading", "up_to_date"}, 20s));
  const std::string forward =
      "From: Ana <ana@distrib.example>\r\nTo: alice@example.com\r\nSubject: Fwd: Relev\xC3\xA9\r\n"
      "Date: Thu, 13 Mar 2025 09:00:00 +0000\r\nMessage-ID: <forward@distrib.example>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\nContent-Type: text/plain\r\n\r\nVoici.\r\n"
      "--outer\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"releve.eml\"\r\n\r\n" +
      kOriginal + "\r\n--outer--\r\n";
  ASSERT_TRUE(server_->deliver("alice", kOriginal));
  ASSERT_TRUE(server_->deliver("alice", forward));
  ASSERT_TRUE(eventually([&] { return scalar("SELECT count(*) FROM local_message WHERE stage = 'fetched'") == "2"; }, 20s));

  const std::string original_hash = base::blake3_hex(kOriginal);
  EXPECT_EQ(scalar("SELECT raw_hash FROM local_message WHERE uid = 1"), original_hash);  // the original itself
  const std::string kept = scalar("SELECT blob FROM local_attachment WHERE mime = 'message/rfc822'");
  EXPECT_EQ(kept, original_hash);  // the forwarded copy: the same fingerprint, so the same blob
  EXPECT_EQ(scalar("SELECT hash || ' ' || size FROM local_attachment WHERE mime = 'message/rfc822'"),
            original_hash + " " + std::to_string(kOriginal.size()));
  auto stored = store::read_blob(open_->blobs, kept);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(std::string(stored->begin(), stored->end()), kOriginal);
  stop();
}

}  // namespace
}  // namespace tallyhand::ingest
