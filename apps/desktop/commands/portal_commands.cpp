/*
 * Puts a sealed summary of an account on the relay, withdraws it again, and turns the questions
 * sent back into local records. Each command asks the gate and reads the clock in the coroutine,
 * then moves what it needs into a closure that runs as a blocking step. The closure takes the core
 * lock first and the relay client second, and stops at the first failure. The account's row in the
 * table "portal" links the commands: publishing stores the id and both keys there, a later publish
 * reads them back, and withdrawing needs the id. In publishing and withdrawing, the relay is
 * changed before the row is committed.
 */
#include "desktop/commands/portal_commands.hpp"

#include <sodium.h>

#include <exception>
#include <optional>
#include <vector>

#include "base/encoding.hpp"
#include "crypto/random.hpp"
#include "crypto/seal.hpp"
#include "desktop/shell/clock.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/gate.hpp"
#include "desktop/shell/runtime.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/commands/sync_commands.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "periods/error.hpp"
#include "pulse/portal_questions.hpp"
#include "pulse/portal_summary.hpp"
#include "pulse/recoupment.hpp"
#include "relay/chain_at_relay.hpp"
#include "relay/endpoints.hpp"
#include "store/commit.hpp"
#include "store/read.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;

// A failure after the relay client was made: its message as a relay refusal, "sync_failed".
std::unexpected<ErrorCode> refused(const std::string& message) {
  // Going through relay_error_code also adds the code to the recent codes. The caller gets only
  // the code, so the message text does not reach the page.
  return std::unexpected(relay_error_code(sync::SyncError::refused(message)));
}

// Names just the account and the table, so no key or row content enters the message. It also
// serves failures that are not about reading, such as a failed seal.
std::unexpected<ErrorCode> unreadable(const std::string& account, std::string_view table) {
  return refused(periods::PeriodsError::unreadable_row(account, table).message());
}

// The pointer leads into `groups`, so it is valid only while that row lives unchanged. A missing
// group, a group that is not an object and a missing name all give null, which lets callers test
// once.
const json* member(const store::Groups& groups, std::string_view group, std::string_view name) {
  const auto found = groups.find(std::string(group));
  if (found == groups.end() || !found->second.is_object()) return nullptr;
  const auto value = found->second.find(name);
  return value == found->second.end() ? nullptr : &*value;
}

// A stored key: hex digits of either case, any even count; nothing for anything else.
std::optional<std::vector<std::uint8_t>> stored_key(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto bytes = base::hex_decode(value->get<std::string>());
  // Only the hex form is judged here, not the length: 62 digits pass as 31 bytes and are turned
  // down later by SecretKey32::from_bytes, while 63 digits already give nothing.
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// What must stay the same for a link to keep working. The id names the document at the relay and
// is bound into the seal, the link key seals the document, and the question key is handed to the
// summary and kept in the row.
struct PortalIdentity {
  std::string id;
  crypto::SymmetricKey link_key;
  crypto::SymmetricKey question_key;
};

// The identity a published row keeps, a fresh one otherwise; nothing when a kept key is not 32
// bytes or no random bytes can be had.
std::optional<PortalIdentity> choose_identity(const std::optional<store::RowView>& row) {
  // Publishing again while the row says published keeps id and keys, so a link already given out
  // opens the new document. A row that is absent, deleted, empty or unpublished leads to a new
  // identity and therefore a new link.
  if (row && !row->deleted && !row->groups.empty()) {
    const json* published = member(row->groups, "status", "published");
    const json* id = member(row->groups, "identity", "id");
    auto link = stored_key(member(row->groups, "keys", "link"));
    auto question = stored_key(member(row->groups, "keys", "question"));
    // Each condition that fails here, a key with malformed hex included, falls through to a fresh
    // identity. Once all hold, a key of the wrong length ends the choice with nothing instead, and
    // the publish fails.
    if (published != nullptr && published->is_boolean() && published->get<bool>() && row->groups.contains("keys") &&
        id != nullptr && id->is_string() && link && question) {
      auto link_key = base::SecretKey32::from_bytes(*link);
      auto question_key = base::SecretKey32::from_bytes(*question);
      // The decoded bytes are wiped once both keys are built from them, so the order matters.
      // sodium_memzero is used because a compiler may drop a plain memset on memory that is not
      // read again.
      sodium_memzero(link->data(), link->size());
      sodium_memzero(question->data(), question->size());
      if (!link_key || !question_key) return std::nullopt;
      return PortalIdentity{id->get<std::string>(), std::move(*link_key), std::move(*question_key)};
    }
  }
  // Id and keys are drawn together, so a new document never shares a key with an earlier one. The
  // id is kept as hex because it goes into the link and the row as text.
  auto id = crypto::random_id();
  if (!id) return std::nullopt;
  auto link_key = crypto::random_key();
  if (!link_key) return std::nullopt;
  auto question_key = crypto::random_key();
  if (!question_key) return std::nullopt;
  return PortalIdentity{base::hex_encode(*id), std::move(*link_key), std::move(*question_key)};
}

}  // namespace

// The key follows '#' because browsers do not send the fragment with a request, so the server of
// the page does not receive it. The origin must have no trailing slash, since "/p/" brings its
// own.
std::string portal_link(std::string_view origin, std::string_view portal_id, std::string_view link_key_hex) {
  std::string link(origin);
  link += "/p/";
  link += portal_id;
  link += '#';
  link += link_key_hex;
  return link;
}

// Blocks on the relay and the database, so it belongs on the blocking pool. The row is committed
// only after a good upload: when the upload fails, the portal row stays as it was and does not
// claim a document the relay never took.
CommandResult publish_to_portal(Shell& shell, const std::string& account, const std::string& today,
                                const std::string& user, std::uint64_t time_ms, bool english) {
  auto guard = lock_core(shell.core());
  if (!guard) return std::unexpected(ErrorCode("no_workspace"));
  auto client = connect_relay(shell, *guard);
  if (!client) return std::unexpected(client.error());

  auto account_row = store::read_row(guard->database, "account", account);
  if (!account_row) return refused(account_row.error().message());
  // The outer result tells whether the read worked, the inner one whether there is a row. An
  // account without a row is an error, but a missing portal row is normal: it is the first
  // publish.
  if (!*account_row) return unreadable(account, "account");
  auto portal_row = store::read_row(guard->database, "portal", account);
  if (!portal_row) return refused(portal_row.error().message());

  auto identity = choose_identity(*portal_row);
  if (!identity) return unreadable(account, "portal");
  auto document = pulse::portal_statement_summary(guard->database, guard->blobs, account, english, today,
                                                  identity->question_key,
                                                  pulse::preview_draft(guard->database, guard->blobs));
  if (!document) return refused(document.error().message());
  std::string text = document->dump();
  // The portal id is authenticated with the ciphertext, so a document stored under another id does
  // not decrypt. The span points into `identity->id`, which must stay unchanged until the seal is
  // made.
  const std::span<const std::uint8_t> associated(reinterpret_cast<const std::uint8_t*>(identity->id.data()),
                                                 identity->id.size());
  auto sealed = crypto::seal_aes_gcm(identity->link_key, associated,
                                     std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Wiped before the result of the seal is looked at, so the plain text is cleared on failure too.
  sodium_memzero(text.data(), text.size());
  if (!sealed) return unreadable(account, "portal");
  auto uploaded = relay::upload_portal_document(*client, identity->id, *sealed);
  // A label used on this computer alone has never met the relay: the relay knows its device
  // once the membership chain is founded, which publishing then does, as inviting would.
  if (!uploaded && uploaded.error().kind() == sync::SyncError::Kind::refused &&
      uploaded.error().detail() == "unknown_device") {
    // Founds the chain only when the anchor could be read and there is none. An unreadable anchor,
    // an existing one or a failed founding leaves the first refusal in `uploaded`, and that is
    // what gets reported.
    auto anchor = relay::read_chain_anchor(guard->folder, shell.keychain_entry());
    if (anchor && !*anchor && relay::found_workspace(*guard, shell.keychain_entry(), *client)) {
      // The same sealed bytes are sent a second and last time. The result replaces the first, so
      // the check below judges this attempt.
      uploaded = relay::upload_portal_document(*client, identity->id, *sealed);
    }
  }
  if (!uploaded) return refused(periods::PeriodsError::relay_refused(uploaded.error().message()).message());

  const std::string link_hex = base::hex_encode(identity->link_key.bytes());
  const std::string link = portal_link(shell.relay_options().portal_origin, identity->id, link_hex);
  // The row is keyed by the account. The link key is stored twice on purpose: "keys" feeds
  // choose_identity at the next publish, while "status" holds the finished link.
  const store::RowChange change = store::RowChange::put(
      "portal", account,
      {{"identity", json{{"id", identity->id}, {"account", account}, {"language", english ? "en" : "fr"}}},
       {"keys", json{{"link", link_hex}, {"question", base::hex_encode(identity->question_key.bytes())}}},
       {"status", json{{"published", true}, {"published_on", today}, {"link", link}}}});
  const store::OpAuthor author{store::OpAuthor::Kind::user, user};
  auto committed = store::commit_changes(guard->database, workspace::device_identity(*guard), store::Stream::authored,
                                         author, "portal.publish", time_ms, std::span(&change, 1));
  if (!committed) return refused(periods::PeriodsError::from_commit(std::move(committed.error())).message());
  return json{{"id", identity->id}, {"link", link}};
}

// Arguments by position: account, language, today, user. A language other than "en" means French.
// The strings are moved into the closure so that it owns them while it runs elsewhere.
boost::asio::awaitable<CommandResult> portal_publish(Shell& shell, Arguments& arguments, const CommandRow& row) {
  if (auto may = check_may_act(shell.core(), std::nullopt); !may) co_return std::unexpected(may.error());
  const std::uint64_t time_ms = unix_millis(shell.now());
  const bool english = arguments.text(1) == "en";
  auto work = [&shell, account = std::move(arguments.text(0)), today = std::move(arguments.text(2)),
               user = std::move(arguments.text(3)), time_ms, english]() -> CommandResult {
    return publish_to_portal(shell, account, today, user, time_ms, english);
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("internal", std::move(work)));
}

// Answers true when the document was withdrawn and false when the row holds no usable id.
// Arguments by position: account, today, user.
boost::asio::awaitable<CommandResult> portal_unpublish(Shell& shell, Arguments& arguments, const CommandRow& row) {
  if (auto may = check_may_act(shell.core(), std::nullopt); !may) co_return std::unexpected(may.error());
  const std::uint64_t time_ms = unix_millis(shell.now());
  auto work = [&shell, account = std::move(arguments.text(0)), today = std::move(arguments.text(1)),
               user = std::move(arguments.text(2)), time_ms]() -> CommandResult {
    auto guard = lock_core(shell.core());
    if (!guard) return std::unexpected(ErrorCode("no_workspace"));
    auto client = connect_relay(shell, *guard);
    if (!client) return std::unexpected(client.error());
    auto portal_row = store::read_row(guard->database, "portal", account);
    if (!portal_row) return refused(portal_row.error().message());
    // Nothing was ever published for this account, so there is nothing to drop, and this is not a
    // failure.
    if (!*portal_row || (*portal_row)->groups.empty()) return false;
    const json* id = member((*portal_row)->groups, "identity", "id");
    if (id == nullptr || !id->is_string()) return false;
    // Dropped at the relay first: if that fails, the row keeps saying published and the command
    // can be repeated.
    if (auto dropped = relay::portal_drop(*client, id->get<std::string>()); !dropped) {
      return refused(periods::PeriodsError::relay_refused(dropped.error().message()).message());
    }
    // With "published" false, choose_identity will not take up the old id and keys again, so the
    // withdrawn link stays dead after a later publish.
    const store::RowChange change = store::RowChange::put(
        "portal", account, {{"status", json{{"published", false}, {"unpublished_on", today}}}});
    const store::OpAuthor author{store::OpAuthor::Kind::user, user};
    auto committed = store::commit_changes(guard->database, workspace::device_identity(*guard),
                                           store::Stream::authored, author, "portal.unpublish", time_ms,
                                           std::span(&change, 1));
    if (!committed) return refused(periods::PeriodsError::from_commit(std::move(committed.error())).message());
    return true;
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("internal", std::move(work)));
}

// Fetches, stores, then acknowledges, in that order: questions whose storing failed are not
// acknowledged to the relay.
boost::asio::awaitable<CommandResult> portal_questions(Shell& shell, Arguments&, const CommandRow& row) {
  if (auto may = check_may_act(shell.core(), std::nullopt); !may) co_return std::unexpected(may.error());
  const std::uint64_t time_ms = unix_millis(shell.now());
  auto work = [&shell, time_ms]() -> CommandResult {
    auto guard = lock_core(shell.core());
    if (!guard) return std::unexpected(ErrorCode("no_workspace"));
    auto client = connect_relay(shell, *guard);
    if (!client) return std::unexpected(client.error());
    auto fetched = relay::fetch_portal_questions(*client);
    if (!fetched) return std::unexpected(relay_error_code(fetched.error()));
    std::vector<pulse::PortalQuestion> questions;
    questions.reserve(fetched->size());
    for (auto& question : *fetched) {
      // Portal and sealed text are moved out, so `fetched` must not be read after this loop.
      questions.push_back(pulse::PortalQuestion{std::move(question.portal), question.id, std::move(question.sealed)});
    }
    auto ingested = pulse::ingest_portal_questions(guard->database, workspace::device_identity(*guard), questions, time_ms);
    if (!ingested) return refused(ingested.error().message());
    // Only the ids the ingestion reports are acknowledged, not simply all that were fetched. If
    // this request fails the command answers an error, although the ingestion has already
    // succeeded.
    if (auto acknowledged = relay::ack_portal_questions(*client, ingested->acknowledged); !acknowledged) {
      return std::unexpected(relay_error_code(acknowledged.error()));
    }
    return ingested->made;
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("internal", std::move(work)));
}

}  // namespace tallyhand
