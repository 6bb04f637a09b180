// local-put FOLDER TABLE JSON|-: inserts one row into one of this computer's own tables of the
// workspace in FOLDER, as the mailbox worker records a fetched message and its attachments
// ("local_message", "local_attachment") and the document reader a document's text
// ("local_document"), and the role the membership gives this computer ("local_note", key "role").
// It stands in for those writers so that the views that read the tables (`suggestions.source`,
// `suggestions.passage`) and the commands that read the role can be tried. JSON is an object whose
// members are columns of the table (texts, integers or null); the table's own checks apply.
// Prints {"table": TABLE, "rows": 1}. The table comes from a fixed list and the column names from
// the table's own schema, and every value is bound, so the input never changes the SQL that runs.
// The root key lives in the system keychain, so this runs under scripts/with-keyring in tests.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "dev_workspace.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "tools/input.hpp"
#include "workspace/open.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kLocalPutUsage = "local-put FOLDER TABLE JSON|-";
constexpr std::array<std::string_view, 4> kTables{"local_message", "local_attachment", "local_document", "local_note"};

// The table's columns, in the schema's order.
std::vector<std::string> columns_of(store::WorkspaceDb& db, std::string_view table) {
  std::vector<std::string> names;
  auto query = db.prepare(fmt::format("SELECT name FROM pragma_table_info('{}')", table));
  if (!query) return names;
  while (true) {
    auto row = query->step();
    if (!row || !*row) break;
    names.emplace_back(query->column_text(0));
  }
  return names;
}

int run_local_put(std::span<const std::string> args) {
  if (args.size() != 3) return usage(kLocalPutUsage);
  const auto table = std::ranges::find(kTables, args[1]);
  if (table == kTables.end()) return failed(fmt::format("the table is one of {}", fmt::join(kTables, ", ")), 2);
  const auto text = json_argument(args[2]);
  if (!text) return 2;
  auto value = tools::parse_input_json(*text);
  if (!value) return failed(value.error().message(), 2);
  if (!value->is_object() || value->empty()) return failed("the row is a JSON object of column values", 2);
  auto open = open_workspace_in(args[0]);
  if (!open) return 1;
  const std::vector<std::string> known = columns_of(open->database, *table);
  std::vector<std::string> names;
  std::vector<const nlohmann::json*> values;
  for (const auto& [key, column_value] : value->items()) {
    const auto column = std::ranges::find(known, key);
    if (column == known.end()) return failed(fmt::format("{} has no column \"{}\"", *table, key), 2);
    if (!column_value.is_string() && !column_value.is_number_integer() && !column_value.is_null()) {
      return failed(fmt::format("\"{}\": a column value is a text, an integer or null", key), 2);
    }
    names.push_back(*column);
    values.push_back(&column_value);
  }
  std::vector<std::string> places;
  for (std::size_t i = 1; i <= names.size(); ++i) places.push_back(fmt::format("?{}", i));
  auto insert = open->database.prepare(
      fmt::format("INSERT INTO {} ({}) VALUES ({})", *table, fmt::join(names, ", "), fmt::join(places, ", ")));
  if (!insert) return failed(insert.error().message());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const nlohmann::json& one = *values[i];
    if (one.is_string()) {
      insert->bind_text(index, one.get_ref<const std::string&>());
    } else if (one.is_null()) {
      insert->bind_null(index);
    } else {
      insert->bind_int(index, one.get<std::int64_t>());
    }
  }
  if (auto done = insert->run(); !done) return failed(done.error().message());
  fmt::print("{}\n", nlohmann::json{{"rows", 1}, {"table", *table}}.dump());
  return 0;
}

const Registration registration{{"local-put",
                                 "inserts one row into this computer's mail or document tables, as the mailbox "
                                 "worker and the document reader do",
                                 run_local_put}};

}  // namespace
}  // namespace tallyhand::dev
