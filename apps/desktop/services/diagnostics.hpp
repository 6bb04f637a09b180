// The diagnostics text the page copies for support: versions, the system, which hosted services
// are set up, how many rows the main tables hold, the latest error codes and the tail of the
// crash log. Counts and codes only: no name, title, amount or address of the label's data (nor
// any service's address or key) ever goes into it, and nothing is sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/commands/commands.hpp"
#include "desktop/shell/error_codes.hpp"

namespace tallyhand {

class Shell;

// The tables counted, in the order the text lists them.
inline constexpr std::string_view kDiagnosticsTables[] = {"artist", "account", "deal_version", "track", "report",
                                                          "statement", "mailbox", "suggestion", "portal"};

// What the text is made of.
struct DiagnosticsFacts {
  std::string system_version = "unknown";  // the system's version (1 to 31 bytes), else "unknown"
  std::string webview_version = "unknown";
  std::string services;  // the hosted services' line (hosted_services_summary); none when empty
  std::optional<std::string> workspace_id;  // 32 lower-case hex digits, when a workspace is open
  std::vector<std::pair<std::string_view, std::uint64_t>> counts;  // live rows per table, when open
  std::vector<RecentErrorCode> recent;                              // oldest first
  std::vector<std::string> crash_lines;                             // at most the last 20
};

// The lines, each ended by a line feed: "Tallyhand <version>"; "os=linux <system> arch=<arch>
// webview=<version>"; "services: ..." (which hosted services are set up, and from where; never
// an address or a key); "workspace id: <hex>" (only when open); "workspace: not open" or
// "workspace: artist=N account=N ..."; "recent errors: none" or "recent errors:" and "  <seconds>
// <code>" lines; "crash.log: empty" or "crash.log:" and "  <line>" lines.
std::string diagnostics_text(const DiagnosticsFacts& facts);

// The last 20 lines of "crash.old.log" followed by "crash.log" in `log_folder` (a missing file or
// one that is not UTF-8 counts as empty; the old text's last line and the new text's first stay
// apart; a carriage return ending a line is removed).
std::vector<std::string> crash_log_tail(const std::filesystem::path& log_folder);

// The command: never fails. Holds the workspace lock only while counting rows, and the error
// list's lock only while copying it.
boost::asio::awaitable<CommandResult> diagnostics(Shell& shell, Arguments& arguments, const CommandRow& row);

}  // namespace tallyhand
