// pipeline-put FOLDER ACTION TABLE ROW GROUP JSON: commits one column group of one row on the
// derived stream, as the document pipeline commits what it finds (actor kind "pipeline", actor
// text "1"), and prints {"op": <64 hex>}. It stands in for the pipeline's writers where they are
// not at hand, so that what they make (a key-date suggestion, say) can be taken further with
// `tool`. The store checks the change as it checks the pipeline's own: a group that the derived
// stream does not write is refused. The root key lives in the system keychain, so this runs
// under scripts/with-keyring in tests.
#include <span>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "command.hpp"
#include "dev_workspace.hpp"
#include "store/commit.hpp"
#include "tools/input.hpp"
#include "tools/rows.hpp"
#include "workspace/layout.hpp"
#include "workspace/open.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kPipelinePutUsage = "pipeline-put FOLDER ACTION TABLE ROW GROUP JSON";

int run_pipeline_put(std::span<const std::string> args) {
  if (args.size() != 6) return usage(kPipelinePutUsage);
  auto value = tools::parse_input_json(args[5]);
  if (!value) {
    fmt::print(stderr, "{}\n", value.error().message());
    return 2;
  }
  auto open = open_workspace_in(args[0]);
  if (!open) return 1;
  store::Groups groups;
  groups.emplace(args[4], std::move(*value));
  const store::RowChange change = store::RowChange::put(args[2], args[3], std::move(groups));
  const store::OpAuthor pipeline{store::OpAuthor::Kind::pipeline, "1"};
  auto committed = store::commit_changes(open->database, workspace::device_identity(*open), store::Stream::derived, pipeline,
                                         args[1], tools::clock_now_ms(), std::span(&change, 1));
  if (!committed) {
    fmt::print(stderr, "{}\n", store::message(committed.error()));
    return 1;
  }
  fmt::print("{}\n", nlohmann::json{{"op", base::hex_encode(*committed)}}.dump());
  return 0;
}

const Registration registration{{"pipeline-put",
                                 "commits one column group of a row on the derived stream, as the document pipeline "
                                 "does, and prints the op id",
                                 run_pipeline_put}};

}  // namespace
}  // namespace tallyhand::dev
