#include "desk/report_source.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "periods/account_names.hpp"
#include "store/read.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

constexpr std::string_view kPortalPrefix = "portal:";

constexpr std::string_view kByAttachment =
    "SELECT m.sender, m.subject, m.sent_at, m.mailbox, a.name\n"
    "FROM local_attachment a JOIN local_message m ON m.raw_hash = a.raw_hash\n"
    "WHERE a.hash = ?1 ORDER BY m.sent_at LIMIT 1";
constexpr std::string_view kByMessage =
    "SELECT sender, subject, sent_at, mailbox, NULL FROM local_message WHERE raw_hash = ?1 LIMIT 1";

// One message row of either statement.
struct MessageRow {
  json sender;
  std::string subject;
  json sent_at;
  std::string mailbox;
  json file;
};

json nullable_text(const store::Statement& statement, int column) {
  if (statement.column_is_null(column)) return nullptr;
  return std::string(statement.column_text(column));
}

std::expected<std::optional<MessageRow>, PeriodsError> first_message(store::WorkspaceDb& db, std::string_view sql,
                                                                      std::string_view document) {
  auto statement = db.cached(sql);
  if (!statement) return std::unexpected(PeriodsError::from_store(std::move(statement.error())));
  (*statement)->bind_text(1, document);
  auto stepped = (*statement)->step();
  if (!stepped) return std::unexpected(PeriodsError::from_store(std::move(stepped.error())));
  if (!*stepped) return std::nullopt;
  const store::Statement& row = **statement;
  MessageRow message;
  message.sender = nullable_text(row, 0);
  message.subject = std::string(row.column_text(1));
  message.sent_at = row.column_is_null(2) ? json(nullptr) : json(row.column_int(2));
  message.mailbox = std::string(row.column_text(3));
  message.file = nullable_text(row, 4);
  return message;
}

// The portal answer for the portal id, or nothing when no live portal row holds it.
std::expected<std::optional<json>, PeriodsError> portal_source(store::WorkspaceDb& db, std::string_view portal) {
  auto ids = store::list_row_ids(db, "portal");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "portal", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    const auto identity = (*row)->groups.find("identity");
    if (identity == (*row)->groups.end() || !identity->second.is_object()) continue;
    const auto held = identity->second.find("id");
    if (held == identity->second.end() || !held->is_string() || held->get_ref<const std::string&>() != portal) continue;
    auto name = periods::account_name(db, id);
    if (!name) return std::unexpected(PeriodsError::from_store(std::move(name.error())));
    return json{{"file", nullptr},   {"from", std::move(*name)}, {"mailbox", nullptr},
                {"portal", portal}, {"sent_at", nullptr},       {"subject", "Portal"}};
  }
  return std::nullopt;
}

std::expected<json, PeriodsError> mailbox_address(store::WorkspaceDb& db, const std::string& mailbox) {
  auto identity = periods::load_identity(db, "mailbox", mailbox);
  if (!identity) return std::unexpected(PeriodsError::from_store(std::move(identity.error())));
  if (!identity->is_object()) return nullptr;
  const auto address = identity->find("address");
  return address == identity->end() ? json(nullptr) : *address;
}

}  // namespace

std::expected<json, PeriodsError> report_source_view(store::WorkspaceDb& db, std::string_view document) {
  if (document.starts_with(kPortalPrefix)) {
    auto portal = portal_source(db, document.substr(kPortalPrefix.size()));
    if (!portal) return std::unexpected(std::move(portal.error()));
    if (*portal) return std::move(**portal);
  }
  auto message = first_message(db, kByAttachment, document);
  if (!message) return std::unexpected(std::move(message.error()));
  if (!*message) {
    message = first_message(db, kByMessage, document);
    if (!message) return std::unexpected(std::move(message.error()));
    if (!*message) return nullptr;
  }
  auto address = mailbox_address(db, (*message)->mailbox);
  if (!address) return std::unexpected(std::move(address.error()));
  return json{{"file", std::move((*message)->file)},
              {"from", std::move((*message)->sender)},
              {"mailbox", std::move(*address)},
              {"sent_at", std::move((*message)->sent_at)},
              {"subject", std::move((*message)->subject)}};
}

}  // namespace tallyhand::desk
