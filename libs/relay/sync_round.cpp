/*
 * Runs one round as a chain of steps in which each feeds the next. The verified chain decides
 * which epoch keys are needed, the keyring is lent to both passes, and the rows they pull decide
 * which files to fetch. Up to the role note a failure returns at once, apart from a failed
 * rotation. From the passes on, failures are gathered in the outcome and the later steps still
 * run.
 */
#include "relay/sync_round.hpp"

#include <algorithm>
#include <chrono>

#include "relay/chain_at_relay.hpp"
#include "relay/membership.hpp"
#include "relay/pinned_upload.hpp"
#include "store/notes.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::relay {

std::expected<SyncOutcome, RelayFailure> sync_workspace(workspace::OpenWorkspace& open,
                                                        const workspace::RootKeyStore& keychain, RelayClient& client,
                                                        std::uint64_t fetch_bytes) {
  auto chain = found_workspace(open, keychain, client);
  if (!chain) return std::unexpected(std::move(chain.error()));
  // Refers into *chain, so a chain assigned after a completed rotation shows through it to the
  // role lookup and both passes.
  const sync::ChainState& state = chain->state;
  if (state.workspace != open.workspace_id) {
    return std::unexpected(RelayFailure(SyncError::chain_invalid(kOtherWorkspaceChain)));
  }

  auto keyring = workspace::load_keyring(open.folder, keychain);
  if (!keyring) return std::unexpected(RelayFailure(std::move(keyring.error())));
  SyncOutcome outcome;
  // The highest epoch held, or 0 for an empty keyring. With keys 1 and 2 held and the chain at
  // epoch 3, the wrap made for this device is opened.
  const std::uint32_t held = keyring->empty() ? 0 : keyring->rbegin()->first;
  if (state.epoch > held) {
    const auto wrap = state.wraps.find(open.device_id);
    if (wrap == state.wraps.end()) return std::unexpected(RelayFailure(SyncError::chain_invalid(kNotGivenNewKey)));
    auto opened = sync::load_keyrings(state.workspace, state.epoch, open.device_id, open.encryption_key, wrap->second);
    if (!opened) return std::unexpected(RelayFailure(opened.error()));
    // Stored before the passes use them, so no batch is handled with new keys the vault failed to
    // keep.
    if (auto stored = workspace::store_workspace_key(open.folder, keychain, *opened); !stored) {
      return std::unexpected(RelayFailure(std::move(stored.error())));
    }
    *keyring = std::move(*opened);
    outcome.new_key = true;
  }
  // A removal whose rotation never reached the relay is completed here, by an owner or admin.
  if (auto rotated = finish_pending_rotation(open, keychain, client, *chain, *keyring); !rotated) {
    // Does not end the round. Set first, it also hides later failures, since remember fills only
    // an empty slot.
    outcome.first_error = std::move(rotated.error());
  } else if (*rotated) {
    *chain = std::move(**rotated);
    auto reloaded = workspace::load_keyring(open.folder, keychain);
    if (!reloaded) return std::unexpected(RelayFailure(std::move(reloaded.error())));
    *keyring = std::move(*reloaded);
    outcome.new_key = true;
  }

  const auto role = sync::member_role(state.members, open.device_id);
  // A device the chain does not list is noted as read_only, and the round goes on.
  outcome.role = role.value_or(sync::Role::read_only);
  if (auto noted = store::set_note(open.database, "role", sync::role_name(outcome.role)); !noted) {
    return std::unexpected(RelayFailure(workspace::WorkspaceError::store_failed(std::move(noted.error()))));
  }

  auto remember = [&outcome](RelayFailure failure) {
    if (!outcome.first_error) outcome.first_error = std::move(failure);
  };
  // Holds the keyring by reference, so it is built after the keyring's last reassignment.
  const DeviceContext device{open.signing_key, *keyring, open.device_id, open.incarnation, open.blobs.dir() / "tmp"};
  for (const std::string_view stream : {std::string_view("authored"), std::string_view("derived")}) {
    auto counts = sync_pass(open.database, client, device, state, stream);
    if (!counts) {
      remember(counts.error());
      // A failed authored pass does not hold back the derived one; its counts stay zero, so
      // oversized_ops leaves its ops out.
      continue;
    }
    (stream == "authored" ? outcome.authored : outcome.derived) = *counts;
  }
  outcome.oversized_ops = outcome.authored.ops_too_large + outcome.derived.ops_too_large;

  // Files the relay lost since it took them are sent again by the upload; a failure here is met
  // again by the upload, which reports it.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  (void)recheck_sent_blobs(open.database, open.blobs, client, static_cast<std::uint64_t>(std::max<std::int64_t>(now.count(), 0)));
  auto uploaded = upload_pinned_blobs(open.database, open.blobs, client);
  if (uploaded) {
    outcome.files_sent = uploaded->blobs_uploaded;
    outcome.quota_full = uploaded->storage_full;
    outcome.upload_completed = true;
  } else if (uploaded.error().kind() == SyncError::Kind::refused) {
    // A refusal counts as a completed upload and is not remembered as an error; files_sent stays
    // 0.
    outcome.upload_completed = true;
  } else {
    remember(uploaded.error());
  }

  // After the pulls, which bring the rows that name the files.
  auto fetched = fetch_missing_blobs(open.database, open.blobs, client, fetch_bytes);
  if (fetched) {
    outcome.fetched = *fetched;
  } else {
    remember(fetched.error());
  }

  auto too_large = count_blobs_too_large(open.database);
  if (too_large) {
    outcome.files_too_large = *too_large;
  } else {
    remember(too_large.error());
  }
  // Returned as a value even when first_error is set, so callers must check both.
  return outcome;
}

}  // namespace tallyhand::relay
