// The mailbox worker against a real dovecot on loopback (ctest label "dovecot"), on mail that any
// sender can send to cost the label: HTML bodies built to blow up their conversion are read within
// bounded memory, and a message that ended its worker each time it was read is given up after as
// many tries as a failing job gets, while the mailbox reads on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "documents/job_queue.hpp"
#include "documents/suggestions.hpp"
#include "ingest/tests/dovecot/worker_fixture.hpp"
#include "reports/builtin_template.hpp"
#include "store/read.hpp"
#include "tests/support/peak_memory.hpp"
#include "tools/context.hpp"
#include "tools/input.hpp"
#include "tools/run.hpp"

namespace tallyhand::ingest {
namespace {

using namespace std::chrono_literals;
using namespace dovecot_testing;

constexpr std::uint64_t kMiB = 1 << 20;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string html_message(int n, const std::string& html) {
  return "From: Eve <eve@x.org>\r\nTo: alice@example.com\r\nSubject: Offre " + std::to_string(n) +
         "\r\nDate: Mon, 3 Mar 2025 17:05:00 -0500\r\nMessage-ID: <h" + std::to_string(n) +
         "@x.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
}

class HostileMail : public WorkerDovecot {
 protected:
  void exec(const std::string& sql) {
    auto statement = open_->database.prepare(sql);
    ASSERT_TRUE(statement.has_value()) << sql;
    ASSERT_TRUE(statement->run().has_value()) << sql;
  }
  std::string stage(int uid) { return scalar("SELECT stage FROM local_message WHERE uid = " + std::to_string(uid)); }
  std::string fetch_job(int uid) {
    return scalar("SELECT state || ' ' || attempts || ' ' || coalesce(last_error, '') FROM local_job WHERE kind = "
                  "'mail.fetch' AND target LIKE '%\t" + std::to_string(uid) + "'");
  }
};

TEST_F(HostileMail, HostileHtmlIsReadWithinBoundedMemoryAndTheMailboxReadsOn) {
  start();
  ASSERT_TRUE(wait_for_states(0, {"connecting", "reading", "up_to_date"}, 20s)) << ::testing::PrintToString(states());
  // 64 KB of unclosed elements once took 1.4 GB to convert; 1 MB of quotes nested 505 deep over
  // line breaks 1.4 GB and 259 MB of text.
  ASSERT_TRUE(test::reset_peak_memory());
  const std::uint64_t before = test::resident_memory();
  ASSERT_TRUE(server_->deliver("alice", html_message(1, repeated("<div>x", 13'107))));
  ASSERT_TRUE(server_->deliver("alice", html_message(2, repeated("<blockquote>", 505) + repeated("a<br>", 200'000))));
  ASSERT_TRUE(server_->deliver("alice", plain_message(3, "Un mot")));
  for (int uid = 1; uid <= 3; ++uid) {
    EXPECT_TRUE(eventually([&] { return stage(uid) == "fetched"; }, 60s)) << uid << ": " << fetch_job(uid);
    EXPECT_EQ(fetch_job(uid), "done 1 ") << uid;
  }
  const std::uint64_t grown = test::peak_memory() - before;
  EXPECT_LT(grown, 200 * kMiB) << grown / kMiB << " MiB";
  EXPECT_EQ(scalar("SELECT label FROM local_message WHERE uid = 2"), "unknown");
  EXPECT_TRUE(eventually([&] { return states().back() == "up_to_date"; }, 20s)) << ::testing::PrintToString(states());
  stop();
  EXPECT_TRUE(ended_);
}

TEST_F(HostileMail, AMessageThatEndedItsWorkerEachTimeIsGivenUpAndTheMailboxReadsOn) {
  ASSERT_TRUE(server_->deliver("alice", plain_message(1, "Premier")));
  ASSERT_TRUE(server_->deliver("alice", plain_message(2, "Second")));
  start();
  ASSERT_TRUE(eventually([&] { return stage(1) == "fetched" && stage(2) == "fetched"; }, 30s));
  stop();
  // As a worker leaves them when it ends while reading them: message 1 read as often as a job is
  // tried, each time ending its worker; message 2 once.
  exec("UPDATE local_job SET state = 'running', attempts = CASE WHEN target LIKE '%\t1' THEN 6 ELSE 1 END,"
       " last_error = NULL WHERE kind = 'mail.fetch'");
  exec("UPDATE local_message SET stage = 'envelope'");

  // What the program does when it opens the workspace, before any worker runs.
  ASSERT_TRUE(documents::requeue_running_jobs(open_->database).has_value());
  EXPECT_EQ(fetch_job(1), "dead 6 interrupted");
  ended_ = false;
  start();
  EXPECT_TRUE(eventually([&] { return stage(2) == "fetched"; }, 30s)) << fetch_job(2);
  EXPECT_EQ(fetch_job(2), "done 2 ");
  EXPECT_EQ(fetch_job(1), "dead 6 interrupted");
  EXPECT_EQ(stage(1), "envelope");
  ASSERT_TRUE(server_->deliver("alice", plain_message(3, "Troisieme")));
  EXPECT_TRUE(eventually([&] { return stage(3) == "fetched"; }, 30s)) << fetch_job(3);
  stop();
}

// Two lines of the largest cents 64 bits hold, as a distributor's file may say them.
const std::string kHugeReport =
    "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantit\xC3\xA9;Revenu net;Devise\n"
    "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1;92 233 720 368 547 758,07;EUR\n"
    "2026-03;FR-Z03-26-00002;Spotify;FR;Stream abonnement;1;92 233 720 368 547 758,07;EUR\n";

TEST_F(HostileMail, AMailedReportOfAmountsPastTheExactRangeIsNeverImported) {
  ASSERT_TRUE(server_->deliver("alice",
      "From: Ventes <ventes@distrib.example>\nTo: alice@example.com\nSubject: Votre fichier de mars\n"
      "Date: Wed, 12 Mar 2025 12:00:00 +0000\nMessage-ID: <huge-1@distrib.example>\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"r1\"\n\n--r1\nContent-Type: text/plain; charset=utf-8\n\nCi-joint.\n"
      "--r1\nContent-Type: text/csv; charset=utf-8; name=\"ventes-mars.csv\"\n"
      "Content-Disposition: attachment; filename=\"ventes-mars.csv\"\nContent-Transfer-Encoding: base64\n\n" +
          base64(kHugeReport) + "\n--r1--\n"));
  start();
  const std::string hash = base::blake3_hex(kHugeReport);
  ASSERT_TRUE(eventually([&] {
    return scalar("SELECT state FROM local_job WHERE kind = 'doc.read' AND target = '" + hash + "'") == "done";
  }, 30s)) << scalar("SELECT group_concat(kind || ' ' || state || ' ' || coalesce(last_error, ''), ', ') FROM local_job");
  stop();

  const store::DeviceIdentity identity = workspace::device_identity(*open_);
  const tools::BuiltInTemplates builtins =
      std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  tools::ToolContext context{open_->database, open_->blobs, identity, builtins, 1'750'000'000'000};
  const auto code = [](const std::expected<nlohmann::json, tools::ToolError>& answer) {
    return answer ? std::string("ok") : std::string(tools::tool_error_code(answer.error()));
  };
  // The suggestion the mail made, taken up, and the same file imported by hand: both refused.
  auto suggestion = store::read_row(open_->database, "suggestion", documents::suggestion_key(hash, "import_report"));
  ASSERT_TRUE(suggestion && *suggestion);
  EXPECT_EQ(code(tools::run_tool(context, "reports.import_suggested",
                                 nlohmann::json{{"id", documents::suggestion_key(hash, "import_report")}, {"checked", true}},
                                 tools::HumanApproval("ana"))),
            "report_amounts_too_large");
  const std::filesystem::path file = path("ventes-mars.csv");
  std::ofstream(file, std::ios::binary) << kHugeReport;
  EXPECT_EQ(code(tools::run_tool(context, "reports.import",
                                 nlohmann::json{{"id", "rep-1"}, {"name", "ventes-mars.csv"}, {"path", file.string()}},
                                 tools::HumanApproval("ana"))),
            "report_amounts_too_large");
  auto reports = store::list_row_ids(open_->database, "report");
  ASSERT_TRUE(reports.has_value());
  EXPECT_TRUE(reports->empty());
}

}  // namespace
}  // namespace tallyhand::ingest
