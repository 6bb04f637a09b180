// db-create PATH KEYHEX64 / db-open PATH KEYHEX64: create or open a workspace database with a
// raw 32-byte key given as 64 hex digits, and print the schema version it ends at.
#include <span>
#include <string>

#include <fmt/core.h>

#include "base/encoding.hpp"
#include "base/secret.hpp"
#include "command.hpp"
#include "store/db.hpp"

namespace tallyhand::dev {
namespace {

using OpenFn = std::expected<store::WorkspaceDb, store::StoreError> (*)(const std::filesystem::path&,
                                                                        store::DatabaseKey);

int run_db(std::span<const std::string> args, std::string_view name, OpenFn open) {
  const std::string usage_text = std::string(name) + " PATH KEYHEX64";
  if (args.size() != 2) return usage(usage_text);
  base::SecretKey32 key;
  if (!base::hex_decode_to(args[1], key.mutable_bytes())) {
    fmt::print(stderr, "tallyhand-dev {}: the key must be 64 hexadecimal digits\n", name);
    return usage(usage_text);
  }
  auto db = open(args[0], key.bytes());
  if (!db) {
    fmt::print(stderr, "{}\n", db.error().message());
    return 1;
  }
  auto version = db->user_version();
  if (!version) {
    fmt::print(stderr, "{}\n", version.error().message());
    return 1;
  }
  fmt::print("user_version {}\n", *version);
  return 0;
}

int run_db_create(std::span<const std::string> args) { return run_db(args, "db-create", store::create_workspace_db); }
int run_db_open(std::span<const std::string> args) { return run_db(args, "db-open", store::open_workspace_db); }

const Registration create_registration{
    {"db-create", "creates a workspace database (PATH KEYHEX64) and prints its user_version", run_db_create}};
const Registration open_registration{
    {"db-open", "opens a workspace database (PATH KEYHEX64), migrating it, and prints its user_version", run_db_open}};

}  // namespace
}  // namespace tallyhand::dev
