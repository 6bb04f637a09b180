// The membership chain at the relay: reading it, reading and verifying it, founding it when the
// relay holds none, and appending one link under the rules.
//
// A chain is anchored to what this computer keeps in its vault (workspace::KeptChain): the
// recovery kit's public key ("recovery/sign-public", always there), the hash of the chain's first
// link ("membership/genesis"), kept when this computer founded the chain or joined it, and how far
// it has verified the chain ("membership/seen"). A served chain with another first link or another
// recovery key is refused, and so is one that is shorter than the chain already verified here or
// leaves its links (a relay serving an older snapshot would otherwise undo a removal or a change
// of role). Once a first link is kept, a relay that serves no chain or does not know this device
// is answered "not in the chain": the computer never founds a second chain for a workspace that
// has one. A computer that keeps no first link takes none from the relay: it refuses every chain
// but one it founded itself (a relay could otherwise serve a chain founded afresh by a device of
// its own, naming the recovery key, which is public).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "relay/client.hpp"
#include "relay/failure.hpp"
#include "sync/chain.hpp"
#include "sync/link.hpp"
#include "workspace/open.hpp"
#include "workspace/vault.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::relay {

// The links in the relay's order; the first that does not read fails the whole list.
std::expected<std::vector<sync::Link>, SyncError> fetch_chain(RelayClient& client);

inline constexpr std::string_view kNoFirstLink =
    "this computer keeps no first link of the workspace's chain: it takes one only from its own founding or an invitation";

// The anchor this computer keeps: nothing before the chain was founded or joined here.
std::expected<std::optional<sync::ChainAnchor>, RelayFailure> read_chain_anchor(const std::filesystem::path& folder,
                                                                              const workspace::RootKeyStore& keychain);

// A verified chain: the links as read and the state they give.
struct VerifiedChain {
  std::vector<sync::Link> links;
  sync::ChainState state;
};

// Verifies served links (not empty) against what the vault keeps, read into `kept` beforehand:
// anchored when a first link is kept; otherwise taken only when its first link is this computer's
// own (it names this device and its signing key, and only this device can sign it), and refused
// ChainInvalid kNoFirstLink else. A chain that goes further than the position kept has its
// first link and position kept. entry_missing when the vault has no recovery key.
std::expected<VerifiedChain, RelayFailure> verify_served_chain(const workspace::OpenWorkspace& open,
                                                               const workspace::RootKeyStore& keychain,
                                                               std::vector<sync::Link> links,
                                                               const workspace::KeptChain& kept);

// Keeps how far a chain was verified here (workspace::keep_chain_position), for a chain this
// computer just extended.
std::expected<void, RelayFailure> keep_position(const std::filesystem::path& folder,
                                                const workspace::RootKeyStore& keychain,
                                                const sync::ChainState& state);

// Nothing when the relay holds no link; otherwise the chain verified against the anchor.
std::expected<std::optional<VerifiedChain>, SyncError> fetch_verified_chain(RelayClient& client,
                                                                          const sync::ChainAnchor& anchor);

// The verified chain of the workspace (verify_served_chain), founding it when the relay holds none
// and this computer keeps no first link: a Genesis of this device pushed at expected length 0,
// its first link kept, then the chain read again ("the chain is still empty after founding it"
// when it reads empty). "unknown_device" then "head_moved" on the founding push (another
// computer founded it meanwhile) is NotInChain.
std::expected<VerifiedChain, RelayFailure> found_workspace(const workspace::OpenWorkspace& open,
                                                           const workspace::RootKeyStore& keychain,
                                                           RelayClient& client);

// Checks the further link against the rules over the current links (a broken rule is NotAllowed
// with the rule's text, and nothing is sent), then pushes it at the current length (HeadMoved
// when another computer appended first). The extended chain's state.
std::expected<sync::ChainState, SyncError> push_new_link(RelayClient& client, const std::vector<sync::Link>& links,
                                                         const sync::Link& further, const sync::ChainAnchor& anchor);

}  // namespace tallyhand::relay
