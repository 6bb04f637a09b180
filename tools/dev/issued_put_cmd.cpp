// issued-put FOLDER JSON|-: writes rows as issuing a period leaves them: JSON is an array of
// {"table", "row", "groups"}; every row is put in the action "statements.issue" and frozen at its
// content in the action "statements.freeze", both in one transaction (all or nothing), as user
// "dev"; prints {"ops": [<op id>, <op id>]}. Blobs the rows name (a statement's "pdf_blob" and
// "snapshot_blob") are stored first with `ws-blob-put`. It stands in for the statement run so
// that what an issued period leaves (runs, statements) can be read, reported and exported with
// `tool`. A "statement_run" row is read first as the statement history and the run inputs read
// it (a "run" group with a period and a list of "pot_closings"): one they could not read is
// refused before anything is written, since every later computation would fail on it. The
// root key lives in the system keychain, so this runs under scripts/with-keyring.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "command.hpp"
#include "dev_workspace.hpp"
#include "periods/stored_runs.hpp"
#include "statement_run/pot_closings.hpp"
#include "store/commit.hpp"
#include "store/read.hpp"
#include "tools/context.hpp"
#include "tools/input.hpp"
#include "workspace/layout.hpp"
#include "workspace/open.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kIssuedPutUsage = "issued-put FOLDER JSON|-";

// Why the readers of issued runs could not read the run row `id`: the reader's message, or
// nothing when it reads.
std::optional<std::string> unreadable_run(const std::string& id, const store::Groups& groups) {
  if (auto run = periods::read_stored_run(id, groups); !run) return run.error().message();
  if (auto closings = statement_run::read_run_pot_closings(id, groups.at("run")); !closings) {
    return closings.error().message() + ": its \"run\" group needs \"pot_closings\", a list of pot closings";
  }
  return std::nullopt;
}

int run_issued_put(std::span<const std::string> args) {
  if (args.size() != 2) return usage(kIssuedPutUsage);
  const std::optional<std::string> text = json_argument(args[1]);
  if (!text) return 2;
  auto rows = tools::parse_input_json(*text);
  if (!rows) return failed(rows.error().message(), 2);
  if (!rows->is_array() || rows->empty()) return failed("the rows are a non-empty array of {table, row, groups}", 2);
  std::vector<store::RowChange> puts;
  std::vector<store::RowChange> freezes;
  for (const nlohmann::json& row : *rows) {
    if (!row.is_object() || !row.contains("table") || !row["table"].is_string() || !row.contains("row") ||
        !row["row"].is_string() || !row.contains("groups") || !row["groups"].is_object()) {
      return failed("each row is {\"table\": text, \"row\": text, \"groups\": {group: object}}", 2);
    }
    store::Groups groups;
    for (const auto& [name, value] : row["groups"].items()) groups.emplace(name, value);
    const std::string table = row["table"];
    const std::string id = row["row"];
    if (table == "statement_run") {
      if (auto unreadable = unreadable_run(id, groups)) return failed(*unreadable, 2);
    }
    freezes.push_back(store::RowChange::freeze(table, id, store::content_hash(groups)));
    puts.push_back(store::RowChange::put(table, id, std::move(groups)));
  }
  auto open = open_workspace_in(args[0]);
  if (!open) return 1;
  const store::Action actions[] = {{"statements.issue", puts}, {"statements.freeze", freezes}};
  const store::OpAuthor author{store::OpAuthor::Kind::user, "dev"};
  auto committed = store::commit_actions(open->database, workspace::device_identity(*open), store::Stream::authored,
                                         author, tools::clock_now_ms(), actions);
  if (!committed) return failed(store::message(committed.error()));
  nlohmann::json ops = nlohmann::json::array();
  for (const store::OpId& op : *committed) ops.push_back(base::hex_encode(op));
  fmt::print("{}\n", nlohmann::json{{"ops", ops}}.dump());
  return 0;
}

const Registration registration{
    {"issued-put", "puts and freezes rows as issuing a period does (runs, statements) and prints the op ids",
     run_issued_put}};

}  // namespace
}  // namespace tallyhand::dev
