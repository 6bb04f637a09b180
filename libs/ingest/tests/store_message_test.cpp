// Storing a fetched message by its label, against a real SQLCipher workspace and blob store.
#include <gtest/gtest.h>

#include "base/blake3.hpp"
#include "documents/folders.hpp"
#include "documents/job_queue.hpp"
#include "documents/tests/documents_test_support.hpp"
#include "ingest/runner.hpp"
#include "store/tests/blob_fixture.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::ingest {
namespace {

using documents::testing::Rows;

// Builds a two-part mail: a short text body, then one attachment. Both header arguments must end
// each of their lines with CRLF, since the next piece is appended straight after them. The
// attachment goes in as it is, with no transfer encoding, so its hash can be computed from the
// argument.
std::string message(std::string_view headers, std::string_view attachment_headers, std::string_view attachment) {
  std::string text = "From: Ana <ana@distrib.example>\r\nTo: label@example.com\r\nDate: Wed, 12 Mar 2025 12:00:00 +0000\r\n";
  text += headers;
  text += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\nBonjour, voici le fichier.\r\n--b\r\n";
  text += attachment_headers;
  // attachment_headers already ends in CRLF, so this second one makes the empty line that closes
  // the part's headers.
  text += "\r\n";
  text += attachment;
  // The CRLF in front of a boundary belongs to the boundary, not to the part, so the attachment
  // keeps its exact bytes and blake3_hex(csv) matches the stored file.
  text += "\r\n--b--\r\n";
  return text;
}

class StoreMessage : public store::testing::WithBlobStore<documents::testing::DocumentsDbTest> {
 protected:
  // The base fixture is set up first because blobs() is used right after it. services_ holds plain
  // pointers into the fixture, so identity_ has to be filled before its address is taken and must
  // not be replaced during a test.
  void SetUp() override {
    WithBlobStore::SetUp();
    identity_.emplace(store::testing::test_identity(store::testing::id16(1), 2));
    services_.blobs = &blobs();
    services_.identity = &*identity_;
  }

  // Stores the message as the fetch of (m1, INBOX, 9, uid) and answers its raw hash.
  std::string store(std::uint32_t uid, const std::string& raw) {
    // The message row has to exist before the fetch job is carried out. It starts at stage
    // 'envelope' with no raw_hash, so a test that finds it by raw_hash also proves that the store
    // filled that in.
    exec("INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, subject, size, label, reason, stage)"
         " VALUES ('m1', 'INBOX', 9, " + std::to_string(uid) + ", 't', '', 10, 'unknown', 'NoRule', 'envelope')");
    const std::string target = documents::job_target("m1", "INBOX", 9, uid);
    EXPECT_TRUE(documents::enqueue_job(db(), "mail.fetch", target, 1).has_value());
    const std::vector<std::string_view> kinds = {"mail.fetch"};
    // Claiming is limited to mail.fetch, so a doc.read or ai.request job queued by an earlier
    // store() in the same test is not picked up here instead.
    auto job = documents::claim_next_job(db(), 0, "m1", kinds);
    EXPECT_TRUE(job && *job);
    auto stored = store_fetched_message(db(), services_, *read_fetch_target(target), (**job).id, raw);
    EXPECT_TRUE(stored.has_value());
    return base::blake3_hex(raw);
  }

  std::optional<store::DeviceIdentity> identity_;
  DocumentServices services_;
};

TEST_F(StoreMessage, WhatEachLabelKeeps) {
  const std::string csv = "Mois;ISRC;Revenu\n2026-03;FR-Z03-26-00001;12,50\n";
  // One mail and the rows expected after it is stored. The message rows have four columns, in the
  // order of the query below: label, reason, stage, and 1 when raw_blob is set.
  struct Case {
    // Used only to name the case in a failure trace; the label that gets checked is the first
    // column of message.
    const char* label;
    std::string raw;
    Rows message;      // label, stage, raw_blob kept
    Rows attachments;  // name, mime, blob kept
    Rows jobs;         // kinds queued besides the fetch
    std::string indexed;
  };
  const std::string csv_part = "Content-Type: text/csv; name=\"ventes.csv\"\r\nContent-Disposition: attachment; filename=\"ventes.csv\"\r\n";
  // The cases go from most kept to least. The CSV mail keeps its raw bytes and its file and queues
  // both kinds of job; the photo mail keeps its raw bytes but only the name and type of the photo.
  // The audio mail keeps the attachment row without any bytes, and the bulk mail keeps no
  // attachment row at all.
  const Case cases[] = {
      {"admin", message("Subject: Fichier\r\nMessage-ID: <a@x>\r\n", csv_part, csv),
       {{"admin", "SpreadsheetAttached", "fetched", "1"}}, {{"ventes.csv", "text/csv", "1"}}, {{"ai.request"}, {"doc.read"}}, "1"},
      {"unknown", message("Subject: Bonjour\r\nMessage-ID: <u@x>\r\n",
                          "Content-Type: image/jpeg\r\nContent-Disposition: attachment; filename=\"photo.jpg\"\r\n", "JPEG"),
       {{"unknown", "NoRule", "fetched", "1"}}, {{"photo.jpg", "image/jpeg", "0"}}, {{"ai.request"}}, "1"},
      {"music", message("Subject: Nouveau titre\r\nMessage-ID: <m@x>\r\n",
                        "Content-Type: audio/wav\r\nContent-Disposition: attachment; filename=\"demo.wav\"\r\n", "RIFF"),
       {{"music", "AudioAttached", "fetched", "0"}}, {{"demo.wav", "audio/wav", "0"}}, {}, "0"},
      {"noise", message("Subject: Lettre\r\nMessage-ID: <n@x>\r\nList-Unsubscribe: <mailto:u@x>\r\n",
                        "Content-Type: image/png\r\nContent-Disposition: attachment; filename=\"logo.png\"\r\n", "PNG"),
       {{"noise", "BulkHeaders", "fetched", "0"}}, {}, {}, "0"},
  };
  std::uint32_t uid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The uids run 1 to 4, and the four mails differ in their bytes, so each hash selects the rows
    // of one case.
    const std::string hash = store(++uid, c.raw);
    const std::string where = " WHERE raw_hash = '" + hash + "'";
    EXPECT_EQ(rows("SELECT label, reason, stage, raw_blob IS NOT NULL FROM local_message" + where), c.message);
    EXPECT_EQ(rows("SELECT name, mime, blob IS NOT NULL FROM local_attachment" + where + " ORDER BY position"), c.attachments);
    // A job may be aimed at the message's hash or at an attachment's hash, so both are searched.
    // Sorting by kind puts ai.request before doc.read, as the expected rows have it.
    EXPECT_EQ(rows("SELECT kind FROM local_job WHERE kind <> 'mail.fetch' AND (target = '" + hash +
                   "' OR target IN (SELECT hash FROM local_attachment" + where + ")) ORDER BY kind"),
              c.jobs);
    EXPECT_EQ(scalar("SELECT count(*) FROM local_search WHERE kind = 'message' AND ref = '" + hash + "'"), c.indexed);
    // The fetch target ends in a tab and the uid. Matching the tab as well keeps uid 1 from
    // matching a target that ends in 11.
    EXPECT_EQ(scalar("SELECT state FROM local_job WHERE kind = 'mail.fetch' AND target LIKE '%\t" + std::to_string(uid) + "'"),
              "done");
  }
  // The kept file is the attachment's bytes as sent, and its blob row is there.
  const std::string file_hash = base::blake3_hex(csv);
  // The blob's id is the hash of the file's content, which is why the same value finds the row in
  // local_blob below.
  EXPECT_EQ(scalar("SELECT blob FROM local_attachment WHERE name = 'ventes.csv'"), file_hash);
  EXPECT_EQ(scalar("SELECT state || ' ' || size FROM local_blob WHERE id = '" + file_hash + "'"),
            "present " + std::to_string(csv.size()));
}

TEST_F(StoreMessage, TheSameMessageTwiceSharesItsAttachmentsAndBytesThatAreNoMailEndTheJob) {
  const std::string csv = "a;b\n1;2\n";
  const std::string raw = message("Subject: Relev\xC3\xA9\r\nMessage-ID: <r@x>\r\n",
                                  "Content-Type: text/csv\r\nContent-Disposition: attachment; filename=\"r.csv\"\r\n", csv);
  const std::string hash = store(1, raw);
  // The same message under another UID (another folder, another mailbox): one set of rows.
  (void)store(2, raw);
  // Two message rows point to one raw hash, while the attachment row and its doc.read job exist
  // once: the second store finds them there and adds nothing.
  EXPECT_EQ(scalar("SELECT count(*) FROM local_message WHERE raw_hash = '" + hash + "'"), "2");
  EXPECT_EQ(scalar("SELECT count(*) FROM local_attachment WHERE raw_hash = '" + hash + "' AND blob IS NOT NULL"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM local_job WHERE kind = 'doc.read'"), "1");

  // Done by hand instead of through store(), which returns the raw hash and not the job id needed
  // by the last check.
  exec("INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, subject, size, label, reason, stage)"
       " VALUES ('m1', 'INBOX', 9, 3, 't', '', 10, 'unknown', 'NoRule', 'envelope')");
  ASSERT_TRUE(documents::enqueue_job(db(), "mail.fetch", documents::job_target("m1", "INBOX", 9, 3), 1).has_value());
  const std::vector<std::string_view> kinds = {"mail.fetch"};
  auto job = documents::claim_next_job(db(), 0, "m1", kinds);
  ASSERT_TRUE(job && *job);
  // The call itself succeeds on bytes that are no mail. The failure is written to the job, which
  // ends as dead with its reason, so the caller has no error to handle.
  ASSERT_TRUE(store_fetched_message(db(), services_, *read_fetch_target((**job).target), (**job).id, "not a message at all")
                  .has_value());
  EXPECT_EQ(rows("SELECT state, last_error FROM local_job WHERE id = " + std::to_string((**job).id)),
            (Rows{{"dead", "not_an_email"}}));
}

TEST_F(StoreMessage, OnlyTheFirstTwentyFilesAreReadTheOthersAreKeptAndSayWhy) {
  // 23 reports attached, each its own file.
  const auto report = [](int n) { return "Mois;ISRC;Revenu\r\n2026-03;FR-Z03-26-" + std::to_string(10000 + n) + ";1,00\r\n"; };
  std::string raw = "From: Ana <ana@distrib.example>\r\nTo: label@example.com\r\nDate: Wed, 12 Mar 2025 12:00:00 +0000\r\n"
                    "Subject: Tous les relev\xC3\xA9s\r\nMessage-ID: <all@x>\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nCi-joint.\r\n";
  for (int n = 0; n < 23; ++n) {
    // The name stands only in Content-Type here, not in Content-Disposition. report(n) ends in its
    // own CRLF and the one added after it belongs to the next boundary, so the stored hash is that
    // of report(n).
    raw += "--b\r\nContent-Type: text/csv; name=\"r" + std::to_string(n) + ".csv\"\r\nContent-Disposition: attachment\r\n\r\n" +
           report(n) + "\r\n";
  }
  raw += "--b--\r\n";
  // One of the late files was already asked for by another message: its job stays as it was.
  ASSERT_TRUE(documents::enqueue_job(db(), "doc.read", base::blake3_hex(report(21)), 1).has_value());
  const std::string hash = store(1, raw);
  const std::string where = " WHERE raw_hash = '" + hash + "'";
  EXPECT_EQ(scalar("SELECT count(*) FROM local_attachment" + where + " AND blob IS NOT NULL"), "23");
  // Positions 0 to 19 are queued as the first twenty, and 21 is still queued from the earlier
  // request, which makes 21. Positions 20 and 22 are the two dead ones.
  EXPECT_EQ(rows("SELECT state, coalesce(last_error, ''), count(*) FROM local_job WHERE kind = 'doc.read' "
                 "GROUP BY state, last_error ORDER BY state"),
            (Rows{{"dead", "too_many_attachments", "2"}, {"queued", "", "21"}}));
  // A doc.read job's target is the file's hash, so joining on it gives back the attachment's
  // position.
  EXPECT_EQ(rows("SELECT a.position FROM local_job j JOIN local_attachment a ON a.hash = j.target"
                 " WHERE j.state = 'dead' ORDER BY a.position"),
            (Rows{{"20"}, {"22"}}));
  // A later message that brings one of them among its first files has it read.
  std::string again = "From: Ana <ana@distrib.example>\r\nTo: label@example.com\r\nDate: Thu, 13 Mar 2025 12:00:00 +0000\r\n"
                      "Subject: Relev\xC3\xA9 22\r\nMessage-ID: <one@x>\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/csv; name=\"r22.csv\"\r\n"
                      "Content-Disposition: attachment\r\n\r\n" + report(22) + "\r\n--b--\r\n";
  (void)store(2, again);
  // In the second mail this file is at position 0, within the limit, so its dead job is queued
  // again with no attempts counted and its error cleared. The expected text ends in a space
  // because the error is empty.
  EXPECT_EQ(scalar("SELECT state || ' ' || attempts || ' ' || coalesce(last_error, '') FROM local_job WHERE target = '" +
                   base::blake3_hex(report(22)) + "'"),
            "queued 0 ");
}

}  // namespace
}  // namespace tallyhand::ingest
