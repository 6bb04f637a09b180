/*
 * Answers the mailboxes view by combining the synced mailbox rows with counts taken from the
 * device-local tables. Each mailbox row gives an entry with its consent and three counts, and the
 * mailboxes whose consent allows AI are collected on the way. That collected list then decides
 * whether waiting work and errors are looked up at all, so the mailbox loop has to finish first.
 * The queries go through one helper that checks their parameters, and a result of an unexpected
 * shape is turned into the same kind of error as a store failure.
 */
#include "desk/mailboxes.hpp"

#include <limits>
#include <vector>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "store/read.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// Copies of one message in several folders count once: under the whole-message hash once it is
// fetched, else its Message-ID, else its UID.
constexpr std::string_view kMessages =
    "SELECT COUNT(DISTINCT COALESCE(raw_hash, message_id, uid)) FROM local_message WHERE mailbox = ?1";
// Uses the same identity for a message as the query above, so the admin count cannot exceed the
// count of all messages.
constexpr std::string_view kAdminMessages =
    "SELECT COUNT(DISTINCT COALESCE(raw_hash, message_id, uid)) FROM local_message WHERE mailbox = ?1 "
    "AND label = 'admin'";
// Distinct attachment contents of which this computer keeps the file.
constexpr std::string_view kFiles =
    "SELECT COUNT(DISTINCT a.hash) FROM local_attachment a JOIN local_message m ON m.raw_hash = a.raw_hash "
    "WHERE m.mailbox = ?1 AND a.blob IS NOT NULL";
// SUM over no rows is NULL in SQL; COALESCE makes a month without usage 0, where one_integer would
// otherwise refuse the result.
constexpr std::string_view kSpent = "SELECT COALESCE(SUM(micro_dollars), 0) FROM local_ai_usage WHERE month = ?1";
// Counts targets, not jobs: an attachment both classified and read as a contract is one piece of
// done work.
constexpr std::string_view kDone =
    "SELECT COUNT(DISTINCT target) FROM local_job WHERE kind LIKE 'ai.%' AND state = 'done'";
// A queued job that still carries an error is counted beside the dead ones. Codes with equal
// counts come in no fixed order.
constexpr std::string_view kErrors =
    "SELECT last_error, COUNT(*) FROM local_job "
    "WHERE kind LIKE 'ai.%' AND last_error IS NOT NULL AND state IN ('queued', 'dead') "
    "GROUP BY last_error ORDER BY COUNT(*) DESC";

PeriodsError database_error(std::string text) {
  return PeriodsError::from_store(store::StoreError::database(std::move(text), SQLITE_MISMATCH));
}

std::expected<store::Statement, PeriodsError> prepared(store::WorkspaceDb& db, std::string_view sql, int parameters) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(PeriodsError::from_store(std::move(statement.error())));
  // SQLite reads an unbound parameter as NULL, and a comparison with NULL matches no row, so
  // without this check a mismatch would pass as a count of 0.
  if (sqlite3_bind_parameter_count(statement->handle()) != parameters) {
    return std::unexpected(database_error("a statement of the mailboxes view has an unexpected number of parameters"));
  }
  return std::move(*statement);
}

// Steps a statement that gives one row of one integer.
std::expected<std::int64_t, PeriodsError> one_integer(store::Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  // The type is checked because SQLite converts on request: a text that is not a number would read
  // as the integer 0.
  if (!*row || sqlite3_column_type(statement.handle(), 0) != SQLITE_INTEGER) {
    return std::unexpected(database_error("a count of the mailboxes view is not an integer"));
  }
  return statement.column_int(0);
}

// `sql` with every text of `values` bound to ?1, ?2, ... in order.
std::expected<std::int64_t, PeriodsError> count(store::WorkspaceDb& db, std::string_view sql,
                                                const std::vector<std::string>& values) {
  auto statement = prepared(db, sql, static_cast<int>(values.size()));
  if (!statement) return std::unexpected(std::move(statement.error()));
  for (std::size_t i = 0; i < values.size(); ++i) statement->bind_text(static_cast<int>(i + 1), values[i]);
  return one_integer(*statement);
}

// "?1, ?2, ..., ?n".
std::string parameter_list(std::size_t n) {
  std::string list;
  for (std::size_t k = 1; k <= n; ++k) list += (k == 1 ? "?" : ", ?") + std::to_string(k);
  return list;
}

// Distinct queued job targets that are a message of an AI mailbox ("ai.request") or an
// attachment of one (the reading kinds). The same numbered parameters serve both lists.
std::string waiting_statement(std::size_t mailboxes) {
  const std::string list = parameter_list(mailboxes);
  // Only parameter numbers are built into the text; the ids themselves are bound. For two
  // mailboxes "?1, ?2" appears twice, yet SQLite reports 2 parameters, the highest number, which
  // matches the two values bound.
  return "SELECT COUNT(DISTINCT j.target) FROM local_job j WHERE j.state = 'queued' AND ("
         "(j.kind = 'ai.request' AND EXISTS ("
         "SELECT 1 FROM local_message m WHERE m.raw_hash = j.target AND m.mailbox IN (" +
         list +
         ")))"
         " OR (j.kind IN ('ai.classify', 'ai.contract', 'ai.invoice') AND EXISTS ("
         "SELECT 1 FROM local_attachment a JOIN local_message m ON m.raw_hash = a.raw_hash"
         " WHERE a.hash = j.target AND m.mailbox IN (" +
         list + "))))";
}

std::expected<json, PeriodsError> ai_errors(store::WorkspaceDb& db) {
  auto statement = prepared(db, kErrors, 0);
  if (!statement) return std::unexpected(std::move(statement.error()));
  json errors = json::array();
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row) return errors;
    if (sqlite3_column_type(statement->handle(), 0) != SQLITE_TEXT ||
        sqlite3_column_type(statement->handle(), 1) != SQLITE_INTEGER) {
      return std::unexpected(database_error("an AI error of the mailboxes view is not a code and a count"));
    }
    // The text is copied into a std::string because SQLite's column memory lasts only until the
    // next step.
    errors.push_back(json{{"code", std::string(statement->column_text(0))}, {"count", statement->column_int(1)}});
  }
}

json address_of(const store::Groups& groups) {
  const auto identity = groups.find("identity");
  if (identity == groups.end() || !identity->second.is_object()) return nullptr;
  const auto address = identity->second.find("address");
  return address == identity->second.end() ? json(nullptr) : *address;
}

// The entry of one mailbox; its consent goes to `consent`.
std::expected<json, PeriodsError> mailbox_entry(store::WorkspaceDb& db, const std::string& id,
                                                const store::Groups& groups, AiConsent& consent) {
  const auto sharing = groups.find("sharing");
  // A row without a "sharing" group is read as null, which leaves the consent at its defaults and
  // so refuses AI.
  consent = read_ai_consent(id, sharing == groups.end() ? json(nullptr) : sharing->second);
  json entry{{"id", id},
             {"address", address_of(groups)},
             {"ai", consent.allows_ai()},
             {"ai_asks_again", consent.asks_again()}};
  for (const auto& [key, sql] :
       {std::pair{"messages", kMessages}, std::pair{"admin", kAdminMessages}, std::pair{"files", kFiles}}) {
    auto counted = count(db, sql, {id});
    if (!counted) return std::unexpected(std::move(counted.error()));
    entry[key] = *counted;
  }
  return entry;
}

}  // namespace

// Starts from a refusal, and each early return keeps it. With true stored, version 2 allows AI,
// version 1 or a missing version (read as 0) asks again, and version 3 does neither.
AiConsent read_ai_consent(std::string_view mailbox, const json& sharing) {
  AiConsent consent;
  consent.mailbox = std::string(mailbox);
  if (!sharing.is_object()) return consent;
  const auto stored = sharing.find("ai_consent");
  if (stored == sharing.end() || !stored->is_object()) return consent;
  if (const auto accepted = stored->find("accepted"); accepted != stored->end() && accepted->is_boolean()) {
    consent.accepted = accepted->get<bool>();
  }
  // The range is tested on the 64-bit value before narrowing: 4294967298 would otherwise wrap to 2
  // and pass for the current policy.
  if (const auto version = stored->find("policy_version");
      version != stored->end() && version->is_number_unsigned() &&
      version->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    consent.policy_version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  }
  return consent;
}

std::expected<json, PeriodsError> mailboxes_view(store::WorkspaceDb& db, std::string_view month) {
  auto ids = store::list_row_ids(db, "mailbox");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  std::vector<std::string> ai_mailboxes;
  json entries = json::array();
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "mailbox", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    // A mailbox whose row is no longer there gets no entry and cannot join the AI list.
    if (!*row) continue;
    AiConsent consent;
    auto entry = mailbox_entry(db, id, (*row)->groups, consent);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (consent.allows_ai()) ai_mailboxes.push_back(id);
    entries.push_back(std::move(*entry));
  }

  auto spent = count(db, kSpent, {std::string(month)});
  if (!spent) return std::unexpected(std::move(spent.error()));
  std::int64_t waiting = 0;
  json errors = json::array();
  // With no consenting mailbox the IN list would be empty, and leftover jobs are not shown as
  // waiting or failing. Once one mailbox consents, the errors cover the AI jobs of the whole
  // computer, not just those of that mailbox.
  if (!ai_mailboxes.empty()) {
    auto queued = count(db, waiting_statement(ai_mailboxes.size()), ai_mailboxes);
    if (!queued) return std::unexpected(std::move(queued.error()));
    waiting = *queued;
    auto failed = ai_errors(db);
    if (!failed) return std::unexpected(std::move(failed.error()));
    errors = std::move(*failed);
  }
  // Stands outside the condition, like the spending, so finished work stays visible after the last
  // consent is gone.
  auto done = count(db, kDone, {});
  if (!done) return std::unexpected(std::move(done.error()));

  return json{{"ai_done", *done},
              {"ai_errors", std::move(errors)},
              {"ai_spent_micro_dollars", *spent},
              {"ai_waiting", waiting},
              {"mailboxes", std::move(entries)}};
}

}  // namespace tallyhand::desk
