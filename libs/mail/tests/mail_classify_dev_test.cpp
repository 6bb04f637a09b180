// The development command's `mail-classify` on hostile HTML bodies, run as a process under a
// limit of address space: each message is converted within a few hundred megabytes, however its
// HTML is built.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/tests/required_tool.hpp"
#include "mail/html_text.hpp"
#include "tests/support/test_paths.hpp"

namespace {

const std::string kDev = tallyhand::test::bin_dir() + "/tallyhand-dev";

struct Outcome {
  int status;
  std::string output;
};

// Runs the command with at most 400 MB of address space and 60 s of processor time.
Outcome run_limited(const std::string& arguments) {
  const std::string command = "ulimit -v 400000 -t 60; exec " + kDev + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string html_message(const std::string& html) {
  return "From: sender@example.com\r\nTo: label@example.com\r\nSubject: hello\r\nMessage-ID: <1@example.com>\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n" +
         html;
}

TEST(MailClassifyCommand, HostileHtmlBodiesAreReadWithinBoundedMemory) {
  TALLYHAND_REQUIRE_TOOL(std::filesystem::exists(kDev), "tallyhand-dev is not built");
  struct Case {
    const char* name;
    std::string html;
  };
  // 64 KB of unclosed elements once took 1.4 GB; 1 MB of quotes nested 505 deep over line
  // breaks once gave 259 MB of text.
  const Case cases[] = {
      {"unclosed divs", repeated("<div>x", 13'107)},
      {"nested quotes over line breaks", repeated("<blockquote>", 505) + repeated("a<br>", 200'000)},
  };
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tallyhand_mail_classify_dev";
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = folder / "message.eml";
    std::ofstream(file, std::ios::binary) << html_message(c.html);
    const Outcome outcome = run_limited("mail-classify " + file.string());
    ASSERT_EQ(outcome.status, 0);
    const auto answer = nlohmann::json::parse(outcome.output);
    EXPECT_LE(answer.at("text").get<std::string>().size(), tallyhand::mail::kHtmlTextLimit);
    EXPECT_EQ(answer.at("label"), "unknown");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
