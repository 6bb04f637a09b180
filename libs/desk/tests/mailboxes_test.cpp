// The mailboxes view over mailbox rows and this computer's mail, job and usage tables.
#include "desk/mailboxes.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "desk_test_support.hpp"

namespace tallyhand::desk {
namespace {

using nlohmann::json;

// Checks the mailboxes view, which joins the shared mailbox rows with the local tables for
// messages, attachments, jobs and AI spending. The helpers write mailbox rows through the store
// and fill the local tables with plain SQL, and view() then reads it all for one month. A message
// leads to its attachments by raw hash, and a job points at a file's hash or a message's raw hash,
// which is how queued work is traced back to a mailbox. Whether a mailbox's consent allows AI
// decides if its work counts as waiting and if errors are shown at all.
class MailboxesTest : public testing::DeskDbTest {
 protected:
  void sql(const std::string& text) {
    auto done = db().execute(text);
    // A fatal assertion leaves only this helper. The test goes on, so a failed insert may be
    // followed by failed comparisons.
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  void mailbox(std::string_view id, json sharing, json identity = json{{"address", "ana@label.fr"}}) {
    store::Groups groups;
    // A null argument leaves the group out of the row altogether, which is how tests make
    // mailboxes without an identity or without sharing.
    if (!identity.is_null()) groups.emplace("identity", std::move(identity));
    if (!sharing.is_null()) groups.emplace("sharing", std::move(sharing));
    commit({store::RowChange::put("mailbox", std::string(id), std::move(groups))});
  }
  // Both values are json and not bool and int, so that tests can store consents of the wrong type.
  static json consent(json accepted, json version) {
    return json{
        {"ai_consent", {{"accepted", std::move(accepted)}, {"policy_version", std::move(version)}, {"by", "ana"}}}};
  }
  // A message; `raw_hash` and `message_id` may be "NULL".
  void message(std::string_view mailbox, std::string_view folder, int uid, std::string_view raw_hash,
               std::string_view message_id, std::string_view label = "music") {
    // The raw hash and the message id go into the SQL as given, so a text must bring its own
    // single quotes and NULL must not. The other texts are quoted here. The stage follows from the
    // hash: without one the row is an envelope, with one it is fetched.
    sql(
        fmt::format("INSERT INTO local_message (mailbox, folder, uid_validity, uid, message_id, thread_key, sender, "
                    "subject, sent_at, size, label, reason, stage, raw_hash, raw_blob) VALUES ('{}', '{}', 1, {}, {}, "
                    "'t', NULL, 's', NULL, 10, '{}', 'r', '{}', {}, NULL)",
                    mailbox, folder, uid, message_id, label, raw_hash == "NULL" ? "envelope" : "fetched", raw_hash));
  }
  void attachment(std::string_view raw_hash, int position, std::string_view hash, std::string_view blob) {
    // The blob is inserted as given, quotes included, while the file hash is quoted here.
    sql(
        fmt::format("INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) VALUES ('{}', {}, "
                    "NULL, 'application/pdf', 1, '{}', {})",
                    raw_hash, position, hash, blob));
  }
  void job(std::string_view kind, std::string_view target, std::string_view state, std::string_view last_error = "NULL",
           int version = 1) {
    // As with messages, last_error is inserted as given: "'timeout'" stores a text and the default
    // stores SQL NULL.
    sql(fmt::format(
        "INSERT INTO local_job (kind, target, version, priority, state, last_error) VALUES ('{}', '{}', {}, "
        "0, '{}', {})",
        kind, target, version, state, last_error));
  }
  json view(std::string_view month = "2026-03") {
    auto answer = mailboxes_view(db(), month);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
};

TEST_F(MailboxesTest, WithoutMailboxesOnlyTheDoneWorkAndTheSpendingCount) {
  // Two finished AI jobs on h1 count as one, because ai_done counts targets. The document reading
  // job is not AI work and the dead job is not done, so the total stays 1.
  job("ai.classify", "h1", "done");
  job("ai.contract", "h1", "done");
  job("doc.read", "h2", "done");
  job("ai.invoice", "h3", "dead", "'timeout'");
  // The view takes the amount of the month asked for: March gives 1250, and the 99 of February
  // stays out.
  sql("INSERT INTO local_ai_usage (month, micro_dollars) VALUES ('2026-03', 1250), ('2026-02', 99)");
  EXPECT_EQ(view(), json::parse(R"({"ai_done":1,"ai_errors":[],"ai_spent_micro_dollars":1250,"ai_waiting":0,
                                    "mailboxes":[]})"));
  EXPECT_EQ(view("2026-3")["ai_spent_micro_dollars"], 0) << "the month is compared as written";
}

TEST_F(MailboxesTest, ConsentAllowsAiOnlyUnderTheCurrentPolicy) {
  // The policy in force is version 2. Version 1 was accepted under an older policy and is asked
  // again; version 3 is newer than this program knows and gives neither flag. The text "true" is
  // not an acceptance, and -2 is no version.
  mailbox("mb-1", consent(true, 2));
  mailbox("mb-2", consent(true, 1));
  mailbox("mb-3", consent(true, 3));
  mailbox("mb-4", consent(false, 2));
  mailbox("mb-5", consent("true", 2));
  mailbox("mb-6", consent(true, -2));
  mailbox("mb-7", nullptr, json{{"address", 42}});
  mailbox("mb-8", json{{"ai_consent", "yes"}}, nullptr);
  const json entries = view()["mailboxes"];
  ASSERT_EQ(entries.size(), 8u);
  // An accepted consent whose version does not read counts as version 0: asked again.
  const std::vector<std::pair<bool, bool>> flags{{true, false},  {false, true}, {false, false}, {false, false},
                                                 {false, false}, {false, true}, {false, false}, {false, false}};
  for (std::size_t i = 0; i < flags.size(); ++i) {
    EXPECT_EQ(entries[i]["ai"], flags[i].first) << entries[i]["id"];
    EXPECT_EQ(entries[i]["ai_asks_again"], flags[i].second) << entries[i]["id"];
  }
  EXPECT_EQ(entries[6]["address"], 42) << "an address of another type is shown as it is";
  EXPECT_EQ(entries[7]["address"], nullptr);
  // 4294967296 is 2 to the power 32, one more than 32 bits can hold, and reads as version 0.
  EXPECT_EQ(
      read_ai_consent("m", json{{"ai_consent", {{"accepted", true}, {"policy_version", 4294967296}}}}).policy_version,
      0u);
  // Only a whole number in the JSON is a version: 2.0 is a floating-point value and reads as 0,
  // although it equals the policy in force.
  EXPECT_EQ(read_ai_consent("m", json{{"ai_consent", {{"accepted", true}, {"policy_version", 2.0}}}}).policy_version,
            0u);
  EXPECT_EQ(read_ai_consent("m", json{{"ai_consent", {{"accepted", true}}}}).allows_ai(), false);
}

TEST_F(MailboxesTest, MessagesCountOnceWhateverFoldersHoldThem) {
  mailbox("mb-1", consent(true, 2));
  message("mb-1", "INBOX", 1, "'raw-a'", "'<a@x>'");
  message("mb-1", "Archive", 7, "'raw-a'", "'<a@x>'");      // a copy of the same message
  message("mb-1", "INBOX", 2, "NULL", "'<b@x>'", "admin");  // envelope only: its Message-ID
  message("mb-1", "Archive", 8, "NULL", "'<b@x>'", "admin");
  message("mb-1", "INBOX", 3, "NULL", "NULL");  // neither: its UID
  // Belongs to another mailbox and must not raise the count of mb-1.
  message("mb-2", "INBOX", 1, "'raw-z'", "'<z@x>'");
  attachment("raw-a", 0, "file-1", "'blob-1'");
  attachment("raw-a", 1, "file-1", "'blob-1'");
  attachment("raw-a", 2, "file-2", "NULL");  // not kept on this computer
  const json entry = view()["mailboxes"][0];
  // Three messages: one by raw hash, one by Message-ID, one by UID. The admin mail in two folders
  // counts once. Of the attachments, file-1 counts once although it is attached twice, and file-2
  // has no blob, so files is 1.
  EXPECT_EQ(entry, json::parse(R"({"address":"ana@label.fr","admin":1,"ai":true,"ai_asks_again":false,"files":1,
                                   "id":"mb-1","messages":3})"));
}

TEST_F(MailboxesTest, WaitingWorkCountsQueuedTargetsOfAiMailboxesOnly) {
  mailbox("mb-ai", consent(true, 2));
  mailbox("mb-old", consent(true, 1));
  message("mb-ai", "INBOX", 1, "'raw-a'", "'<a@x>'");
  message("mb-old", "INBOX", 1, "'raw-o'", "'<o@x>'");
  attachment("raw-a", 0, "file-a", "'blob-a'");
  attachment("raw-o", 0, "file-o", "'blob-o'");
  job("ai.classify", "file-a", "queued");
  job("ai.contract", "file-a", "queued");  // the same target: once
  // This job's target is the message itself, not one of its files, so it adds a second waiting
  // target next to file-a.
  job("ai.request", "raw-a", "queued");
  job("doc.read", "file-a", "queued", "NULL", 2);  // not AI work
  job("ai.invoice", "file-a", "running");          // not waiting
  job("ai.classify", "file-o", "queued");          // a mailbox asked again
  job("ai.invoice", "file-o", "dead", "'rate_limited'");
  // Still queued, but it carries an error from an earlier try, so it counts with the dead job
  // above under rate_limited.
  job("ai.request", "raw-o", "queued", "'rate_limited'");
  job("ai.contract", "file-o", "dead", "'bad_answer'");
  job("mail.fetch", "x", "dead", "'no_such_message'");
  const json answer = view();
  EXPECT_EQ(answer["ai_waiting"], 2);
  // The more frequent code comes first, although bad_answer would lead by name. The failed
  // mail.fetch job is not AI work and is left out.
  EXPECT_EQ(answer["ai_errors"], json::parse(R"([{"code":"rate_limited","count":2},{"code":"bad_answer","count":1}])"))
      << "the errors of every mailbox, once one allows AI";
}

TEST_F(MailboxesTest, WithoutAnAiMailboxFailedAiJobsAreNotShown) {
  // This consent is accepted but for policy version 1, so it does not allow AI, and the failed job
  // below stays hidden.
  mailbox("mb-old", consent(true, 1));
  job("ai.invoice", "file-o", "dead", "'rate_limited'");
  EXPECT_EQ(view()["ai_errors"], json::array());
}

TEST_F(MailboxesTest, DeletedMailboxesAreLeftOut) {
  mailbox("mb-1", consent(true, 2));
  mailbox("mb-2", consent(true, 2));
  commit({store::RowChange::remove("mailbox", "mb-1")});
  const json entries = view()["mailboxes"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["id"], "mb-2");
}

}  // namespace
}  // namespace tallyhand::desk
