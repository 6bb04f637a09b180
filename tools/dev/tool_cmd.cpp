// tool FOLDER [--user USER] NAME JSON: runs one named operation on the workspace in FOLDER at the
// current time, as the page's "read" and "act" commands do, and prints its JSON answer on one
// line, or {"code": ...} with exit status 1. JSON "-" reads the input from standard input. With --user the call carries the approval of USER,
// which every write needs. The root key lives in the system keychain, so this runs under
// scripts/with-keyring in tests.
#include <optional>
#include <span>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dev_workspace.hpp"
#include "desktop/shell/operations.hpp"
#include "store/commit.hpp"
#include "tools/context.hpp"
#include "tools/input.hpp"
#include "tools/run.hpp"
#include "workspace/layout.hpp"
#include "workspace/open.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kToolUsage = "tool FOLDER [--user USER] NAME JSON|-";

int answer_code(const tools::ToolError& error) {
  fmt::print(stderr, "{}\n", error.message());
  const nlohmann::json code{{"code", tools::tool_error_code(error)}};
  fmt::print("{}\n", code.dump());
  return 1;
}

int run_tool_command(std::span<const std::string> args) {
  if (args.size() != 3 && args.size() != 5) return usage(kToolUsage);
  std::optional<tools::HumanApproval> approval;
  std::size_t next = 1;
  if (args.size() == 5) {
    if (args[1] != "--user") return usage(kToolUsage);
    approval.emplace(args[2]);
    next = 3;
  }
  const std::string& name = args[next];
  const std::optional<std::string> text = json_argument(args[next + 1]);
  if (!text) return 2;

  auto open = open_workspace_in(args[0]);
  if (!open) return 1;
  auto input = tools::parse_input_json(*text);
  if (!input) return answer_code(input.error());

  const store::DeviceIdentity identity = workspace::device_identity(*open);
  tools::ToolContext context{open->database, open->blobs, identity, built_in_templates(), tools::clock_now_ms()};
  // The answer's text as the operation writes it: a large period's preview makes no JSON value of
  // its outcome.
  auto answer = tools::run_tool_text(context, name, std::move(*input), std::move(approval));
  if (!answer) return answer_code(answer.error());
  fmt::print("{}\n", *answer);
  return 0;
}

const Registration registration{
    {"tool", "runs the named operation NAME with the JSON input on the workspace in FOLDER and prints its answer",
     run_tool_command}};

}  // namespace
}  // namespace tallyhand::dev
