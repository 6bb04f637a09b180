/*
 * Collects facts about the program, the system and the open workspace, and formats them as one
 * plain text. The command gathers everything into a DiagnosticsFacts within a blocking step, and
 * diagnostics_text then works from that struct alone, without the shell or any lock. Sources that
 * cannot be read leave a default such as "unknown", 0 or an empty list, so the text still comes
 * out.
 */
#include "desktop/services/diagnostics.hpp"

#include <sys/utsname.h>

#include <deque>
#include <fstream>
#include <iterator>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/folders.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/version.hpp"
#include "store/read.hpp"

namespace tallyhand {
namespace {

// The limit covers both log files together: with 15 old lines and 10 new ones, the first 5 old
// lines are dropped.
constexpr std::size_t kCrashLines = 20;

// Relies on dump() throwing, under its default strict handling, for a string that is not UTF-8.
// Such text must not reach the command's answer, which is itself JSON.
bool valid_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// One invalid byte discards the whole file, not just its line.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return valid_utf8(text) ? text : std::string();
}

// The kernel's release stands for the system's version here.
std::string system_version() {
  struct utsname name {};
  if (::uname(&name) != 0) return "unknown";
  std::string release = name.release;
  const auto first = release.find_first_not_of(" \t\r\n");
  const auto last = release.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return "unknown";
  release = release.substr(first, last - first + 1);
  // Measured after trimming: 31 bytes pass, 32 give "unknown".
  if (release.empty() || release.size() > 31) return "unknown";
  return release;
}

}  // namespace

std::string diagnostics_text(const DiagnosticsFacts& facts) {
  std::string text = fmt::format("Tallyhand {}\n", kProgramVersion);
  text += fmt::format("os={} {} arch={} webview={}\n", build_os(), facts.system_version, build_arch(),
                      facts.webview_version);
  if (!facts.services.empty()) text += facts.services + "\n";
  // The id decides whether the counts are printed; counts without an id are ignored. With artist 3
  // and account 2 the line reads "workspace: artist=3 account=2".
  if (facts.workspace_id) {
    text += fmt::format("workspace id: {}\n", *facts.workspace_id);
    text += "workspace:";
    for (const auto& [table, count] : facts.counts) text += fmt::format(" {}={}", table, count);
    text += "\n";
  } else {
    text += "workspace: not open\n";
  }
  if (facts.recent.empty()) {
    text += "recent errors: none\n";
  } else {
    text += "recent errors:\n";
    for (const RecentErrorCode& entry : facts.recent) text += fmt::format("  {} {}\n", entry.unix_seconds, entry.code);
  }
  if (facts.crash_lines.empty()) {
    text += "crash.log: empty\n";
  } else {
    text += "crash.log:\n";
    for (const std::string& line : facts.crash_lines) text += fmt::format("  {}\n", line);
  }
  return text;
}

std::vector<std::string> crash_log_tail(const std::filesystem::path& log_folder) {
  std::string text = file_text(log_folder / "crash.old.log");
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += file_text(log_folder / "crash.log");
  std::deque<std::string> lines;
  std::size_t start = 0;
  // Empty lines are kept and count towards the limit, but a final line feed adds none:
  // "a\r\n\nb\n" gives "a", "" and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (lines.size() > kCrashLines) lines.pop_front();
    start = end + 1;
  }
  return {std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end())};
}

boost::asio::awaitable<CommandResult> diagnostics(Shell& shell, Arguments&, const CommandRow& row) {
  // The shell is captured by reference, so it must live until the awaited step has ended.
  auto work = [&shell]() -> CommandResult {
    DiagnosticsFacts facts;
    facts.webview_version = shell.webview_version();
    facts.services = hosted_services_summary(shell.services());
    {
      // What is needed from the workspace is copied out inside this block. The table names stay
      // valid afterwards because they view constants, not the database.
      Core::WorkspaceGuard guard = lock_core(shell.core());
      if (workspace::OpenWorkspace* open = guard.get(); open != nullptr) {
        facts.workspace_id = base::hex_encode(std::span<const std::uint8_t>(open->workspace_id));
        for (const std::string_view table : kDiagnosticsTables) {
          auto ids = store::list_row_ids(open->database, table);
          // A table whose rows cannot be listed is shown as 0.
          facts.counts.emplace_back(table, ids ? ids->size() : 0);
        }
      }
    }
    facts.recent = recent_error_codes();
    facts.system_version = system_version();
    if (auto folder = base::log_folder()) facts.crash_lines = crash_log_tail(*folder);
    return nlohmann::json(diagnostics_text(facts));
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

}  // namespace tallyhand
