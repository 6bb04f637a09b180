// Runs the PDF tools of poppler-utils and qpdf on files the tests write, as a person checking
// a statement would: qpdf --check, pdffonts, pdfdetach, pdftotext.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace tallyhand::statement::testing {

struct Ran {
  int status = -1;     // the exit status; -1 when the program could not run or was killed
  std::string output;  // standard output and standard error together
};

// Runs the program with the arguments (no shell) and collects what it prints.
inline Ran run_program(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Ran ran;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) ran.output.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  if (spawned != 0) return ran;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

inline bool have_program(const std::string& name) { return run_program({"sh", "-c", "command -v " + name}).status == 0; }

inline void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The font names that pdffonts lists (its first column, past the two header lines).
inline std::vector<std::string> pdf_font_names(const std::filesystem::path& pdf) {
  const Ran ran = run_program({"pdffonts", pdf.string()});
  std::vector<std::string> names;
  std::size_t line_start = 0;
  int line = 0;
  while (line_start < ran.output.size()) {
    const auto line_end = ran.output.find('\n', line_start);
    const std::string text = ran.output.substr(line_start, line_end - line_start);
    if (line++ >= 2 && !text.empty()) names.push_back(text.substr(0, text.find(' ')));
    if (line_end == std::string::npos) break;
    line_start = line_end + 1;
  }
  return names;
}

// The text of one page (1-based) in content order, as pdftotext gives it (its layout mode leaves
// out rotated text such as a draft mark).
inline std::string page_text(const std::filesystem::path& pdf, int page) {
  const Ran ran = run_program({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), "-raw",
                               pdf.string(), "-"});
  return ran.output;
}

}  // namespace tallyhand::statement::testing
