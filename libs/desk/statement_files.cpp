#include "desk/statement_files.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lines/lines_view.hpp"
#include "periods/account_names.hpp"
#include "periods/history.hpp"
#include "store/read.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// What an imported past statement left to recoup (cents), or null when it states none.
json imported_unrecouped(const json& group) {
  const auto found = group.find("unrecouped_close");
  if (found == group.end() || !found->is_string()) return nullptr;
  auto amount = base::Decimal::parse(found->get<std::string>());
  return amount ? json(terms::cents_or_zero(*amount)) : json(nullptr);
}

}  // namespace

std::expected<json, PeriodsError> statements_archive_view(store::WorkspaceDb& db) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  const auto text_or_null = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
  struct Entry {
    const periods::IssuedStatement* statement;
    json object;
  };
  std::vector<Entry> entries;
  for (const auto& [id, statement] : issued->statements) {
    if (!statement.period) continue;
    auto name = periods::account_name(db, statement.account);
    if (!name) return std::unexpected(PeriodsError::from_store(std::move(name.error())));
    const auto replacing = issued->replaced_by.find(id);
    const bool replaced = replacing != issued->replaced_by.end() && !replacing->second.empty();
    json object{{"id", id},
                {"number", statement.number},
                {"account", statement.account},
                {"name", std::move(*name)},
                {"period", lines::period_json(*statement.period)},
                {"currency", statement.currency},
                {"due", statement.due ? terms::cents_or_zero(*statement.due) : 0},
                {"issued", text_or_null(statement.issued_on)},
                {"imported", statement.imported},
                {"version", statement.version},
                {"run", text_or_null(statement.run)},
                {"replaces", text_or_null(statement.replaces)},
                {"correction", text_or_null(statement.correction)},
                {"replacedBy", replaced ? json(replacing->second.front()) : json(nullptr)}};
    if (statement.imported) object["unrecouped"] = imported_unrecouped(statement.group);
    entries.push_back(Entry{&statement, std::move(object)});
  }
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
    if (a.statement->number != b.statement->number) return a.statement->number > b.statement->number;
    return a.statement->version > b.statement->version;
  });
  json answer = json::array();
  for (Entry& entry : entries) answer.push_back(std::move(entry.object));
  return answer;
}

}  // namespace tallyhand::desk
