// send_feedback against a loopback fake of the maker's feedback service, and the diagnostics
// text: what it holds with and without a workspace, that the label's names never reach it, and
// the crash log's tail.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/tests/shell_test_support.hpp"
#include "desktop/services/diagnostics.hpp"
#include "desktop/shell/error_codes.hpp"
#include "desktop/services/feedback.hpp"
#include "tests/fakes/feedback_server.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;

// Drives two shell commands: one posts a short JSON answer to a loopback service, the other builds
// a text report that is checked line by line. The helper here fills in valid arguments, so a test
// changes just the field it is about. The feedback fixture points the shell at the fake service,
// while the diagnostics fixture moves the state folder into the test's own directory, where crash
// logs are written and read back. The list of recent error codes outlives a single test, so tests
// that check it clear it first.
json feedback(std::string answer, std::string words = "Rien d’autre ne fait ça", std::string label = "Disques Lumière") {
  return {{"answer", std::move(answer)}, {"period", "2026-06"}, {"words", std::move(words)},
          {"label", std::move(label)},   {"locale", "fr"}};
}

class FeedbackTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The 1500 ms limit keeps the test of a silent service short.
    shell_->set_feedback_endpoint({fake_.endpoint(), fake_.authority_file(), std::chrono::milliseconds(1500)});
  }
  fakes::FakeFeedbackServer fake_;
};

TEST_F(FeedbackTest, TheServicesStatusDecidesTheAnswer) {
  // A null answer means success. Any status outside the 2xx cases here, even 500, still proves
  // that the service was reached, so it gives message_rejected and not relay_unreachable.
  const struct {
    int status;
    json expected;
  } cases[] = {{204, nullptr}, {201, nullptr}, {200, nullptr}, {400, "message_rejected"}, {404, "message_rejected"},
               {500, "message_rejected"}};
  for (const auto& one : cases) {
    fake_.answer({one.status, false});
    EXPECT_EQ(answer("send_feedback", feedback("very")), one.expected) << one.status;
  }
  const auto requests = fake_.requests();
  // One request for each call: a refused message is not sent again.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& request : requests) EXPECT_TRUE(request.problems.empty()) << request.problems.front();
  // The keys arrive in alphabetical order whatever order the arguments had, accented text stays as
  // plain UTF-8, and the shell adds appVersion itself.
  EXPECT_EQ(requests[0].body,
            R"({"answer":"very","appVersion":"0.1.9","label":"Disques Lumière","locale":"fr","period":"2026-06",)"
            R"("words":"Rien d’autre ne fait ça"})");
}

TEST_F(FeedbackTest, EmptyWordsAndLabelAreSentAsEmptyTexts) {
  EXPECT_EQ(answer("send_feedback", feedback("not", "", "")), json(nullptr));
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A missing key would read as null here, which differs from an empty string, so this also checks
  // that the key is sent.
  EXPECT_EQ(json::parse(requests[0].body)["words"], "");
  EXPECT_EQ(json::parse(requests[0].body)["label"], "");
}

TEST_F(FeedbackTest, AnAnswerNotOfTheThreeWordsMakesNoConnection) {
  clear_recent_error_codes();
  // The match is exact: a capital letter, a space on either side or an empty text is refused.
  for (const char* answer_text : {"Very", " very", "very ", "", "disappointed"}) {
    EXPECT_EQ(answer("send_feedback", feedback(answer_text)), "bad_input") << answer_text;
  }
  // The answer is checked before the service is contacted, and the refusal leaves no entry among
  // the recent codes.
  EXPECT_EQ(fake_.connections(), 0);
  EXPECT_TRUE(recent_codes().empty());
}

TEST_F(FeedbackTest, NoAnswerInTimeOrNoServiceIsUnreachable) {
  clear_recent_error_codes();
  // The second field makes the fake hold back its answer, so the call has to end by its own time
  // limit, well under the 5 seconds allowed below.
  fake_.answer({204, true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(answer("send_feedback", feedback("somewhat")), "relay_unreachable");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // Another authority than the service's, plain HTTP, or nobody listening.
  for (const FeedbackEndpoint& endpoint :
       {FeedbackEndpoint{fake_.endpoint(), "", std::chrono::milliseconds(1500)},
        FeedbackEndpoint{"http://127.0.0.1:9/api/feedback", "", std::chrono::milliseconds(1500)},
        FeedbackEndpoint{"https://127.0.0.1:9/api/feedback", fake_.authority_file(), std::chrono::milliseconds(1500)}}) {
    shell_->set_feedback_endpoint(endpoint);
    EXPECT_EQ(answer("send_feedback", feedback("very")), "relay_unreachable") << endpoint.url;
  }
  EXPECT_TRUE(recent_codes().empty());
}

TEST(FeedbackBody, IsCompactWithItsKeysInOrder) {
  // The quote and the line break in the words must come out escaped, which keeps the body on one
  // line.
  const std::string body = feedback_body({"very", "2026-06", "a \"b\"\n", "L", "en"});
  EXPECT_EQ(body, R"({"answer":"very","appVersion":"0.1.9","label":"L","locale":"en","period":"2026-06","words":"a \"b\"\n"})");
  EXPECT_TRUE(fakes::feedback_body_problems(body).empty());
}

class DiagnosticsTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    // Stays empty when the variable was not set, so that TearDown removes it again and does not
    // leave it set to an empty text.
    if (const char* state = std::getenv("XDG_STATE_HOME")) saved_ = state;
    ::setenv("XDG_STATE_HOME", path("state").c_str(), 1);
    // Runs after the variable is changed, so whatever the shell reads during set-up already sees
    // the test's folder.
    ShellTest::SetUp();
    clear_recent_error_codes();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_STATE_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
    clear_recent_error_codes();
  }
  // Splits the report at its line breaks and keeps blank lines. The final break ends the last line
  // and adds no empty one: "ab\nc\n" gives "ab" from 0 to 2, then "c" from 3 to 4, and stops at
  // start 5, the size.
  std::vector<std::string> lines() {
    const json text = answer("diagnostics");
    EXPECT_TRUE(text.is_string());
    std::vector<std::string> out;
    std::string all = text.get<std::string>();
    EXPECT_TRUE(all.ends_with("\n"));
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t end = all.find('\n', start);
      out.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  std::optional<std::string> saved_;
};

TEST_F(DiagnosticsTest, WithoutAWorkspaceSaysSo) {
  const auto got = lines();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], "Tallyhand 0.1.9");
  EXPECT_TRUE(got[1].starts_with("os=linux ")) << got[1];
  EXPECT_NE(got[1].find(" arch="), std::string::npos);
  EXPECT_TRUE(got[1].ends_with(" webview=unknown")) << got[1];
  EXPECT_EQ(got[2], hosted_services_summary(built_in_services()));
  EXPECT_EQ(got[3], "workspace: not open");
  EXPECT_EQ(got[4], "recent errors: none");
  EXPECT_EQ(got[5], "crash.log: empty");
}

// Named artists, tracks and a mailbox address are counted, never written out.
TEST_F(DiagnosticsTest, AWorkspaceIsCountedWithoutItsNames) {
  create();
  // The assertion inside returns from the lambda alone; the test itself goes on after a refused
  // change.
  const auto put = [&](const std::string& table, const std::string& row, json groups) {
    const json changes = json::array({{{"table", table}, {"row", row}, {"groups", std::move(groups)}}});
    const Answer answer = call("act", {{"name", "rows.put"}, {"arguments", {{"act", table + ".add"}, {"changes", changes}}},
                                       {"user", "owner"}});
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
  };
  put("artist", "ar-1", {{"identity", {{"name", "Lune Rousse"}}}});
  put("artist", "ar-2", {{"identity", {{"name", "Orage Électrique"}}}});
  put("track", "t-1", {{"identity", {{"title", "Marée basse"}}}});
  put("mailbox", "mb-1", {{"identity", {{"address", "demos@disques-lumiere.fr"}}}});
  // Fixed times make the report lines predictable; the entries are expected in the order recorded.
  record_error_code_at("report_same_file", 1'790'000'000);
  record_error_code_at("storage", 1'790'000'005);

  const json text = answer("diagnostics");
  ASSERT_TRUE(text.is_string());
  const std::string all = text.get<std::string>();
  // Fragments are searched, not whole names, so a shortened name or half of the address would be
  // found too.
  for (const char* secret : {"Lune", "Orage", "Marée", "demos@", "lumiere"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
  }
  const auto got = lines();
  // Three lines more than without a workspace: the id and the counts take two lines in place of
  // one, and the two codes add two below their heading.
  ASSERT_EQ(got.size(), 9u) << all;
  EXPECT_TRUE(got[3].starts_with("workspace id: ")) << got[3];
  EXPECT_EQ(got[3].size(), std::string("workspace id: ").size() + 32);
  EXPECT_EQ(got[4],
            "workspace: artist=2 account=0 deal_version=0 track=1 report=0 statement=0 mailbox=1 suggestion=0 portal=0");
  EXPECT_EQ(got[5], "recent errors:");
  EXPECT_EQ(got[6], "  1790000000 report_same_file");
  EXPECT_EQ(got[7], "  1790000005 storage");
  EXPECT_EQ(got[8], "crash.log: empty");
}

TEST_F(DiagnosticsTest, TheCrashLogsLastTwentyLinesKeepTheirBreaks) {
  // The report must look in this same folder under XDG_STATE_HOME, as the lines read further down
  // come from these files.
  const auto folder = path("state") / "app.pemdry.veldmark";
  std::filesystem::create_directories(folder);
  {
    // The inner block closes both streams, so their text is on disk before the tail is read.
    std::ofstream old(folder / "crash.old.log", std::ios::binary);
    // The older log ends without a line break, so "old 15" and "new 1" would run together if the
    // two files were simply joined.
    for (int i = 1; i <= 15; ++i) old << "old " << i << (i < 15 ? "\n" : "");
    std::ofstream current(folder / "crash.log", std::ios::binary);
    for (int i = 1; i <= 10; ++i) current << "new " << i << "\r\n";
  }
  const auto tail = crash_log_tail(folder);
  // Of 15 + 10 = 25 lines the first five drop out, so the tail starts at "old 6"; "old 15" is then
  // at index 9 and "new 1" at index 10, without its carriage return.
  ASSERT_EQ(tail.size(), 20u);
  EXPECT_EQ(tail.front(), "old 6");
  EXPECT_EQ(tail[9], "old 15");
  EXPECT_EQ(tail[10], "new 1");
  EXPECT_EQ(tail.back(), "new 10");
  const auto got = lines();
  // Five lines come before the crash log, then its heading and the 20 lines, each indented by two
  // spaces.
  ASSERT_EQ(got.size(), 5u + 1u + 20u);
  EXPECT_EQ(got[5], "crash.log:");
  EXPECT_EQ(got[6], "  old 6");

  // A log that is not UTF-8 counts as empty.
  std::ofstream(folder / "crash.old.log", std::ios::binary) << "\xff\xfe";
  // With the current log gone, the unreadable older one is all that is left to read.
  std::filesystem::remove(folder / "crash.log");
  EXPECT_TRUE(crash_log_tail(folder).empty());
}

}  // namespace
}  // namespace tallyhand
