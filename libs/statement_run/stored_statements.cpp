#include "statement_run/stored_statements.hpp"
#include "base/json_text.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;

const json* group_member(const json& group, std::string_view key) {
  if (!group.is_object()) return nullptr;
  const auto member = group.find(key);
  return member == group.end() ? nullptr : &*member;
}

std::optional<std::string> snapshot_blob_id(const json& group) {
  const json* blob = group_member(group, "snapshot_blob");
  if (blob == nullptr || !blob->is_string()) return std::nullopt;
  return store::parse_blob_id(blob->get_ref<const std::string&>());
}

std::string snapshot_hash(const json& group) {
  const json* hash = group_member(group, "snapshot_hash");
  return hash != nullptr && hash->is_string() ? hash->get<std::string>() : std::string();
}

}  // namespace

std::vector<const periods::IssuedStatement*> live_statements_of_run(const periods::IssuedStatements& issued,
                                                                    std::string_view run) {
  std::vector<const periods::IssuedStatement*> live;
  for (const auto& [id, statement] : issued.statements) {
    if (statement.run == run && !issued.replaced_by.contains(id)) live.push_back(&statement);
  }
  std::ranges::sort(live, [](const periods::IssuedStatement* a, const periods::IssuedStatement* b) {
    return std::tie(a->account, a->id) < std::tie(b->account, b->id);
  });
  return live;
}

std::expected<StatementSnapshot, periods::PeriodsError> load_statement_snapshot(
    const store::BlobStore& blobs, const periods::IssuedStatement& statement) {
  StatementSnapshot snapshot{statement.id, statement.account, statement.currency, snapshot_hash(statement.group),
                             nullptr};
  const std::optional<std::string> blob_id = snapshot_blob_id(statement.group);
  if (!blob_id) return snapshot;
  auto bytes = store::read_blob(blobs, *blob_id);
  if (!bytes) return std::unexpected(periods::PeriodsError::from_store(std::move(bytes.error())));
  json document = base::parse_json_text(*bytes);
  if (document.is_discarded()) return std::unexpected(periods::unreadable_statement(statement.id));
  if (document.is_object()) {
    if (auto member = document.find("statement"); member != document.end()) snapshot.figures = std::move(*member);
  }
  return snapshot;
}

}  // namespace tallyhand::statement_run
