#include "dev_workspace.hpp"

#include <cstdio>

#include <fmt/core.h>

#include "workspace/keychain_entry.hpp"

namespace tallyhand::dev {

std::optional<workspace::OpenWorkspace> open_workspace_in(const std::string& folder) {
  const workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier);
  auto open = workspace::load_workspace(folder, entry);
  if (!open) {
    fmt::print(stderr, "{}\n", open.error().describe());
    return std::nullopt;
  }
  return std::move(*open);
}

}  // namespace tallyhand::dev
