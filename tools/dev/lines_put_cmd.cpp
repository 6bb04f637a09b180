// lines-put FOLDER FILE|-: stores report lines as a lines blob in the workspace in FOLDER and
// prints {"blob": <id>, "lines": <count>}. The file holds a lines blob's text (a JSON array of
// line objects, or the other forms the blob reader takes); it is read by the blob reader and
// written again by the blob writer, exactly as an import stores a report's lines. With
// `tool … rows.put` and `rows.freeze` on a "report" row whose "import" group names the blob, it
// stands in for the report import so that a report's lines can be taken further with `tool`.
// The root key lives in the system keychain, so this runs under scripts/with-keyring in tests.
#include <span>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dev_workspace.hpp"
#include "file_input.hpp"
#include "lines/lines_blob.hpp"
#include "lines/report_lines.hpp"
#include "workspace/layout.hpp"
#include "workspace/open.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kLinesPutUsage = "lines-put FOLDER FILE|-";

int run_lines_put(std::span<const std::string> args) {
  if (args.size() != 2) return usage(kLinesPutUsage);
  const auto bytes = read_file_or_stdin(args[1]);
  if (!bytes) {
    fmt::print(stderr, "{}\n", bytes.error());
    return 1;
  }
  const auto lines = lines::read_line(std::span<const std::uint8_t>(*bytes));
  if (!lines) {
    fmt::print(stderr, "{}\n", lines.error().message());
    return 1;
  }
  auto open = open_workspace_in(args[0]);
  if (!open) return 1;
  auto stored = lines::store_report_lines(open->blobs, *lines);
  if (!stored) {
    fmt::print(stderr, "{}\n", stored.error().message());
    return 1;
  }
  nlohmann::json answer{{"blob", stored->ids.front()}, {"lines", lines->size()}};
  if (stored->ids.size() > 1) answer["blobs"] = stored->ids;
  fmt::print("{}\n", answer.dump());
  return 0;
}

const Registration registration{
    {"lines-put", "stores report lines as a lines blob of a workspace and prints its id", run_lines_put}};

}  // namespace
}  // namespace tallyhand::dev
