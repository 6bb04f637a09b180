#pragma once
// A workspace folder for the example reports (tests/support/example_report.hpp): made once with
// their catalogue (tests/support/example_catalogue.hpp) under a fixed key, then opened afresh by
// each step, which runs an operation through the dispatcher as the program does. For the tests
// and benchmarks that take a period of large reports from import to issued statements, often
// each step in a process of its own (tests/support/child_process.hpp). Also the figures of a
// run's outcome that one report and the same rows in pieces must give alike.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/key.hpp"
#include "crypto/sign.hpp"
#include "reports/builtin_template.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "tests/support/example_catalogue.hpp"
#include "tools/run.hpp"

namespace tallyhand::test {

inline std::array<std::uint8_t, 32> example_workspace_key() {
  std::array<std::uint8_t, 32> key{};
  key.fill(0x5A);
  return key;
}

// The device the example workspaces' ops are signed by.
inline const store::DeviceIdentity& example_device() {
  static const store::DeviceIdentity device = [] {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x26);
    store::Id16 workspace{}, device_id{}, incarnation{};
    workspace.fill(1);
    device_id.fill(2);
    incarnation.fill(3);
    return store::DeviceIdentity{crypto::signing_key_from_seed(seed), workspace, device_id, incarnation, {}};
  }();
  return device;
}

struct ExampleWorkspace {
  store::WorkspaceDb db;
  store::BlobStore blobs;
};

// The workspace of `folder` ("workspace.db" and "blobs"), made when `create`; nothing when it
// cannot be opened.
inline std::optional<ExampleWorkspace> open_example_workspace(const std::filesystem::path& folder, bool create = false) {
  const auto key = example_workspace_key();
  auto db = create ? store::create_workspace_db(folder / "workspace.db", key)
                   : store::open_workspace_db(folder / "workspace.db", key);
  auto blobs = store::open_blob_store(folder / "blobs", crypto::SymmetricKey::copy_of(key));
  if (!db || !blobs) return std::nullopt;
  return ExampleWorkspace{std::move(*db), std::move(*blobs)};
}

// A new workspace in `folder` holding the example catalogue in `contracts` contracts; false when
// it could not be made.
inline bool make_example_workspace(const std::filesystem::path& folder, int contracts) {
  std::filesystem::create_directories(folder);
  auto ws = open_example_workspace(folder, true);
  if (!ws) return false;
  const CatalogueChanges catalogue = example_catalogue(contracts);
  const store::OpAuthor author{store::OpAuthor::Kind::user, "example"};
  const store::Action actions[] = {{"example.setup", catalogue.puts}, {"example.freeze", catalogue.freezes}};
  return store::commit_actions(ws->db, example_device(), store::Stream::authored, author, 1, actions).has_value();
}

// The operation `name` on `ws` with the built-in formats, at a time one millisecond after the
// previous call's; `write` approves it as a user's.
inline std::expected<nlohmann::json, tools::ToolError> run_example_operation(ExampleWorkspace& ws, std::string_view name,
                                                                             nlohmann::json input, bool write) {
  static const tools::BuiltInTemplates templates =
      std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  static std::uint64_t clock = 1'770'000'000'000;
  tools::ToolContext context{ws.db, ws.blobs, example_device(), templates, ++clock};
  return tools::run_tool(context, name, std::move(input),
                         write ? std::optional(tools::HumanApproval("example")) : std::nullopt);
}

// The same, answering the answer's text as the development command prints it.
inline std::expected<std::string, tools::ToolError> run_example_operation_text(ExampleWorkspace& ws,
                                                                              std::string_view name,
                                                                              nlohmann::json input, bool write) {
  static const tools::BuiltInTemplates templates =
      std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  static std::uint64_t clock = 1'770'000'000'000;
  tools::ToolContext context{ws.db, ws.blobs, example_device(), templates, ++clock};
  return tools::run_tool_text(context, name, std::move(input),
                              write ? std::optional(tools::HumanApproval("example")) : std::nullopt);
}

// The ISRCs of the example reports' recordings as the catalogue holds them (without hyphens).
inline nlohmann::json example_isrcs() {
  nlohmann::json isrcs = nlohmann::json::array();
  for (int r = 0; r < kExampleRecordings; ++r) {
    std::string isrc = example_isrc(r);
    std::erase(isrc, '-');
    isrcs.push_back(std::move(isrc));
  }
  return isrcs;
}

// A run's outcome (royalty::run_outcome_value) without what names the reports and their rows:
// each statement's "provenance", "albums" and "by_person". The report ids and row numbers differ
// between one report and the same rows in pieces; nothing else may (earned, recouped, payable,
// carried, the breakdown's tracks, channels, territories, rates, quantities, bases, royalties).
inline nlohmann::json without_report_names(nlohmann::json outcome) {
  if (outcome.contains("statements")) {
    for (nlohmann::json& statement : outcome.at("statements")) {
      for (const char* member : {"provenance", "albums", "by_person"}) statement.erase(member);
    }
  }
  return outcome;
}

}  // namespace tallyhand::test
