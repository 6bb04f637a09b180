#include "desk/statement_files.hpp"

#include <algorithm>

#include <fmt/format.h>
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

std::string text_or(const json& group, const char* key, std::string_view fallback) {
  const auto found = group.find(key);
  return found != group.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

std::uint64_t version_of(const json& group) {
  const auto found = group.find("version");
  if (found == group.end()) return 1;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return 1;
}

}  // namespace

std::expected<std::optional<StatementFile>, PeriodsError> statement_pdf_file(store::WorkspaceDb& db,
                                                                            const store::BlobStore& blobs,
                                                                            std::string_view statement) {
  auto row = store::read_row(db, "statement", statement);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (!*row || !(*row)->frozen) return std::nullopt;  // a row not frozen was never issued
  const auto found = (*row)->groups.find("statement");
  if (found == (*row)->groups.end() || !found->second.is_object()) return std::nullopt;
  const json& group = found->second;
  const auto pdf = store::parse_blob_id(text_or(group, "pdf_blob", ""));
  if (!pdf) return std::nullopt;

  auto name = periods::account_name(db, text_or(group, "account", ""));
  if (!name) return std::unexpected(PeriodsError::from_store(std::move(name.error())));
  const std::uint64_t version = version_of(group);
  const std::string number = text_or(group, "number", statement);
  const std::string numbered = version < 2 ? number : fmt::format("{} v{}", number, version);
  auto bytes = store::read_blob(blobs, *pdf);
  if (!bytes) return std::unexpected(PeriodsError::from_store(std::move(bytes.error())));
  return StatementFile{safe_file_name(fmt::format("{} {}.pdf", numbered, *name)), std::move(*bytes)};
}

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
