/*
 * Carries out the page's device calls by packing each call's work into a lambda that owns its
 * arguments and running it on the blocking pool, where an escaping exception becomes a fixed code.
 * The calls of one pairing share state through the slots of shell.linking(). On the inviting side,
 * invite_device fills the secret and details, invite_waiting adds the join request, and
 * invite_confirm empties all three. On the joining side, join_start fills pending_join, which
 * join_finish reads on each poll and clears once the workspace is installed. sync_health stands
 * apart and runs directly in its coroutine.
 */
#include "desktop/commands/device_commands.hpp"

#include <sodium.h>

#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/invite.hpp"
#include "crypto/random.hpp"
#include "desktop/shell/clock.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/gate.hpp"
#include "desktop/shell/runtime.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/commands/sync_commands.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "relay/endpoints.hpp"
#include "relay/membership.hpp"
#include "relay/pinned_upload.hpp"
#include "relay/sync_round.hpp"
#include "store/commit.hpp"
#include "store/notes.hpp"
#include "store/read.hpp"
#include "workspace/layout.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;
using sync::SyncError;

// SyncError converts to RelayFailure, so refusals decided here and failures from the relay take
// the same path and are recorded alike.
std::unexpected<ErrorCode> code_of(const relay::RelayFailure& failure) {
  return std::unexpected(relay_error_code(failure));
}

// Matches exactly against the spellings of sync::role_name, the ones list_devices sends out, so a
// role the page was given can be sent back unchanged. Any other text, including one that differs
// only in case, gives nullopt, which the callers answer as "bad_input".
std::optional<sync::Role> role_argument(std::string_view text) {
  for (const sync::Role role : {sync::Role::owner, sync::Role::admin, sync::Role::staff, sync::Role::read_only}) {
    if (sync::role_name(role) == text) return role;
  }
  return std::nullopt;
}

// The role a computer of `role` may give to an invited one.
bool may_invite(sync::Role role, sync::Role invited) {
  // An owner may give any role, owner included. An admin who asks to invite another admin gets
  // false from the next test, and staff and read_only invite nobody.
  if (role == sync::Role::owner) return true;
  if (role == sync::Role::admin) return invited == sync::Role::staff || invited == sync::Role::read_only;
  return false;
}

// The relay work of the computers page's commands runs outside the workspace lock, so that a
// relay that is slow or does not answer holds no other page: on a handle of its own on the
// workspace folder, as a sync round does, the workspace lock taken only to see that a workspace
// is open (and, by the commands, for the local writes after the relay's answer). The client's
// requests have the silence limit `silence` when it is not zero.
struct RelayWork {
  // A handle separate from the one the workspace lock guards, which is why its database can be
  // read without taking that lock.
  workspace::OpenWorkspace open;
  relay::RelayClient client;
};

std::expected<RelayWork, ErrorCode> relay_work(Shell& shell, std::chrono::milliseconds silence = {}) {
  {
    auto guard = lock_core(shell.core());
    if (!guard) return std::unexpected(ErrorCode("no_workspace"));
  }
  // A folder that cannot be loaded is answered with the same code as no open workspace, so the
  // page sees one case for both.
  auto open = workspace::load_workspace(shell.core().workspace_folder(), shell.keychain_entry());
  if (!open) return std::unexpected(ErrorCode("no_workspace"));
  auto client = connect_relay(shell, *open, silence);
  if (!client) return std::unexpected(client.error());
  return RelayWork{std::move(*open), std::move(*client)};
}

// The source must hold 16 bytes, because the span has a fixed extent and nothing is checked here.
// The slots it is used on are filled from an invitation's secret in invite_device and join_start.
crypto::InviteSecret secret_of(const base::Secret& bytes) {
  return crypto::InviteSecret::copy_of(std::span<const std::uint8_t, 16>(bytes.bytes().data(), 16));
}

// The name the workspace keeps for a device, or null.
json member_name(store::WorkspaceDb& database, const std::string& id) {
  auto row = store::read_row(database, "member", id);
  // A failed read, an absent row and a deleted one all become null, as do the shape mismatches
  // below, so one device without a usable name does not fail the whole list.
  if (!row || !*row || (*row)->deleted) return nullptr;
  const auto identity = (*row)->groups.find("identity");
  if (identity == (*row)->groups.end() || !identity->second.is_object()) return nullptr;
  const auto name = identity->second.find("name");
  if (name == identity->second.end() || !name->is_string()) return nullptr;
  return *name;
}

}  // namespace

// Answers the words of a new invitation as a JSON array. The role text is checked before any
// blocking work; whether this computer may give that role is decided only after the chain has been
// obtained from the relay.
boost::asio::awaitable<CommandResult> invite_device(Shell& shell, Arguments& arguments, const CommandRow& row) {
  const auto role = role_argument(arguments.text(0));
  if (!role) co_return std::unexpected(ErrorCode("bad_input"));
  std::string name = std::move(arguments.text(1));
  auto work = [&shell, role = *role, name = std::move(name)]() -> CommandResult {
    auto session = relay_work(shell);
    if (!session) return std::unexpected(session.error());
    auto chain = relay::found_workspace(session->open, shell.keychain_entry(), session->client);
    if (!chain) return code_of(chain.error());
    // The right to invite is judged by the chain just obtained, not by the local note "role" that
    // set_role writes.
    const auto mine = sync::member_role(chain->state.members, session->open.device_id);
    const auto member = chain->state.members.find(session->open.device_id);
    // A device whose member entry lists no roles is refused, whatever member_role answers for it.
    const bool has_role_entry = member != chain->state.members.end() && !member->second.roles.empty();
    if (!mine || !has_role_entry || !may_invite(*mine, role)) {
      return code_of(SyncError::not_allowed(relay::kRoleDoesNotInvite));
    }
    auto secret = crypto::InviteSecret::random();
    if (!secret) return std::unexpected(ErrorCode("storage"));
    json words = json::array();
    for (const std::string_view word : crypto::short_code_words(secret->bytes())) words.push_back(std::string(word));
    *shell.linking().pending_invite.lock() = base::Secret::copy_of(secret->bytes());
    *shell.linking().invite_details.lock() = devices::InviteDetails{static_cast<std::uint8_t>(role), name};
    // The words are returned only after both slots are filled, so a poll that follows this answer
    // finds the secret. Calling again replaces the secret and the details of the previous
    // invitation.
    return words;
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("internal", std::move(work)));
}

// Meant to be called repeatedly: it answers null while there is no invitation or nobody has used
// it, then the joining device's id in hex.
boost::asio::awaitable<CommandResult> invite_waiting(Shell& shell, Arguments&, const CommandRow& row) {
  auto work = [&shell]() -> CommandResult {
    // Only the client is made under the workspace lock; the page's poll is a read, given the
    // page's silence limit: a relay that does not answer holds the slots no longer than that.
    std::optional<relay::RelayClient> client;
    {
      auto guard = lock_core(shell.core());
      if (!guard) return std::unexpected(ErrorCode("no_workspace"));
      auto made = connect_relay(shell, *guard, kPageRelaySilence);
      if (!made) return std::unexpected(made.error());
      client.emplace(std::move(*made));
    }
    // This lock is kept through the relay request, so invite_confirm cannot take the secret while
    // a request is being fetched with it; its first swap waits until this poll ends.
    auto pending = shell.linking().pending_invite.lock();
    if (!pending->has_value()) return nullptr;
    auto taken = shell.linking().join_request.lock();
    // The relay is asked only while the slot is empty. Once a request is stored, later polls
    // answer from it, and invite_confirm admits exactly the device whose id was shown.
    if (!taken->has_value()) {
      auto request = relay::take_join_request(*client, secret_of(**pending));
      if (!request) return code_of(request.error());
      // Nobody has answered yet: the slot stays empty, so the next poll asks the relay again.
      if (!*request) return nullptr;
      *taken = std::move(**request);
    }
    return relay::hex_id((*taken)->device);
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("internal", std::move(work)));
}

// Lets the waiting computer in. It needs a secret from invite_device and a request stored by
// invite_waiting; without either it answers that the invitation is not valid.
boost::asio::awaitable<CommandResult> invite_confirm(Shell& shell, Arguments& arguments, const CommandRow& row) {
  std::string user = std::move(arguments.text(0));
  auto work = [&shell, user = std::move(user)]() -> CommandResult {
    // Done before any slot is emptied, so a relay client that cannot be made leaves the invitation
    // intact for another try.
    auto session = relay_work(shell);
    if (!session) return std::unexpected(session.error());
    std::optional<base::Secret> secret;
    // Swapping with an empty optional takes the secret and clears the slot in one step under its
    // lock, so of two confirms only one gets it. A failure after this point needs a new
    // invitation.
    std::swap(secret, *shell.linking().pending_invite.lock());
    if (!secret) return code_of(SyncError(SyncError::Kind::invite_not_valid));
    const crypto::InviteSecret invite = secret_of(*secret);
    // The copy in invite is enough for confirm_join, so this one is released before the relay work
    // instead of living to the end of it.
    secret.reset();
    std::optional<devices::JoinRequest> request;
    std::swap(request, *shell.linking().join_request.lock());
    if (!request) return code_of(SyncError(SyncError::Kind::invite_not_valid));
    std::optional<devices::InviteDetails> details;
    std::swap(details, *shell.linking().invite_details.lock());
    // The role comes back from the byte invite_device stored. Without details the new computer
    // becomes staff and its name stays empty, which skips the local write below.
    const auto role = details ? static_cast<sync::Role>(details->role) : sync::Role::staff;
    const std::string name = details && details->name ? *details->name : std::string();

    // What this computer wrote so far goes to the relay first: the new computer's first round,
    // right after it is let in, then brings the label's whole history. A failure here is left
    // to the next round. Like every round on the folder, under its round lock.
    {
      const SyncRoundLock round(session->open.folder);
      // The code is discarded on failure; relay_error_code is called for the record it makes.
      if (auto sent = relay::sync_workspace(session->open, shell.keychain_entry(), session->client); !sent) {
        (void)relay_error_code(sent.error());
      }
    }
    if (auto confirmed =
            relay::confirm_join(session->open, shell.keychain_entry(), session->client, invite, *request, role);
        !confirmed) {
      return code_of(confirmed.error());
    }
    // Reached only after confirm_join succeeded, so a computer that was not let in leaves no name
    // behind. The lock is taken only now, with the relay work done.
    if (!name.empty()) {
      auto guard = lock_core(shell.core());
      if (!guard) return std::unexpected(ErrorCode("no_workspace"));
      // The row id, group and key must match what member_name looks up, or list_devices would show
      // null for this computer.
      const store::RowChange change =
          store::RowChange::put("member", relay::hex_id(request->device), {{"identity", json{{"name", name}}}});
      const store::OpAuthor author{store::OpAuthor::Kind::user, user};
      auto committed = store::commit_changes(guard->database, workspace::device_identity(*guard),
                                             store::Stream::authored, author, "member.name",
                                             unix_millis(shell.now()), std::span(&change, 1));
      if (!committed) return std::unexpected(ErrorCode("storage"));
    }
    mark_linked(shell);
    return nullptr;
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("sync_failed", std::move(work)));
}

// Makes a new device identity, leaves a join message at the relay under the invitation's id, and
// keeps the secret and both seeds for join_finish. Answers the new device's id in hex.
boost::asio::awaitable<CommandResult> join_start(Shell& shell, Arguments& arguments, const CommandRow& row) {
  std::string words = std::move(arguments.text(0));
  auto work = [&shell, words = std::move(words)]() mutable -> CommandResult {
    auto secret = crypto::parse_invite_code(words);
    // The lambda is mutable for this wipe of its own copy of the words. It comes before the
    // validity test, so mistyped words are cleared too; sodium_memzero is used because a plain
    // memset may be optimized away.
    if (!words.empty()) sodium_memzero(words.data(), words.size());
    if (!secret) return code_of(SyncError(SyncError::Kind::invite_not_valid));
    auto device = crypto::random_id();
    if (!device) return std::unexpected(ErrorCode("storage"));
    auto signing_seed = crypto::random_key();
    if (!signing_seed) return std::unexpected(ErrorCode("storage"));
    auto encryption_seed = crypto::random_key();
    if (!encryption_seed) return std::unexpected(ErrorCode("storage"));
    const crypto::SigningKey key = crypto::signing_key_from_seed(signing_seed->bytes());
    // The workspace's id becomes known only with the welcome, so a default id stands in its place
    // here and for the first client of join_finish.
    auto client = relay::new_relay_client(shell.relay_options(), relay::Id16{}, *device, key);
    if (!client) return code_of(client.error());

    sync::JoinMessage message;
    message.invite = crypto::invite_id(secret->bytes());
    message.device = *device;
    message.sign = key.public_key();
    {
      // Only the public half goes into the message. The key pair ends with this block, and the
      // seed is kept so that join_finish can hand it on.
      const crypto::EncryptionKeyPair wrap = crypto::encryption_key_from_seed(encryption_seed->bytes());
      std::copy(wrap.public_key().begin(), wrap.public_key().end(), message.wrap.begin());
    }
    // Computed last because join_mac_input reads the message: a field changed after this line
    // would no longer agree with the mac.
    message.mac = crypto::invite_subkey(secret->bytes(), "join", sync::join_mac_input(message));
    if (auto left = relay::join_leave(*client, message.invite, "join", sync::encode_join_message(message)); !left) {
      return code_of(left.error());
    }
    // Stored only once the relay has taken the message, so a failure above leaves the slot as it
    // was. The two seeds have the same type, so exchanging them here would still compile.
    devices::PendingJoin pending{base::Secret::copy_of(secret->bytes()), std::move(*signing_seed),
                                 std::move(*encryption_seed), *device};
    *shell.linking().pending_join.lock() = std::move(pending);
    return relay::hex_id(*device);
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("sync_failed", std::move(work)));
}

// Answers false while no welcome has arrived and true once the workspace is installed, so the page
// calls it until it stops getting false.
boost::asio::awaitable<CommandResult> join_finish(Shell& shell, Arguments&, const CommandRow& row) {
  auto work = [&shell]() -> CommandResult {
    // pending below refers into this slot, so the lock must outlive it. A second call waits here,
    // and after a successful first one finds the slot empty.
    auto slot = shell.linking().pending_join.lock();
    if (!slot->has_value()) return code_of(SyncError(SyncError::Kind::invite_not_valid));
    devices::PendingJoin& pending = **slot;
    const crypto::InviteSecret secret = secret_of(pending.invite_secret);
    // Derived again from the stored seed, which gives the same key whose public half join_start
    // announced.
    const crypto::SigningKey key = crypto::signing_key_from_seed(pending.signing_seed.bytes());
    auto unbound = relay::new_relay_client(shell.relay_options(), relay::Id16{}, pending.device_id, key);
    if (!unbound) return code_of(unbound.error());
    auto taken = relay::join_take(*unbound, crypto::invite_id(secret.bytes()), "welcome");
    if (!taken) return code_of(taken.error());
    if (!*taken) return false;
    auto welcome = sync::decode_welcome(**taken);
    if (!welcome) return code_of(welcome.error());
    // The welcome names the workspace, so a second client is made for it; the steps below use this
    // one.
    auto client = relay::new_relay_client(shell.relay_options(), welcome->workspace, pending.device_id, key);
    if (!client) return code_of(client.error());

    const std::filesystem::path& folder = shell.core().workspace_folder();
    std::optional<workspace::OpenWorkspace> joined;
    // A folder this very join already put in place (an earlier call ended before installing it)
    // is taken up again rather than refused as an existing workspace.
    if (workspace::entry_exists(workspace::vault_path(folder))) {
      auto earlier = workspace::load_workspace(folder, shell.keychain_entry());
      // Both ids must match. join_start draws a random device id each time, so a folder left by a
      // different join fails this test and goes on to accept_welcome.
      if (earlier && earlier->device_id == pending.device_id && earlier->workspace_id == welcome->workspace) {
        joined = std::move(*earlier);
      }
    }
    if (!joined) {
      // Holds pointers to the seeds inside the slot, which stay valid because the slot is still
      // locked and not yet reset.
      const relay::JoiningDevice device{pending.device_id, &pending.signing_seed, &pending.encryption_seed};
      auto accepted = relay::accept_welcome(folder, shell.keychain_entry(), *client, secret, device, *welcome);
      if (!accepted) return code_of(accepted.error());
      joined = std::move(*accepted);
    }
    // The first round brings the workspace's history; when it fails the workspace is installed
    // and linked all the same, and the background round takes it up.
    {
      const SyncRoundLock round(folder);
      // A round can fail outright or complete while carrying a first_error; both are only
      // recorded, and neither stops the installation.
      if (auto first = relay::sync_workspace(*joined, shell.keychain_entry(), *client); !first) {
        (void)relay_error_code(first.error());
      } else if (first->first_error) {
        (void)relay_error_code(*first->first_error);
      }
    }
    {
      // The guard is not tested as elsewhere, since having no open workspace is the expected case
      // here; install is called on the guard itself.
      auto guard = lock_core(shell.core());
      guard.install(std::move(*joined));
    }
    // Cleared only after the installation, so the returns above leave the pending join for another
    // call. pending must not be used past this line.
    slot->reset();
    mark_linked(shell);
    return true;
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("sync_failed", std::move(work)));
}

boost::asio::awaitable<CommandResult> list_devices(Shell& shell, Arguments&, const CommandRow& row) {
  auto work = [&shell]() -> CommandResult {
    // A page's read: a relay that moves nothing for the page's silence limit is "relay_unreachable";
    // a slow one is waited for.
    auto session = relay_work(shell, kPageRelaySilence);
    if (!session) return std::unexpected(session.error());
    auto chain = relay::chain_if_any(session->open, shell.keychain_entry(), session->client);
    if (!chain) return code_of(chain.error());
    json entries = json::array();
    // A workspace without a chain has no devices to list, which is an empty array and not an
    // error.
    if (!*chain) return entries;
    for (const auto& [id, member] : (*chain)->state.members) {
      const std::string hex = relay::hex_id(id);
      nlohmann::ordered_json entry;
      entry["id"] = hex;
      entry["this"] = id == session->open.device_id;
      // Removed members stay in the chain's map, so they are listed too, with this flag to tell
      // them apart.
      entry["removed"] = !member.active();
      entry["role"] = sync::role_name(member.current_role());
      entry["name"] = member_name(session->open.database, hex);
      entries.push_back(json::parse(entry.dump()));
    }
    return entries;
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("internal", std::move(work)));
}

boost::asio::awaitable<CommandResult> my_role(Shell& shell, Arguments&, const CommandRow& row) {
  auto work = [&shell]() -> CommandResult {
    // An error code from this_device_role is passed on unchanged; "storage" from here stands for
    // an exception.
    auto role = this_device_role(shell.core());
    if (!role) return std::unexpected(role.error());
    return std::string(role_name(*role));
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("storage", std::move(work)));
}

// Both texts are checked before any relay work, so a bad device or role costs no connection.
boost::asio::awaitable<CommandResult> set_role(Shell& shell, Arguments& arguments, const CommandRow& row) {
  const auto device = parse_device_argument(arguments.text(0));
  if (!device) co_return std::unexpected(device.error());
  const auto role = role_argument(arguments.text(1));
  if (!role) co_return std::unexpected(ErrorCode("bad_input"));
  auto work = [&shell, device = *device, role = *role]() -> CommandResult {
    auto session = relay_work(shell);
    if (!session) return std::unexpected(session.error());
    auto state = relay::set_member_role(session->open, shell.keychain_entry(), session->client, device, role);
    if (!state) return code_of(state.error());
    auto guard = lock_core(shell.core());
    if (!guard) return std::unexpected(ErrorCode("no_workspace"));
    // Worked out afresh from the returned chain state whichever device was changed: if this
    // computer's own role was set, the note follows it, and otherwise the current role is written
    // again. A device with no role in the chain falls back to read_only.
    const sync::Role mine = sync::member_role(state->members, guard->device_id).value_or(sync::Role::read_only);
    if (!store::set_note(guard->database, "role", sync::role_name(mine))) return std::unexpected(ErrorCode("storage"));
    return nullptr;
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("sync_failed", std::move(work)));
}

boost::asio::awaitable<CommandResult> remove_device(Shell& shell, Arguments& arguments, const CommandRow& row) {
  const auto device = parse_device_argument(arguments.text(0));
  if (!device) co_return std::unexpected(device.error());
  auto work = [&shell, device = *device]() -> CommandResult {
    auto session = relay_work(shell);
    if (!session) return std::unexpected(session.error());
    // Nothing is written locally afterwards: list_devices reads the removal from the chain.
    if (auto removed = relay::remove_member(session->open, shell.keychain_entry(), session->client, device); !removed) {
      return code_of(removed.error());
    }
    return nullptr;
  };
  co_return co_await blocking_step(shell.runtime(), row, guarded("sync_failed", std::move(work)));
}

boost::asio::awaitable<CommandResult> sync_health(Shell& shell, Arguments&, const CommandRow&) {
  // Without blocking_step and guarded, this block has to turn exceptions into "internal" itself.
  // Nothing is awaited while the guard is held, so the coroutine never suspends with the workspace
  // locked.
  try {
    auto guard = lock_core(shell.core());
    if (!guard) co_return std::unexpected(ErrorCode("no_workspace"));
    auto too_large = relay::count_blobs_too_large(guard->database);
    if (!too_large) co_return std::unexpected(ErrorCode("storage"));
    nlohmann::ordered_json answer;
    answer["workspace_id"] = relay::hex_id(guard->workspace_id);
    answer["files_too_large"] = *too_large;
    answer["quota_full"] = relay_quota_full();
    co_return json::parse(answer.dump());
  } catch (...) {
    pass_unrecoverable(std::current_exception());
    co_return std::unexpected(ErrorCode("internal"));
  }
}

}  // namespace tallyhand
