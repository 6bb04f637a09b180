// The development command's `engine`, run as a process: it computes the example file, and it
// reads every record with the reader the workspace uses, so a record that the workspace would
// refuse is refused with that reader's own message.
#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "base/tests/required_tool.hpp"
#include "tests/support/test_paths.hpp"

namespace {

const std::string kDev = tallyhand::test::bin_dir() + "/tallyhand-dev";
const std::string kExample = tallyhand::test::source_dir() + "/libs/royalty/tests/data/engine_example.json";

struct Outcome {
  int status;
  std::string output;  // stdout and stderr
};

Outcome run_engine(const std::string& file) {
  const std::string command = kDev + " engine '" + file + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The problem texts (standard output) and their sentences (standard error, each line led by the
// command's name) of a blocked run's output.
std::string lines_of(const std::string& output, bool messages) {
  std::string out;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    const std::string line = output.substr(start, end - start + 1);
    if (line.starts_with("tallyhand-dev engine: ") == messages) out += line;
    start = end + 1;
  }
  return out;
}
std::string texts_of(const std::string& output) { return lines_of(output, false); }
std::string messages_of(const std::string& output) { return lines_of(output, true); }

class EngineCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    TALLYHAND_REQUIRE_TOOL(std::filesystem::exists(kDev), "tallyhand-dev is not built");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }

  // Writes the inputs to a file of this test and runs the command on it.
  Outcome run_on(const std::string& inputs) {
    file_ = std::filesystem::temp_directory_path() / ("tallyhand-engine-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file_) << inputs;
    return run_engine(file_.string());
  }

  std::filesystem::path file_;
};

TEST_F(EngineCommand, TheExampleComputes) {
  const Outcome outcome = run_engine(kExample);
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_TRUE(outcome.output.starts_with(R"({"engine_version":"0.7.0",)")) << outcome.output;
}

TEST_F(EngineCommand, RecordsAreRefusedWithTheirReadersMessages) {
  const std::string period = R"("period": {"from": {"year": 2025, "month": 1}, "to": {"year": 2025, "month": 6}})";
  struct Case {
    std::string inputs;
    std::string message;
  };
  const Case cases[] = {
      {R"({)" + period + R"(, "currency": "EUR", "income_entries": [{"id": "i1", "payer": "Film Co",
          "received": {"year": 2025, "month": 5}, "track": "U", "channel": "sync", "territory": "home",
          "amount": "100.00", "currency": "eur"}]})",
       R"(tallyhand-dev engine: income_entries[0]: a currency code is three capital letters, got "eur")"},
      {R"({)" + period + R"(, "currency": "EUR", "ledger_entries": [{"target": {"account": "a"}, "kind": "cost",
          "amount": "1", "booked": [2025, 1], "recoupable": "1.5"}]})",
       "tallyhand-dev engine: ledger_entries[0]: a rate is a fraction between 0 and 1, got 1.5"},
      {R"({)" + period + R"(, "currency": "EUR", "pot_closings": [["p", [2024, 13], "0"]]})",
       "tallyhand-dev engine: pot_closings: a month is 1 to 12, got 13"},
      {R"({)" + period + R"(, "currency": "EUR", "fx": {}})", "tallyhand-dev engine: fx: unknown member"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_on(c.inputs);
    EXPECT_EQ(outcome.status, 1) << c.inputs;
    EXPECT_EQ(outcome.output, c.message + "\n") << c.inputs;
  }
}

// The loader's problems stop the period whatever the engine finds, merged with the engine's in
// the problem order, each once.
TEST_F(EngineCommand, TheLoadersProblemsComeBeforeAnyOutcome) {
  const std::string period = R"("period": {"from": {"year": 2025, "month": 1}, "to": {"year": 2025, "month": 6}})";
  const Outcome computable = run_on(R"({)" + period + R"(, "currency": "EUR",
      "problems": ["CorrectionRace", {"MissingRate": {"currency": "USD"}}, "CorrectionRace"]})");
  EXPECT_EQ(computable.status, 1);
  EXPECT_EQ(texts_of(computable.output), "MissingRate { currency: Currency(\"USD\") }\nCorrectionRace\n");
  EXPECT_EQ(messages_of(computable.output),
            "tallyhand-dev engine: The USD exchange rate for this period is missing\n"
            "tallyhand-dev engine: A statement was issued from a version a correction replaced: nothing more can be "
            "issued until this is resolved\n");

  const Outcome both = run_on(R"({"period": {"from": {"year": 2025, "month": 6}, "to": {"year": 2025, "month": 1}},
      "currency": "EUR", "problems": [{"RatesTie": {"deal": "d"}}, "BackwardsPeriod"]})");
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(texts_of(both.output), "BackwardsPeriod\nRatesTie { deal: DealId(\"d\") }\n") << "the engine's own found once";

  const Outcome unknown = run_on(R"({)" + period + R"(, "currency": "EUR", "problems": [{"Nope": {}}]})");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.output, "tallyhand-dev engine: problems[0]: unknown problem kind \"Nope\"\n");
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The lines are read on a fast path when they are in their usual form and by the general
// reader otherwise; both must give the same outcome, and a fault in a line the general
// reader's message.
TEST_F(EngineCommand, LinesInAnyFormTheReaderTakesGiveTheSameOutcome) {
  std::ifstream in(kExample);
  const std::string example((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Outcome usual = run_engine(kExample);
  ASSERT_EQ(usual.status, 0) << usual.output;
  const std::string variants[] = {
      // Enumerations as objects: taken by the general reader only.
      replaced_all(example, R"("territory": "home")", R"("territory": {"home": null})"),
      // A fee line is never given to the engine, whatever its other members hold.
      replaced_all(example, R"("lines": [)", R"("lines": [{"kind": "fee", "net": {}}, )"),
      // Members the engine does not read, of every JSON type.
      replaced_all(example, R"("upc": null)", R"("upc": null, "extra": [1, -2.5e3, true, {"a": [null, "é"]}])"),
  };
  for (const std::string& variant : variants) {
    const Outcome outcome = run_on(variant);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(outcome.output, usual.output) << variant;
  }

  const std::string head =
      R"({"period": {"from": {"year": 2025, "month": 1}, "to": {"year": 2025, "month": 6}}, "currency": "EUR", )"
      R"("lines": [{"report": "r", "kind": "sale", "sale_month": {"year": 2025, "month": 2}, "territory": "home", )"
      R"("channel": "streaming", "usage": "subscription", "quantity": "1", "currency": "EUR", )";
  struct Case {
    std::string rest;
    std::string message;
  };
  const Case cases[] = {
      {R"("match": {"single": "T"}, "row_no": 2, "net": "1,5"}]})",
       R"(tallyhand-dev engine: lines[0].net: net: "1,5" is not a decimal number)"},
      {R"("match": {"single": "T"}, "row_no": -1, "net": "1"}]})",
       "tallyhand-dev engine: lines[0].row_no: expected a whole number 0 to 4294967295"},
      {R"("match": "single", "row_no": 2, "net": "1"}]})",
       R"(tallyhand-dev engine: lines[0].match: "single" needs its content)"},
      {R"("match": {"single": "T"}, "row_no": 2, "net": "1", "isrc": tru}]})",
       "tallyhand-dev engine: FILE is not JSON"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_on(head + c.rest);
    EXPECT_EQ(outcome.status, 1) << c.rest;
    EXPECT_EQ(outcome.output, replaced_all(c.message, "FILE", file_.string()) + "\n") << c.rest;
  }
}

}  // namespace
