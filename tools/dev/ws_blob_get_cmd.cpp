// ws-blob-get FOLDER ID: writes the content of the blob ID of the workspace in FOLDER to standard
// output, checked against its id, so that what the program keeps as blobs (a statement's PDF and
// snapshot, an imported report's lines) can be looked at. The root key lives in the system
// keychain, so this runs under scripts/with-keyring in tests.
#include <cstdio>
#include <span>
#include <string>

#include <fmt/core.h>

#include "command.hpp"
#include "dev_workspace.hpp"
#include "store/blob.hpp"
#include "workspace/layout.hpp"
#include "workspace/open.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kWsBlobGetUsage = "ws-blob-get FOLDER ID";

int run_ws_blob_get(std::span<const std::string> args) {
  if (args.size() != 2) return usage(kWsBlobGetUsage);
  const auto id = store::parse_blob_id(args[1]);
  if (!id) {
    fmt::print(stderr, "a blob id is 64 lower-case hexadecimal digits\n");
    return 2;
  }
  auto open = open_workspace_in(args[0]);
  if (!open) return 1;
  auto bytes = store::read_blob(open->blobs, *id);
  if (!bytes) {
    fmt::print(stderr, "{}\n", bytes.error().message());
    return 1;
  }
  if (std::fwrite(bytes->data(), 1, bytes->size(), stdout) != bytes->size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const Registration registration{
    {"ws-blob-get", "writes a blob of the workspace in FOLDER to standard output", run_ws_blob_get}};

}  // namespace
}  // namespace tallyhand::dev
