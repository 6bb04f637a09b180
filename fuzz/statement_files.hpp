// What the targets of the label's statement files share: a workspace database holding three
// accounts (two whose names fold alike) and an issued statement run, made once and copied
// fresh for every input, so that each input starts from the same workspace.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/sign.hpp"
#include "fuzz_support.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/read.hpp"

namespace tallyhand::fuzz {

inline std::array<std::uint8_t, 32> statement_files_key() {
  std::array<std::uint8_t, 32> key{};
  key.fill(0x42);
  return key;
}

inline const store::DeviceIdentity& statement_files_identity() {
  static const store::DeviceIdentity identity = [] {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    store::Id16 workspace{}, device{}, incarnation{};
    workspace.fill(1);
    device.fill(2);
    incarnation.fill(3);
    return store::DeviceIdentity{crypto::signing_key_from_seed(seed), workspace, device, incarnation, {}};
  }();
  return identity;
}

inline const store::OpAuthor& statement_files_author() {
  static const store::OpAuthor author{store::OpAuthor::Kind::user, "fuzz"};
  return author;
}

// The accounts of the workspace: id and name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kStatementAccounts = {{
    {"acc-lea", "Lea Marie Dupont"}, {"acc-lea-2", "Léa Marie Dupont"}, {"acc-sam", "Sam"}}};

// The database of a fresh workspace at `path` (anything there before is removed).
inline store::WorkspaceDb fresh_statement_workspace(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const auto key = statement_files_key();
  static const fs::path made = [&key] {
    const fs::path file = scratch_folder("statement_files") / "fresh.db";
    auto db = store::create_workspace_db(file, key);
    FUZZ_CHECK(db.has_value());
    std::uint64_t time = 1'750'000'000'000;
    const auto commit = [&](std::vector<store::RowChange> changes) {
      FUZZ_CHECK(store::commit_changes(*db, statement_files_identity(), store::Stream::authored,
                                       statement_files_author(), "fuzz.setup", ++time, changes)
                     .has_value());
    };
    for (const auto& [id, name] : kStatementAccounts) {
      commit({store::RowChange::put("account", std::string(id), {{"identity", nlohmann::json{{"name", name}}}})});
    }
    // A run issued for the first half of 2024: past rows must end before it.
    const nlohmann::json run{{"period", {{"from", {{"year", 2024}, {"month", 1}}}, {"to", {{"year", 2024}, {"month", 6}}}}},
                             {"reports", nlohmann::json::array()},
                             {"income", nlohmann::json::array()},
                             {"pot_closings", nlohmann::json::array()}};
    commit({store::RowChange::put("statement_run", "run-2024-01-2024-06", {{"run", run}})});
    auto row = store::read_row(*db, "statement_run", "run-2024-01-2024-06");
    FUZZ_CHECK(row.has_value() && row->has_value());
    commit({store::RowChange::freeze("statement_run", "run-2024-01-2024-06", (*row)->content)});
    return file;
  }();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  fs::copy_file(made, path);
  auto db = store::open_workspace_db(path, key);
  FUZZ_CHECK(db.has_value());
  return std::move(*db);
}

}  // namespace tallyhand::fuzz
