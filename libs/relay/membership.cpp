/*
 * Changes who belongs to a workspace's signed chain and hands the epoch keys to the members who
 * stay or arrive. A change starts from the chain fetched and verified through chain_if_any, signs
 * a link at the next position over the current head, and pushes it through push_and_keep. A
 * revocation is followed by a rotation to a new key, and finish_pending_rotation supplies one that
 * is still owed. Joining runs between two computers: take_join_request and confirm_join on the
 * member's, accept_welcome on the new one, both checking messages with values derived from the
 * shared invite secret.
 */
#include "relay/membership.hpp"

#include <sodium.h>

#include <algorithm>

#include "crypto/random.hpp"
#include "relay/endpoints.hpp"
#include "store/db.hpp"
#include "store/notes.hpp"
#include "sync/keyring.hpp"
#include "workspace/layout.hpp"
#include "workspace/sibling.hpp"

namespace tallyhand::relay {
namespace {

// Lets functions that return a RelayFailure pass on either kind of error in one call. The error is
// taken by value, so a caller may copy it in or move it in.
template <typename E>
std::unexpected<RelayFailure> fail(E error) {
  return std::unexpected(RelayFailure(std::move(error)));
}

// sodium_memcmp takes the same time wherever the bytes differ, so comparing a MAC does not reveal
// how much of it matched. The fixed-extent spans make 32 bytes a precondition the compiler checks.
bool same32(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) {
  return sodium_memcmp(a.data(), b.data(), 32) == 0;
}

SyncError invite_not_valid() { return SyncError(SyncError::Kind::invite_not_valid); }

// The keyring is ordered by epoch, so its last entry is the newest. An empty one gives 0, which
// makes the first epoch added by extend_and_wrap number 1.
std::uint32_t highest_epoch(const workspace::Keyring& keyring) { return keyring.empty() ? 0 : keyring.rbegin()->first; }

// The keyring with one more epoch and its fresh key; sealed to every active member but `left_out`.
struct Extended {
  // The caller's epochs plus the new one. It goes into the vault only after the rotation link
  // carrying the wraps has been pushed.
  workspace::Keyring keyring;
  // Each wrap holds the whole extended keyring sealed to one member, older epochs included, not
  // just the new key.
  std::vector<sync::Wrap> wraps;
  std::uint32_t epoch = 0;
};

// Makes the next epoch without touching the chain or the vault: a keyring ending at epoch 3 comes
// back with a random key under 4, and the wraps for the rotation link beside it. One failed seal
// fails the whole call, so no rotation is built that misses a member it should reach.
std::expected<Extended, SyncError> extend_and_wrap(const sync::ChainState& state, const workspace::Keyring& keyring,
                                                   const std::optional<Id16>& left_out) {
  Extended extended;
  extended.epoch = highest_epoch(keyring) + 1;
  // The caller keeps its own keyring unchanged, so a push that fails later leaves nothing to undo
  // in it.
  extended.keyring = sync::clone_keyring(keyring);
  auto key = crypto::random_key();
  if (!key) return std::unexpected(SyncError::crypto(key.error()));
  extended.keyring.insert_or_assign(extended.epoch, std::move(*key));
  for (const auto& [id, member] : state.members) {
    // Revoked members stay in the map as inactive, so being listed is not enough to receive the
    // key. `left_out` is needed for a member whose revocation is signed but not yet part of
    // `state`.
    if (!member.active() || (left_out && id == *left_out)) continue;
    auto sealed = sync::seal_keyring(extended.keyring, state.workspace, id, member.wrap);
    if (!sealed) return std::unexpected(sealed.error());
    extended.wraps.push_back(sync::Wrap{id, std::move(*sealed)});
  }
  return extended;
}

// The relay's current heads of the two logs, authored first and derived second. Callers add one to
// each for the cuts of a link, so the order of the pair matters.
std::expected<std::pair<std::uint64_t, std::uint64_t>, SyncError> heads(RelayClient& client) {
  auto authored = fetch_head(client, "authored");
  if (!authored) return std::unexpected(authored.error());
  auto derived = fetch_head(client, "derived");
  if (!derived) return std::unexpected(derived.error());
  return std::pair{*authored, *derived};
}

// push_new_link, then the extended chain's position kept. The link is at the relay by then: a
// failure to keep its position is left to the next reading of the chain, which keeps it.
std::expected<sync::ChainState, SyncError> push_and_keep(const workspace::OpenWorkspace& open,
                                                         const workspace::RootKeyStore& keychain,
                                                         RelayClient& client, const std::vector<sync::Link>& links,
                                                         const sync::Link& further, const sync::ChainAnchor& anchor) {
  auto state = push_new_link(client, links, further, anchor);
  if (state) (void)keep_position(open.folder, keychain, *state);
  return state;
}

// A device that is not a member has no role, which equals neither of the two, so it gets false as
// well.
bool may_rotate(const sync::ChainState& state, const Id16& device) {
  const auto role = sync::member_role(state.members, device);
  return role == sync::Role::owner || role == sync::Role::admin;
}

// Keeps the recovery key in a vault just made.
std::expected<void, workspace::WorkspaceError> add_join_entries(const std::filesystem::path& folder,
                                                                const workspace::RootKeyStore& keychain,
                                                                const sync::Bytes32& recovery) {
  const std::filesystem::path path = workspace::vault_path(folder);
  // Held from the read to the write, so that no other holder of the lock can change the vault
  // between them.
  workspace::VaultLock lock(path);
  auto vault = workspace::read_vault(path, keychain);
  if (!vault) return std::unexpected(workspace::WorkspaceError::vault_failed(std::move(vault.error())));
  if (auto written = workspace::write_vault(
          *vault, {workspace::VaultChange::set(std::string(workspace::kRecoverySignPublicEntry), recovery)});
      !written) {
    return std::unexpected(workspace::WorkspaceError::vault_failed(std::move(written.error())));
  }
  return {};
}

// The database of a joined workspace, with this computer's role noted in it from the start.
std::expected<void, workspace::WorkspaceError> create_database(const std::filesystem::path& folder,
                                                               const workspace::RootKeyStore& keychain, sync::Role role) {
  // The database key comes from the vault in the same folder, so create_vault has to run before
  // this.
  auto vault = workspace::read_vault(workspace::vault_path(folder), keychain);
  if (!vault) return std::unexpected(workspace::WorkspaceError::vault_failed(std::move(vault.error())));
  auto database_key = workspace::read_entry_32(*vault, workspace::kDatabaseKeyEntry);
  if (!database_key) return std::unexpected(std::move(database_key.error()));
  auto database = store::create_workspace_db(workspace::database_path(folder), database_key->bytes());
  // Wiped before the result is looked at, so the key is gone on the failure path too.
  crypto::wipe_key(*database_key);
  if (!database) return std::unexpected(workspace::WorkspaceError::store_failed(std::move(database.error())));
  if (auto noted = store::set_note(*database, "role", sync::role_name(role)); !noted) {
    return std::unexpected(workspace::WorkspaceError::store_failed(std::move(noted.error())));
  }
  return {};
}

}  // namespace

// Keeps "no chain yet" apart from a failure: the first is an empty optional, the second an error.
// The kept position is read before the relay is asked, because it decides what an unknown device
// means and is then passed to the verification of the served links.
std::expected<std::optional<VerifiedChain>, RelayFailure> chain_if_any(const workspace::OpenWorkspace& open,
                                                                       const workspace::RootKeyStore& keychain,
                                                                       RelayClient& client) {
  auto kept = workspace::read_kept_chain(open.folder, keychain);
  if (!kept) return fail(std::move(kept.error()));
  auto links = fetch_chain(client);
  if (!links) {
    // A relay that does not know this device holds no chain of it yet, unless one was kept here.
    const bool unknown = links.error().kind() == SyncError::Kind::refused && links.error().detail() == "unknown_device";
    if (!unknown) return fail(links.error());
    // A kept genesis shows that this computer has already seen a chain for the workspace, so the
    // relay's not knowing the device cannot be a workspace that has yet to sync.
    if (kept->genesis) return fail(SyncError(SyncError::Kind::not_in_chain));
    return std::optional<VerifiedChain>();
  }
  if (links->empty()) return std::optional<VerifiedChain>();
  auto verified = verify_served_chain(open, keychain, std::move(*links), *kept);
  if (!verified) return std::unexpected(std::move(verified.error()));
  return std::optional<VerifiedChain>(std::move(*verified));
}

// chain_if_any with absence turned into an error: a new link is signed over an existing head and
// length, so there must be a chain to extend.
std::expected<VerifiedChain, RelayFailure> chain_for_change(const workspace::OpenWorkspace& open,
                                                            const workspace::RootKeyStore& keychain,
                                                            RelayClient& client) {
  auto chain = chain_if_any(open, keychain, client);
  if (!chain) return std::unexpected(std::move(chain.error()));
  if (!*chain) return fail(SyncError::chain_invalid(kNotSyncedYet));
  return std::move(**chain);
}

// Builds both links of a removal and the keyring that goes with them, but pushes and stores
// nothing; remove_member does that. With a chain of length 5, the revocation is signed as link 6
// and the rotation as link 7.
std::expected<Removal, SyncError> revoke_device(const sync::ChainState& state, const workspace::Keyring& keyring,
                                                const Id16& target, std::uint64_t cut, std::uint64_t derived_cut,
                                                const Id16& signer, const crypto::SigningKey& key) {
  // A target that is unknown or already revoked is refused here, before a key is made or a link
  // signed.
  const auto member = state.members.find(target);
  if (member == state.members.end() || !member->second.active()) {
    return std::unexpected(SyncError::chain_invalid(kNotActiveMember));
  }
  sync::DeviceRevoked revoked;
  revoked.device = target;
  revoked.cut = cut;
  revoked.derived_cut = derived_cut;
  sync::Link revocation = sync::sign_link(state.length + 1, state.head, revoked, signer, key);
  // `state` is from before the revocation and still counts the target as active, so it is left out
  // by name. Otherwise the new key would be sealed to the very device being removed.
  auto extended = extend_and_wrap(state, keyring, target);
  if (!extended) return std::unexpected(extended.error());
  sync::EpochRotated rotated;
  rotated.epoch = extended->epoch;
  rotated.wraps = std::move(extended->wraps);
  // Chained to the hash of the revocation rather than to state.head, so this link fits only
  // directly behind that one.
  sync::Link rotation = sync::sign_link(state.length + 2, sync::link_hash(revocation), std::move(rotated), signer, key);
  return Removal{std::move(revocation), std::move(rotation), std::move(extended->keyring)};
}

// A rotation alone, for a revocation that is already in `state`: its target is inactive there and
// gets no wrap, so nobody needs leaving out. The caller supplies the link's position and the hash
// before it.
std::expected<Rotation, SyncError> rotate_epoch(const sync::ChainState& state, std::uint64_t n,
                                                const sync::Bytes32& prev, const workspace::Keyring& keyring,
                                                const Id16& signer, const crypto::SigningKey& key) {
  auto extended = extend_and_wrap(state, keyring, std::nullopt);
  if (!extended) return std::unexpected(extended.error());
  sync::EpochRotated rotated;
  rotated.epoch = extended->epoch;
  rotated.wraps = std::move(extended->wraps);
  return Rotation{sync::sign_link(n, prev, std::move(rotated), signer, key), std::move(extended->keyring)};
}

// Compares only the last revocation with the last rotation. A revocation at index 3 and a rotation
// at 4 give false; another revocation at 5 gives true again. Two revocations in a row need one
// rotation, since its wraps go to active members only. With no revocation at all the answer is
// false.
bool rotation_pending(const std::vector<sync::Link>& links) {
  std::optional<std::size_t> revoked;
  std::optional<std::size_t> rotated;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (std::holds_alternative<sync::DeviceRevoked>(links[i].change)) revoked = i;
    if (std::holds_alternative<sync::EpochRotated>(links[i].change)) rotated = i;
  }
  return revoked && (!rotated || *rotated < *revoked);
}

// Signs and pushes the rotation a revocation still lacks. An empty optional means that nothing was
// done, because none is owed or this computer may not or cannot supply it, and is not an error.
// Otherwise the result is the chain including the new link, and the vault already holds the new
// keyring.
std::expected<std::optional<VerifiedChain>, RelayFailure> finish_pending_rotation(
    const workspace::OpenWorkspace& open, const workspace::RootKeyStore& keychain, RelayClient& client,
    const VerifiedChain& chain, const workspace::Keyring& keyring) {
  if (!rotation_pending(chain.links) || !may_rotate(chain.state, open.device_id)) return std::optional<VerifiedChain>();
  // A computer that does not hold the current epoch's key cannot hand it on.
  if (highest_epoch(keyring) != chain.state.epoch) return std::optional<VerifiedChain>();
  auto rotation = rotate_epoch(chain.state, chain.state.length + 1, chain.state.head, keyring, open.device_id,
                               open.signing_key);
  if (!rotation) return fail(rotation.error());
  auto state = push_and_keep(open, keychain, client, chain.links, rotation->link, sync::anchor_of(chain.state));
  if (!state) return fail(state.error());
  // Stored after the push, so an epoch whose link failed to go out does not enter the vault as the
  // current one.
  if (auto stored = workspace::store_workspace_key(open.folder, keychain, rotation->keyring); !stored) {
    return std::unexpected(RelayFailure(std::move(stored.error())));
  }
  // The caller's chain is const, so its links are copied and the new one appended. Links and state
  // then match, and the caller can sign the next link without fetching again.
  VerifiedChain extended{chain.links, std::move(*state)};
  extended.links.push_back(std::move(rotation->link));
  return std::optional<VerifiedChain>(std::move(extended));
}

// Removes a member with two pushed links, the revocation and then the rotation, and stores the new
// keyring last. The relay takes them one at a time, so a call can stop between them; the next call
// then finds the rotation pending and completes it first.
std::expected<void, RelayFailure> remove_member(const workspace::OpenWorkspace& open,
                                                const workspace::RootKeyStore& keychain, RelayClient& client,
                                                const Id16& target) {
  auto chain = chain_for_change(open, keychain, client);
  if (!chain) return std::unexpected(std::move(chain.error()));
  auto keyring = workspace::load_keyring(open.folder, keychain);
  if (!keyring) return std::unexpected(RelayFailure(std::move(keyring.error())));

  // An owed rotation has to come first, as the links below are signed over the chain's head and
  // would otherwise be built on a chain still waiting for its new key.
  auto finished = finish_pending_rotation(open, keychain, client, *chain, *keyring);
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (*finished) {
    chain = std::move(**finished);
    // The rotation just stored a newer keyring. With the old one, ending at epoch 3 say, the
    // removal would make epoch 4 a second time instead of 5.
    keyring = workspace::load_keyring(open.folder, keychain);
    if (!keyring) return std::unexpected(RelayFailure(std::move(keyring.error())));
    // The removal an earlier call left half done is complete now.
    const auto member = chain->state.members.find(target);
    if (member != chain->state.members.end() && !member->second.active()) return {};
  }

  auto cuts = heads(client);
  if (!cuts) return fail(cuts.error());
  // The cuts are the first positions after the current heads: with heads 41 and 17 they are 42 and
  // 17 + 1 = 18.
  auto removal = revoke_device(chain->state, *keyring, target, cuts->first + 1, cuts->second + 1, open.device_id,
                               open.signing_key);
  if (!removal) return fail(removal.error());
  // Taken before the revocation and used for the check and both pushes, since each of them is
  // given the links from the start.
  const sync::ChainAnchor anchor = sync::anchor_of(chain->state);
  std::vector<sync::Link> with_revocation = chain->links;
  with_revocation.push_back(removal->revocation);
  // Both links are checked together before the first is pushed, so that a rotation bound to be
  // refused does not leave the revocation standing alone. The fetched chain was verified already,
  // so chain_invalid here comes from the new links and is reported as something this computer is
  // not allowed to do.
  if (auto checked = sync::verify_chain_with(with_revocation, removal->rotation, anchor); !checked) {
    if (checked.error().kind() == SyncError::Kind::chain_invalid) {
      return fail(SyncError::not_allowed(checked.error().detail()));
    }
    return fail(checked.error());
  }
  if (auto pushed = push_and_keep(open, keychain, client, chain->links, removal->revocation, anchor); !pushed) {
    return fail(pushed.error());
  }
  // Here the earlier links must include the revocation, because the rotation is signed over its
  // hash.
  if (auto pushed = push_and_keep(open, keychain, client, with_revocation, removal->rotation, anchor); !pushed) {
    return fail(pushed.error());
  }
  if (auto stored = workspace::store_workspace_key(open.folder, keychain, removal->keyring); !stored) {
    return std::unexpected(RelayFailure(std::move(stored.error())));
  }
  return {};
}

// Changes a role with a single link and no new epoch: the member stays and goes on holding the
// same keys. Returns the state after the link, so the caller sees the new role without another
// fetch.
std::expected<sync::ChainState, RelayFailure> set_member_role(const workspace::OpenWorkspace& open,
                                                              const workspace::RootKeyStore& keychain,
                                                              RelayClient& client, const Id16& target,
                                                              sync::Role role) {
  auto chain = chain_for_change(open, keychain, client);
  if (!chain) return std::unexpected(std::move(chain.error()));
  auto cuts = heads(client);
  if (!cuts) return fail(cuts.error());
  sync::RoleSet set;
  set.device = target;
  set.role = role;
  // One past each head, as for a removal: the change of role is placed after what the logs hold
  // now.
  set.cut = cuts->first + 1;
  set.derived_cut = cuts->second + 1;
  const sync::Link link =
      sync::sign_link(chain->state.length + 1, chain->state.head, set, open.device_id, open.signing_key);
  auto state = push_and_keep(open, keychain, client, chain->links, link, sync::anchor_of(chain->state));
  if (!state) return fail(state.error());
  return std::move(*state);
}

// Looks for a join message left under the id derived from the invite secret. Nothing there, bytes
// that do not decode and a wrong MAC all give an empty optional; only a failed request is an
// error. The caller can therefore keep asking without telling these cases apart.
std::expected<std::optional<sync::JoinMessage>, SyncError> take_join_request(RelayClient& client,
                                                                             const crypto::InviteSecret& secret) {
  const crypto::InviteValue invite = crypto::invite_id(secret.bytes());
  auto taken = join_take(client, invite, "join");
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::optional<sync::JoinMessage>();
  auto message = sync::decode_join_message(**taken);
  if (!message) return std::optional<sync::JoinMessage>();
  const auto input = sync::join_mac_input(*message);
  // The MAC is recomputed from the secret and the message's own contents, so a message altered on
  // the way, or made without the secret, does not match.
  const crypto::InviteValue mac = crypto::invite_subkey(secret.bytes(), "join", input);
  if (!same32(message->invite, invite) || !same32(message->mac, mac)) return std::optional<sync::JoinMessage>();
  return std::optional<sync::JoinMessage>(std::move(*message));
}

// Admits the device in `message` with the role given: signs and pushes a DeviceAdded link, then
// leaves a welcome with the sealed keyring under the invite's id. accept_welcome on the other
// computer picks up from there.
std::expected<void, RelayFailure> confirm_join(const workspace::OpenWorkspace& open,
                                               const workspace::RootKeyStore& keychain, RelayClient& client,
                                               const crypto::InviteSecret& secret, const sync::JoinMessage& message,
                                               sync::Role role) {
  auto chain = chain_for_change(open, keychain, client);
  if (!chain) return std::unexpected(std::move(chain.error()));
  auto keyring = workspace::load_keyring(open.folder, keychain);
  if (!keyring) return std::unexpected(RelayFailure(std::move(keyring.error())));
  const crypto::InviteValue invite = crypto::invite_id(secret.bytes());
  const crypto::InviteValue mac = crypto::invite_subkey(secret.bytes(), "join", sync::join_mac_input(message));
  // Checked again although take_join_request did so: the message and the secret arrive here as
  // separate arguments, and its keys are about to be signed into the chain.
  if (!same32(message.invite, invite) || !same32(message.mac, mac)) return fail(invite_not_valid());

  sync::DeviceAdded added;
  added.device = message.device;
  added.sign = message.sign;
  added.wrap = message.wrap;
  added.role = role;
  const sync::Link link =
      sync::sign_link(chain->state.length + 1, chain->state.head, added, open.device_id, open.signing_key);

  sync::Welcome welcome;
  welcome.workspace = chain->state.workspace;
  welcome.genesis = chain->state.genesis;
  // Sealed before the link is pushed, so that a failure here leaves the chain as it was.
  auto wrapped = sync::seal_keyring(*keyring, chain->state.workspace, message.device, message.wrap);
  // The plain keys are not needed once sealed, so they are dropped before the requests to the
  // relay, on success and failure alike.
  keyring->clear();
  if (!wrapped) return fail(wrapped.error());
  welcome.wrapped_key = std::move(*wrapped);
  welcome.mac = crypto::invite_subkey(secret.bytes(), "welcome", sync::welcome_mac_input(welcome, message.device));

  // The link goes out before the welcome, because accept_welcome refuses a chain in which the
  // joining device is not yet an active member.
  if (auto pushed = push_and_keep(open, keychain, client, chain->links, link, sync::anchor_of(chain->state)); !pushed) {
    return fail(pushed.error());
  }
  auto recovery = workspace::read_recovery_public_key(open.folder, keychain);
  if (!recovery) return std::unexpected(RelayFailure(std::move(recovery.error())));
  welcome.recovery = *recovery;
  if (auto left = join_leave(client, invite, "welcome", sync::encode_welcome(welcome)); !left) {
    return fail(left.error());
  }
  return {};
}

// The new computer's half of joining. It first checks the welcome against the invite secret and
// the relay's chain, then builds a complete workspace in a sibling folder, and only then moves it
// to `folder`. Failures before the move leave nothing at `folder`.
std::expected<workspace::OpenWorkspace, RelayFailure> accept_welcome(const std::filesystem::path& folder,
                                                                     const workspace::RootKeyStore& keychain,
                                                                     RelayClient& client,
                                                                     const crypto::InviteSecret& secret,
                                                                     const JoiningDevice& joining,
                                                                     const sync::Welcome& welcome) {
  using workspace::WorkspaceError;
  // Either file alone counts as a workspace, so a vault without its database is not built over.
  // Looked at first, before any request is made.
  if (workspace::entry_exists(workspace::database_path(folder)) || workspace::entry_exists(workspace::vault_path(folder))) {
    return fail(WorkspaceError::workspace_exists());
  }
  auto links = fetch_chain(client);
  if (!links) return fail(links.error());
  const crypto::EncryptionKeyPair wrap = crypto::encryption_key_from_seed(joining.encryption_seed->bytes());
  const crypto::InviteValue mac =
      crypto::invite_subkey(secret.bytes(), "welcome", sync::welcome_mac_input(welcome, joining.device));
  // Ties the welcome to this invite and this device, since the device id is part of the MAC's
  // input.
  if (!same32(mac, welcome.mac)) return fail(invite_not_valid());
  // This computer has no kept position to anchor the chain to. The genesis and workspace in the
  // welcome take that place in the comparison that follows, so a chain that is valid but belongs
  // to another workspace is refused.
  auto state = sync::verify_chain_unanchored(*links);
  if (!state) return fail(state.error());
  if (state->genesis != welcome.genesis || state->workspace != welcome.workspace) {
    return fail(SyncError::chain_invalid(kOtherInviteWorkspace));
  }
  const auto member = state->members.find(joining.device);
  if (member == state->members.end() || !member->second.active()) {
    return fail(SyncError::chain_invalid(kChainLacksDevice));
  }
  // The wrap does not say here which epoch it was sealed at, so the range from 1 to the chain's
  // current epoch is given.
  auto keyring = sync::open_keyring_newest_first(welcome.wrapped_key, welcome.workspace, joining.device, wrap, 1,
                                                 state->epoch);
  if (!keyring) return fail(invite_not_valid());
  // The recovery key reaches this computer by two ways, the chain and the welcome, and both must
  // agree before it is written to the vault.
  if (!same32(state->recovery, welcome.recovery)) return fail(invite_not_valid());

  // Built beside the folder and moved into place once it opens: a kill never leaves half a
  // workspace there, and the role is in the database before the workspace is anywhere to open.
  auto sibling = workspace::SiblingFolder::make(folder, "joining");
  if (!sibling) return fail(std::move(sibling.error()));
  const std::filesystem::path& building = sibling->path();
  if (auto made = workspace::make_private_dir(building); !made) {
    return fail(WorkspaceError::file_failed(std::move(made.error())));
  }
  // The vault is created with the first epoch's key, and store_workspace_key then adds the whole
  // keyring. Without that first key no vault can be made.
  const crypto::SymmetricKey* first = sync::first_epoch_key(*keyring);
  if (first == nullptr) return fail(WorkspaceError::entry_missing());
  // `joining` is const and stays the caller's, so the vault gets copies of its seeds. The device
  // id goes along, so the workspace opens as the very member the chain lists.
  std::optional<workspace::DeviceSeeds> seeds(
      workspace::DeviceSeeds{crypto::SymmetricKey::copy_of(joining.signing_seed->bytes()),
                             crypto::SymmetricKey::copy_of(joining.encryption_seed->bytes()), joining.device});
  if (auto created = workspace::create_vault(building, keychain, *first, welcome.workspace, seeds); !created) {
    return fail(std::move(created.error()));
  }
  if (auto stored = workspace::store_workspace_key(building, keychain, *keyring); !stored) {
    return fail(std::move(stored.error()));
  }
  if (auto added = add_join_entries(building, keychain, state->recovery); !added) return fail(std::move(added.error()));
  // The first link and the position come from the welcome's chain, checked against it above.
  if (auto kept = keep_position(building, keychain, *state); !kept) return std::unexpected(std::move(kept.error()));
  const sync::Role role = sync::member_role(state->members, joining.device).value_or(sync::Role::read_only);
  if (auto created = create_database(building, keychain, role); !created) return fail(std::move(created.error()));
  // Linked from the start: the sync thread takes the workspace up even if this process ends now.
  if (auto marked = workspace::write_file(building / workspace::kLinkedMarkerName, {}); !marked) {
    return fail(WorkspaceError::file_failed(std::move(marked.error())));
  }
  // A trial opening whose workspace is dropped at once: a vault or database that does not open is
  // found while still in the sibling folder.
  if (auto opened = workspace::load_workspace(building, keychain); !opened) return fail(std::move(opened.error()));
  // Over::no_workspace covers the time since the check at the top, in which a workspace could have
  // appeared at `folder`.
  if (auto placed = sibling->place(folder, workspace::aside_path(folder), workspace::SiblingFolder::Over::no_workspace);
      !placed) {
    return fail(std::move(placed.error()));
  }
  // Opened anew from the final place, since the trial workspace was loaded from the building
  // folder's path.
  auto open = workspace::load_workspace(folder, keychain);
  if (!open) return fail(std::move(open.error()));
  return std::move(*open);
}

}  // namespace tallyhand::relay
