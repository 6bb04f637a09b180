/*
 * Reports every portal row with its publication state and whether statements issued since then
 * have overtaken it. The issued statements are loaded once, and each published row is compared
 * with all of them by `behind`. A portal row's id doubles as the account id, which links it to
 * statements and to the account's name. Any failed read ends the call with an error, without a
 * partial list.
 */
#include "pulse/portal_view.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "periods/account_names.hpp"
#include "periods/history.hpp"
#include "store/read.hpp"

namespace tallyhand::pulse {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// Returns a copy, so the result does not depend on the row staying alive.
json member_or_null(const store::Groups& groups, const char* group, const char* key) {
  const auto found = groups.find(group);
  if (found == groups.end() || !found->second.is_object()) return nullptr;
  const auto value = found->second.find(key);
  return value == found->second.end() ? json(nullptr) : *value;
}

// Compares texts, which follows the calendar for "YYYY-MM-DD" dates. The comparison is strict: a
// statement issued on the day of publication does not count as later, nor does one without an
// issue day.
bool issued_after(const periods::IssuedStatement& statement, const std::string& published_on) {
  return statement.issued_on && *statement.issued_on > published_on;
}

// The two flags are independent: a later imported statement of version 2 sets `corrected` but not
// `stale`.
struct Behind {
  bool stale = false;
  bool corrected = false;
};

Behind behind(const periods::IssuedStatements& issued, const std::string& account, const std::string& published_on) {
  Behind found;
  for (const auto& [id, statement] : issued.statements) {
    if (statement.account != account || !issued_after(statement, published_on)) continue;
    if (!statement.imported) found.stale = true;
    if (statement.version >= 2) found.corrected = true;
  }
  return found;
}

}  // namespace

std::expected<json, PeriodsError> portal_view(store::WorkspaceDb& db) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  auto ids = store::list_row_ids(db, "portal");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  // With no portal rows the answer is an empty array, not null.
  json answer = json::array();
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "portal", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    const store::Groups& groups = (*row)->groups;
    const json published = member_or_null(groups, "status", "published");
    const bool is_published = published.is_boolean() && published.get<bool>();
    const json published_on = member_or_null(groups, "status", "published_on");
    Behind state;
    // Both type checks matter: `get` throws on a value of another type. An unpublished portal
    // keeps both flags false, however many statements have followed.
    if (is_published && published_on.is_string()) state = behind(*issued, id, published_on.get<std::string>());
    auto name = periods::account_name(db, id);
    if (!name) return std::unexpected(PeriodsError::from_store(std::move(name.error())));
    // An unpublished portal has its stored link withheld, while "publishedOn" is still passed on
    // as stored.
    answer.push_back(json{{"account", id},
                          {"name", std::move(*name)},
                          {"id", member_or_null(groups, "identity", "id")},
                          {"published", is_published},
                          {"publishedOn", published_on},
                          {"link", is_published ? member_or_null(groups, "status", "link") : json(nullptr)},
                          {"stale", state.stale},
                          {"corrected", state.corrected}});
  }
  return answer;
}

}  // namespace tallyhand::pulse
