// Changing the membership at the relay from a computer of the workspace, and joining it from a
// new computer: the chain read for a change, the removal of a device with its key rotation (and
// the completion of a rotation that an earlier removal left undone), the inviting computer's
// taking and confirming of a join request, and the joining computer's acceptance of its welcome.
//
// A removal takes two links: the revocation, then the rotation to a new epoch whose key is
// sealed to every device that stays. When the second push fails the revoked device would keep
// the current key; so whenever the chain's last revocation comes after its last rotation (or no
// rotation follows it), an owner or admin computer rotates at its next chance: its next sync
// round, or a retried removal.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "crypto/invite.hpp"
#include "relay/chain_at_relay.hpp"
#include "relay/client.hpp"
#include "relay/failure.hpp"
#include "sync/join_records.hpp"
#include "workspace/open.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::relay {

inline constexpr std::string_view kNotSyncedYet = "the workspace has not synced yet";
inline constexpr std::string_view kNotActiveMember = "the device to remove is not an active member";
inline constexpr std::string_view kRoleDoesNotInvite = "this computer's role does not invite that";
inline constexpr std::string_view kOtherInviteWorkspace = "this is not the workspace the invite came from";
inline constexpr std::string_view kChainLacksDevice = "the chain does not contain this device";

// The relay's chain verified for a change: ChainInvalid "the workspace has not synced yet" when
// the relay holds no link. Verified against what the vault keeps (verify_served_chain); the
// position verified is kept.
std::expected<VerifiedChain, RelayFailure> chain_for_change(const workspace::OpenWorkspace& open,
                                                            const workspace::RootKeyStore& keychain,
                                                            RelayClient& client);
// The same, with nothing when the relay holds no link.
std::expected<std::optional<VerifiedChain>, RelayFailure> chain_if_any(const workspace::OpenWorkspace& open,
                                                                       const workspace::RootKeyStore& keychain,
                                                                       RelayClient& client);

// The two links and the keyring of a removal. Nothing is checked against the rules, sent or
// stored; the given keyring is left as it is.
struct Removal {
  sync::Link revocation;
  sync::Link rotation;
  workspace::Keyring keyring;
};
std::expected<Removal, SyncError> revoke_device(const sync::ChainState& state, const workspace::Keyring& keyring,
                                                const Id16& target, std::uint64_t cut, std::uint64_t derived_cut,
                                                const Id16& signer, const crypto::SigningKey& key);

// The rotation link to epoch state.epoch + 1 with the keyring extended by a fresh key, sealed to
// every active member in ascending id order. The given keyring is left as it is.
struct Rotation {
  sync::Link link;
  workspace::Keyring keyring;
};
std::expected<Rotation, SyncError> rotate_epoch(const sync::ChainState& state, std::uint64_t n,
                                                const sync::Bytes32& prev, const workspace::Keyring& keyring,
                                                const Id16& signer, const crypto::SigningKey& key);

// Whether the chain's last revocation has no rotation after it.
bool rotation_pending(const std::vector<sync::Link>& links);

// Completes a pending rotation when this computer is an active owner or admin and holds the
// chain's current epoch key: the rotation pushed, then its keyring stored. Nothing to do gives
// nothing; a rotation made gives the extended chain (its links and state). The keyring is that
// of the vault.
std::expected<std::optional<VerifiedChain>, RelayFailure> finish_pending_rotation(
    const workspace::OpenWorkspace& open, const workspace::RootKeyStore& keychain, RelayClient& client,
    const VerifiedChain& chain, const workspace::Keyring& keyring);

// The removal of `target`: the chain, the keyring, the heads of both streams, the two links
// checked together, pushed one after the other, then the new keyring stored. When a removal's
// rotation is still pending it is completed first; the target already revoked then ends there.
std::expected<void, RelayFailure> remove_member(const workspace::OpenWorkspace& open,
                                                const workspace::RootKeyStore& keychain, RelayClient& client,
                                                const Id16& target);

// Sets the role of `target` from the relay's current heads + 1; the extended chain's state.
std::expected<sync::ChainState, RelayFailure> set_member_role(const workspace::OpenWorkspace& open,
                                                              const workspace::RootKeyStore& keychain,
                                                              RelayClient& client, const Id16& target,
                                                              sync::Role role);

// --- The inviting computer ---

// The join message waiting under the invitation, or nothing. A message that does not read, or
// whose invite id or MAC does not match the secret, is dropped as if nothing were waiting (anyone
// who saw the invite id could otherwise take the place of the real computer's message).
std::expected<std::optional<sync::JoinMessage>, SyncError> take_join_request(RelayClient& client,
                                                                             const crypto::InviteSecret& secret);

// Adds the device of the join message with the role and leaves its welcome.
std::expected<void, RelayFailure> confirm_join(const workspace::OpenWorkspace& open,
                                               const workspace::RootKeyStore& keychain, RelayClient& client,
                                               const crypto::InviteSecret& secret, const sync::JoinMessage& message,
                                               sync::Role role);

// --- The joining computer ---

struct JoiningDevice {
  Id16 device{};
  const base::SecretKey32* signing_seed = nullptr;
  const base::SecretKey32* encryption_seed = nullptr;
};

// Checks the welcome against the relay's chain (the welcome names its first link), then builds
// the workspace beside the folder in "workspace-joining-<16 hex>" (workspace/sibling.hpp): the
// vault with every epoch key, the recovery key, the chain's first link and the position verified,
// the database with the device-local note "role" (the chain's role for this device: the
// invitation's), the marker "linked"; once it opens there it takes the folder's place in one
// rename and is opened in place. A kill leaves either nothing in place or the whole joined
// workspace, its role written: never a workspace without its role.
// workspace_exists when the folder already holds a database or a vault.
std::expected<workspace::OpenWorkspace, RelayFailure> accept_welcome(const std::filesystem::path& folder,
                                                                     const workspace::RootKeyStore& keychain,
                                                                     RelayClient& client,
                                                                     const crypto::InviteSecret& secret,
                                                                     const JoiningDevice& joining,
                                                                     const sync::Welcome& welcome);

}  // namespace tallyhand::relay
