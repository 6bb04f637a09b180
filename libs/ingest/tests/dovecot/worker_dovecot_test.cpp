// The mailbox worker against a real dovecot on loopback (ctest label "dovecot"; skipped without
// dovecot, failed under CI=true), on a real SQLCipher workspace and blob store.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/blake3.hpp"
#include "base/tests/required_tool.hpp"
#include "documents/folders.hpp"
#include "documents/job_queue.hpp"
#include "documents/suggestions.hpp"
#include "ingest/header_sync.hpp"
#include "ingest/worker.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"
#include "mail/tests/imap_test_support.hpp"
#include "reports/builtin_template.hpp"
#include "store/read.hpp"
#include "ingest/tests/dovecot/worker_fixture.hpp"
#include "tests/fakes/dovecot_server.hpp"
#include "tools/context.hpp"
#include "tools/input.hpp"
#include "tools/run.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::ingest {
namespace {

using namespace std::chrono_literals;
using namespace dovecot_testing;
using nlohmann::json;

// The built-in example format, with its accented header as a distributor writes it.
const std::string kReport =
    "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantit\xC3\xA9;Revenu net;Devise\n"
    "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;468,50;EUR\n"
    "Total;;;;;;468,50;\n";

// The attachment decodes to exactly the bytes of kReport, because base64 carries the semicolons,
// newlines and accented bytes unchanged. The test relies on that: it looks the file up by the
// BLAKE3 hash of kReport.
std::string report_message() {
  return "From: Ventes <ventes@distrib.example>\nTo: alice@example.com\nSubject: Votre fichier de mars\n"
         "Date: Wed, 12 Mar 2025 12:00:00 +0000\nMessage-ID: <report-1@distrib.example>\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"r1\"\n\n--r1\nContent-Type: text/plain; charset=utf-8\n\nCi-joint.\n"
         "--r1\nContent-Type: text/csv; charset=utf-8; name=\"ventes-mars.csv\"\n"
         "Content-Disposition: attachment; filename=\"ventes-mars.csv\"\nContent-Transfer-Encoding: base64\n\n" +
         base64(kReport) + "\n--r1--\n";
}

// Follows one worker through a first pass, an idle spell and a delivery during IDLE. The announced
// states show when it read, and the tables show what it stored.
TEST_F(WorkerDovecot, AMessageSavedDuringIdleIsFetchedAtOnce) {
  // Delivered before start(), so the first pass has a message to read and fetch.
  ASSERT_TRUE(server_->deliver("alice", plain_message(1, "Bonjour")));
  // A folder read before and since deleted on the server, with a fetch job still queued.
  const std::vector<documents::ListedFolder> gone = {{"Gone", "Gone", true, documents::FolderRole::other}};
  ASSERT_TRUE(documents::save_folders(open_->database, kMailbox, gone).has_value());
  ASSERT_TRUE(documents::enqueue_job(open_->database, "mail.fetch", documents::job_target(kMailbox, "Gone", 1, 1), 1));
  start();
  // Counting from 0, this needs at least three announcements, the last three being exactly these.
  ASSERT_TRUE(wait_for_states(0, {"connecting", "reading", "up_to_date"}, 20s)) << testing::PrintToString(states());
  // It went at the session's start, with its job: the worker reads on.
  EXPECT_EQ(scalar("SELECT count(*) FROM local_folder WHERE name = 'Gone'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM local_folder WHERE name = 'INBOX'"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM local_job WHERE target LIKE '%Gone%'"), "0");
  // Polled, not read once, so the check does not depend on the body being stored by the time
  // up_to_date is announced.
  EXPECT_TRUE(eventually([&] { return scalar("SELECT stage FROM local_message WHERE uid = 1") == "fetched"; }, 10s));
  // Keep-alives (one a second here) are not news: the worker stays idle.
  std::this_thread::sleep_for(3s);
  // The count marks where the first pass ended. Without it, the later wait would be met at once by
  // the reading, up_to_date pair already in the list.
  const std::size_t idle = states().size();
  EXPECT_EQ(states().back(), "up_to_date");

  // Taken before the delivery, so the bound covers delivery, notice and download together. It lies
  // well under the fixture's idle renewal of 60 s, which would be a slower way to notice the
  // message.
  const auto delivered = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_->deliver("alice", plain_message(2, "Contrat sign\xC3\xA9")));
  ASSERT_TRUE(eventually([&] { return scalar("SELECT stage FROM local_message WHERE uid = 2") == "fetched"; }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - delivered, 10s);
  // The server chooses the UIDVALIDITY, so the target is built from the stored value. Priority 0
  // marks mail that came in while the worker was idle; the same kind of subject read as older mail
  // would get 1.
  EXPECT_EQ(scalar("SELECT priority FROM local_job WHERE kind = 'mail.fetch' AND target = '" +
                   documents::job_target(kMailbox, "INBOX", static_cast<std::uint32_t>(std::stoul(scalar(
                                                                "SELECT uid_validity FROM local_folder WHERE name = 'INBOX'"))),
                                         2) +
                   "'"),
            "0");
  // With three states announced before the delivery, this needs at least five in total, ending in
  // the new pair.
  ASSERT_TRUE(wait_for_states(idle, {"reading", "up_to_date"}, 10s)) << testing::PrintToString(states());
  const std::vector<std::string> seen = states();
  // Taking the first three elements is within bounds, since the wait at the start already required
  // that many.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
            (std::vector<std::string>{"connecting", "reading", "up_to_date"}));
  // One reading for the first pass and one for the delivered message. A keep-alive taken for news
  // would add a third.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "reading"), 2) << testing::PrintToString(seen);
  EXPECT_EQ(scalar("SELECT label FROM local_message WHERE uid = 2"), "admin");

  // A stop during IDLE ends the worker at once.
  const auto stopping = std::chrono::steady_clock::now();
  // stop() joins the thread, so the time measured runs until the worker has really returned, not
  // just until it was told to.
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
  // Read without the lock: the thread that sets it has been joined.
  EXPECT_TRUE(ended_);
}

// The two routes meet in the file's hash. The worker turns the attachment into a suggestion, the
// import tool fingerprints the same bytes from disk, and both must name the same document.
TEST_F(WorkerDovecot, AMailedReportBecomesASuggestionOfTheSameFileAsOneImportedByHand) {
  ASSERT_TRUE(server_->deliver("alice", report_message()));
  start();
  const std::string key_of_file = base::blake3_hex(kReport);
  ASSERT_TRUE(eventually(
      [&] {
        // The outer check covers a failed read and the inner one a row that does not exist yet.
        // Either way the poll goes on until the limit.
        auto row = store::read_row(open_->database, "suggestion", documents::suggestion_key(key_of_file, "import_report"));
        return row && *row;
      },
      20s))
      << testing::PrintToString(states()) << " jobs: " << scalar("SELECT group_concat(kind || ' ' || state || ' ' || coalesce(last_error, ''), ', ') FROM local_job");
  // The worker is joined first, so it no longer writes to the workspace while the import below
  // runs.
  stop();

  // The same file imported by hand.
  const std::filesystem::path file = path("ventes-mars.csv");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the import opens it. Binary mode keeps the bytes, and so the hash, unchanged.
  std::ofstream(file, std::ios::binary) << kReport;
  const store::DeviceIdentity identity = workspace::device_identity(*open_);
  const tools::BuiltInTemplates builtins =
      std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  tools::ToolContext context{open_->database, open_->blobs, identity, builtins, 1'750'000'000'000};
  auto imported = tools::run_tool(context, "reports.import",
                                  json{{"id", "rep-1"}, {"name", "ventes-mars.csv"}, {"path", file.string()}},
                                  tools::HumanApproval("ana"));
  ASSERT_TRUE(imported.has_value()) << imported.error().message();
  auto report = store::read_row(open_->database, "report", "rep-1");
  ASSERT_TRUE(report && *report);
  const json fingerprint = (*report)->groups.at("import").at("fingerprint");
  auto suggestion = store::read_row(open_->database, "suggestion", documents::suggestion_key(key_of_file, "import_report"));
  ASSERT_TRUE(suggestion && *suggestion);
  // Together with the next check this ties three values: the suggestion's document, the import's
  // file hash and the hash of kReport.
  EXPECT_EQ((*suggestion)->groups.at("proposal").at("document"), fingerprint.at("file_hash"));
  EXPECT_EQ(fingerprint.at("file_hash"), key_of_file);
}

// Runs the sign-in check directly, without a worker: the right password gives a value, a wrong one
// an error whose code tells the user the sign-in was refused.
TEST_F(WorkerDovecot, TheTestSignInSignsOutAgain) {
  const auto options = mail::testing::test_options(10s);
  auto good = mail::testing::run_task(
      mail::check_mailbox_login(mail::testing::settings_for("localhost", server_->port(), "alice", kPassword), options));
  EXPECT_TRUE(good.has_value());
  auto wrong = mail::testing::run_task(
      mail::check_mailbox_login(mail::testing::settings_for("localhost", server_->port(), "alice", "nope"), options));
  // Has to stop the test here, because error() may be called only when there is no value.
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(mail::mailbox_login_code(wrong.error()), "sign_in_refused");
}

// The names are chosen to trip a loose match: in SQL LIKE, % matches any text and ASCII case is
// ignored, so a pattern built from one folder's name could also hit the jobs of W% or w.
TEST_F(WorkerDovecot, AChangedUidValidityResetsTheFolderByItsExactName) {
  ASSERT_TRUE(server_->create_folder("alice", "W")) << server_->log();
  ASSERT_TRUE(server_->create_folder("alice", "W%")) << server_->log();
  // Three messages against a batch of 2 leave UID 1 unread, so each sync below reports that the
  // folder is not finished.
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(server_->deliver("alice", plain_message(n, "Contrat"), "W"));
  store::WorkspaceDb& db = open_->database;
  const std::vector<documents::ListedFolder> folders = {{"W", "W", true, documents::FolderRole::other},
                                                        {"W%", "W%", true, documents::FolderRole::other}};
  ASSERT_TRUE(documents::save_folders(db, kMailbox, folders).has_value());
  mail::testing::run_task([&]() -> boost::asio::awaitable<int> {
    auto connected = co_await mail::imap_connect(
        mail::testing::settings_for("localhost", server_->port(), "alice", kPassword), mail::testing::test_options(10s));
    // EXPECT with an explicit co_return, since the ASSERT macros use a plain return, which a
    // coroutine does not allow.
    EXPECT_TRUE(connected);
    if (!connected) co_return 0;
    auto first = co_await sync_folder_headers(db, *connected, kMailbox, "W", 2, false);
    EXPECT_TRUE(first && !*first);  // 2:3 of 3
    // The server's real value, kept before the rows are altered. The second sync has to bring the
    // tables back to it.
    const std::string validity = scalar("SELECT uid_validity FROM local_folder WHERE name = 'W'");
    // As if the server had renumbered the folder: another validity stored, with jobs around it.
    EXPECT_TRUE(db.execute("UPDATE local_folder SET uid_validity = uid_validity + 1 WHERE name = 'W';"
                           "UPDATE local_message SET uid_validity = uid_validity + 1 WHERE folder = 'W';"
                           "UPDATE local_job SET target = replace(target, char(9) || '" + validity + "' || char(9),"
                           " char(9) || 'old' || char(9)) WHERE kind = 'mail.fetch'"));
    // The first sync queued jobs for UIDs 2 and 3. Marking the one for UID 2 dead gives the reset
    // one dead and one queued job to remove.
    EXPECT_TRUE(db.execute("UPDATE local_job SET state = 'dead' WHERE target LIKE '%' || char(9) || '2'"));
    EXPECT_TRUE(documents::enqueue_job(db, "mail.fetch", "mbx-1\tW%\t5\t1", 1));
    EXPECT_TRUE(documents::enqueue_job(db, "mail.fetch", "mbx-1\tw\t5\t1", 1));
    // This one belongs to W itself, so its state alone, set to running below, keeps it from being
    // removed.
    EXPECT_TRUE(documents::enqueue_job(db, "mail.fetch", "mbx-1\tW\t5\t9", 1));
    EXPECT_TRUE(db.execute("UPDATE local_job SET state = 'running' WHERE target = 'mbx-1' || char(9) || 'W' || char(9) || '5' || char(9) || '9'"));
    // The stored validity is now one above the server's, so the folder starts again from the top:
    // 2:3 is read once more and UID 1 is still left.
    auto reset = co_await sync_folder_headers(db, *connected, kMailbox, "W", 2, false);
    EXPECT_TRUE(reset && !*reset);
    EXPECT_EQ(scalar("SELECT uid_validity FROM local_folder WHERE name = 'W'"), validity);
    // Rows left over from the altered validity would show up here as repeated UIDs.
    EXPECT_EQ(scalar("SELECT group_concat(uid) FROM (SELECT uid FROM local_message WHERE folder = 'W' ORDER BY uid)"), "2,3");
    EXPECT_EQ(scalar("SELECT count(*) FROM local_message WHERE folder = 'W' AND uid_validity <> " + validity), "0");
    // The folder's queued and dead jobs went; the running one, other folders' and the new batch's stay.
    std::vector<std::string> expected = {"mbx-1\tW%\t5\t1", "mbx-1\tw\t5\t1", "mbx-1\tW\t5\t9",
                                         "mbx-1\tW\t" + validity + "\t2", "mbx-1\tW\t" + validity + "\t3"};
    // Sorted at run time, because the place of the two new targets depends on the validity the
    // server chose.
    std::sort(expected.begin(), expected.end());
    std::string joined;
    for (const std::string& target : expected) joined += (joined.empty() ? "" : " ") + target;
    // Compares the whole job table in one string, so a job wrongly kept fails the test just as one
    // wrongly removed does.
    EXPECT_EQ(scalar("SELECT group_concat(target, ' ') FROM (SELECT target FROM local_job ORDER BY target)"), joined);
    (void)co_await mail::imap_logout(std::move(*connected));
    co_return 0;
  }());
}

}  // namespace
}  // namespace tallyhand::ingest
