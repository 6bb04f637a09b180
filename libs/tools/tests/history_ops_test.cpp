// The past-statement operations through the dispatcher: their input records and the order of
// their checks, the file read before the months, the currency, the date a report bears when the
// input names none, and what the reconciliation answers when it makes no report.
#include "tools/history_ops.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/statement/tests/pdf_tools.hpp"
#include "libs/tools/tests/tool_test_support.hpp"

namespace tallyhand::tools {
namespace {

using json = nlohmann::json;

// Sends JSON text to the reconciliation and history operations by name and compares either the
// short code that comes back or the whole answer. Files are written into the fixture's folder
// first, and their paths are spliced into the JSON. A refusal shows up as a code such as "file" or
// "bad_input", while a statement file without a table or an already issued period is a successful
// answer whose fields say so. The last test needs no fixture, as it checks the conversion from
// milliseconds to a calendar day by itself.
class HistoryOpsTest : public testing::ToolTest {
 protected:
  // The stream is a temporary, so it is flushed and closed at the end of its statement and the
  // file is complete before its path is returned. Binary mode keeps the bytes exactly as given,
  // and a file of the same name is replaced.
  std::string write_file(const std::string& name, const std::string& text) {
    const std::filesystem::path file = path(name);
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }
};

TEST_F(HistoryOpsTest, ReadsTheRecordsAndChecksInTheirOrder) {
  const std::string missing = path("nowhere.csv").string();
  // An empty name gives the folder itself, which exists but is no regular file; the cases expect
  // the same code for it as for the missing file.
  const std::string folder = path("").string();
  const std::string csv = write_file("past.csv", "Artist,Period\n");
  struct Case {
    std::string name;
    std::string input;
    std::string code;
  };
  // Neighbouring cases differ in one detail, so the code shows which check answered. The month
  // "2025/01" alone is "bad_input", but with a missing file it is "file", which proves the file is
  // looked at first. Null stands for an absent currency, path, mapping or made_on, but not for
  // typed. An amount must be text: "1200.5" and "1.2005e3" pass, the number 1200.5 does not. "eur"
  // is malformed, whereas "USD" is well formed and answers "currency_changed".
  const Case cases[] = {
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06"})", "ok"},
      {"reconciliation.run", R"(["2025-01","2025-06"])", "ok"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","currency":null,"path":null,"mapping":null,"made_on":null})", "ok"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","typed":null})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","example":null})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","note":1})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","typed":[{"artist":"A","note":"x"}]})", "ok"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","typed":[{"artist":"A","gross":1200.5}]})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","typed":[{"artist":"A","gross":"1200.5"}]})", "ok"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","typed":[{"artist":"A","gross":"1.2005e3"}]})", "ok"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","typed":[{"artist":"A","gross":""}]})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","typed":[{"gross":"1"}]})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","language":"FR"})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","language":"fra"})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","currency":"eur"})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","currency":"USD"})", "currency_changed"},
      {"reconciliation.run", R"({"from":"2025/01","to":"2025-06"})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025/01","to":"2025-06","path":")" + missing + "\"}", "file"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","path":")" + folder + "\"}", "file"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","mapping":[{"column":"who","index":0}]})", "bad_input"},
      {"reconciliation.run", R"({"from":"2025-01","to":"2025-06","made_on":[2025,2,30]})", "period"},
      {"history.preview", R"({"path":")" + csv + R"(","today":"2025-06-30T10:00"})", "ok"},
      {"history.preview", R"({"path":")" + csv + R"(","today":"2026-3-14"})", "bad_input"},
      {"history.preview", R"({"path":")" + missing + R"(","today":"nonsense"})", "file"},
      {"history.preview", R"({"path":")" + csv + R"(","today":"2025-06","currency":"EUR"})", "bad_input"},
      {"history.import", R"({"path":")" + csv + R"(","today":"2025-06","currency":"USD"})", "currency_changed"},
      {"history.import", R"({"path":")" + csv + R"(","today":"2025-06"})", "ok"},
  };
  for (const Case& c : cases) {
    // The import is sent with a user because it writes; the other operations in the table are run
    // without one.
    const bool write = c.name == "history.import";
    EXPECT_EQ(code(c.name, c.input, write ? std::optional<std::string>("ana") : std::nullopt), c.code)
        << c.name << " " << c.input;
  }
}

TEST_F(HistoryOpsTest, AStatementFileThatGivesNoTableIsUnreadableAndAFifoIsNoFile) {
  const std::string empty = write_file("empty.csv", "");
  // The first path is the empty string and the second names a file of zero bytes; both must give
  // the same answer, not an error.
  for (const std::string& file : {std::string(), empty}) {
    auto answer = call("reconciliation.run", R"({"from":"2025-01","to":"2025-06","path":")" + file + "\"}");
    ASSERT_TRUE(answer) << file;
    EXPECT_EQ(*answer, json::parse(R"({"ready":false,"unreadable":true})")) << file;
  }
  auto preview = call("history.preview", R"({"path":")" + empty + R"(","today":"2025-06"})");
  ASSERT_TRUE(preview);
  EXPECT_EQ((*preview)["problems"], json::parse(R"([{"code":"unreadable"}])"));
  const std::string fifo = path("fifo").string();
  // The result is asserted because a missing file also answers "file": if the FIFO were not
  // created, the checks below would pass without testing it. Opening a FIFO for reading normally
  // blocks until a writer appears, so an operation that did so would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(code("history.preview", R"({"path":")" + fifo + R"(","today":"2025-06"})"), "file");
  EXPECT_EQ(code("reconciliation.run", R"({"from":"2025-01","to":"2025-06","path":")" + fifo + "\"}"), "file");
}

TEST_F(HistoryOpsTest, AMappingThatNamesAColumnTwiceKeepsTheLaterIndex) {
  const std::string csv = write_file("past.csv", "Who,Name,When\nSam,x,2024\n");
  // Indexes count from 0, so the first entry points at "Sam" under Who and the second at "x" under
  // Name. The later one wins, and the report lists the column once.
  auto answer = call("reconciliation.run", R"({"from":"2024-01","to":"2024-12","path":")" + csv +
                                               R"(","mapping":[{"column":"artist","index":0},{"column":"artist","index":1}]})");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ((*answer)["report"]["mapping"], json::parse(R"([{"column":"artist","index":1}])"));
  EXPECT_EQ((*answer)["report"]["artists"][0]["artist"], "x");
}

// Without "made_on" the report bears the day it is made, not a fixed day.
TEST_F(HistoryOpsTest, AReportWithoutItsOwnDateBearsTheDayItIsMade) {
  auto answer = call("reconciliation.pdf", R"({"from":"2025-01","to":"2025-06","language":"en"})");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ((*answer)["file"], "Reconciliation 2025-01-2025-06.pdf");
  // The "-" makes pdftotext write to standard output, where the text is captured; the program must
  // be installed for this test.
  const statement::testing::Ran text =
      statement::testing::run_program({"pdftotext", (*answer)["path"].get<std::string>(), "-"});
  // The expected day is a constant, so the test relies on the fixture's time being fixed, not on
  // the real date.
  EXPECT_NE(text.output.find("Made on June 15, 2025"), std::string::npos) << text.output;
}

TEST_F(HistoryOpsTest, AnIssuedPeriodIsAnsweredAndNothingIsRecorded) {
  const store::Groups run = {{"run", {{"period", {{"from", {{"year", 2025}, {"month", 1}}}, {"to", {{"year", 2025}, {"month", 6}}}}}}}};
  const store::RowChange put = store::RowChange::put("statement_run", "run-2025-01-2025-06", run);
  commit_direct(std::span(&put, 1));
  // The freeze carries the hash of the same groups that were put, so `run` must not change between
  // the two commits, and the row has to be stored first.
  const store::RowChange freeze = store::RowChange::freeze("statement_run", "run-2025-01-2025-06", store::content_hash(run));
  commit_direct(std::span(&freeze, 1));
  // A user is given to all three so that the recording gets past its approval check and reaches
  // the check for an issued period.
  for (const char* name : {"reconciliation.run", "reconciliation.pdf", "reconciliation.record"}) {
    auto answer = call(name, R"({"from":"2025-01","to":"2025-06"})", "ana");
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(*answer, json::parse(R"({"ready":false,"issued":true})")) << name;
  }
  auto row = store::read_row(db(), "reconciliation", "run-2025-01-2025-06");
  ASSERT_TRUE(row);
  // The outer value says the read succeeded, the inner one that no such row exists.
  EXPECT_FALSE(*row);
  // Without a user the approval check answers first, even though the period is issued.
  EXPECT_EQ(code("reconciliation.record", R"({"from":"2025-01","to":"2025-06"})"), "needs_approval");
}

TEST(DayOfTime, GivesTheCalendarDayInUtc) {
  // Times are milliseconds since 1970 and a day has 86,400,000 of them, so the second and third
  // cases are the last millisecond of one day and the first of the next. 951,782,400,000 is
  // exactly 11,016 days, which lands on the leap day of 2000. 1,750,000,000,000 is about 20,254.6
  // days, and the part of a day is dropped, not rounded up.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "1970-01-01"},
      {86'399'999, "1970-01-01"},
      {86'400'000, "1970-01-02"},
      {951'782'400'000, "2000-02-29"},
      {1'750'000'000'000, "2025-06-15"},
      {1'767'225'599'999, "2025-12-31"},
  };
  for (const auto& [ms, day] : cases) {
    const base::Date date = day_of_time(ms);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    EXPECT_EQ(text, day) << ms;
  }
}

}  // namespace
}  // namespace tallyhand::tools
