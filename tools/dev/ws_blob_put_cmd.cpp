// ws-blob-put FOLDER FILE|-: stores a file as a blob of the workspace in FOLDER (encrypted,
// content-addressed, recorded and pinned in the device's blob list, so that backups carry it) and
// prints {"blob": <id>, "size": <bytes>}. It stands in for the writers that keep files as blobs
// (a statement's PDF and snapshot, a received report) so that rows naming them can be written
// with `tool` and taken further. The root key lives in the system keychain, so this runs under
// scripts/with-keyring in tests.
#include <span>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dev_workspace.hpp"
#include "file_input.hpp"
#include "store/blob.hpp"
#include "workspace/layout.hpp"
#include "workspace/open.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kWsBlobPutUsage = "ws-blob-put FOLDER FILE|-";

int run_ws_blob_put(std::span<const std::string> args) {
  if (args.size() != 2) return usage(kWsBlobPutUsage);
  const auto bytes = read_file_or_stdin(args[1]);
  if (!bytes) return failed(bytes.error());
  auto open = open_workspace_in(args[0]);
  if (!open) return 1;
  auto id = store::put_blob(open->blobs, *bytes);
  if (!id) return failed(id.error().message());
  if (auto recorded = store::register_blob(open->database, *id, bytes->size(), true); !recorded) {
    return failed(recorded.error().message());
  }
  fmt::print("{}\n", nlohmann::json{{"blob", *id}, {"size", bytes->size()}}.dump());
  return 0;
}

const Registration registration{
    {"ws-blob-put", "stores a file as a blob of the workspace in FOLDER and prints its id", run_ws_blob_put}};

}  // namespace
}  // namespace tallyhand::dev
