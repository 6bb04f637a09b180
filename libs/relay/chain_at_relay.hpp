// The membership chain at the relay: reading it, reading and verifying it, founding it when the
// relay holds none, and appending one link under the rules.
//
// A chain is anchored to what this computer keeps in its vault: the recovery kit's public key
// ("recovery/sign-public", always there) and, once this computer founded or first verified the
// chain, the hash of its first link ("membership/genesis"). A served chain with another first
// link or another recovery key is refused, and once a first link is kept, a relay that serves no
// chain or does not know this device is answered "not in the chain": the computer never founds a
// second chain for a workspace that has one (a relay that lost or replaced the chain cannot make
// it take a forger's key or apply a forger's ops).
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

namespace tallyhand::relay {

// The links in the relay's order; the first that does not read fails the whole list.
std::expected<std::vector<sync::Link>, SyncError> fetch_chain(RelayClient& client);

// The anchor this computer keeps: nothing before the chain was founded or verified here.
std::expected<std::optional<sync::ChainAnchor>, RelayFailure> read_chain_anchor(const std::filesystem::path& folder,
                                                                              const workspace::RootKeyStore& keychain);

// A verified chain: the links as read and the state they give.
struct VerifiedChain {
  std::vector<sync::Link> links;
  sync::ChainState state;
};

// Nothing when the relay holds no link; otherwise the chain verified against the anchor.
std::expected<std::optional<VerifiedChain>, SyncError> fetch_verified_chain(RelayClient& client,
                                                                          const sync::ChainAnchor& anchor);

// The verified chain of the workspace, founding it when the relay holds none and this computer
// keeps no first link: a Genesis of this device pushed at expected length 0, then the chain read
// again ("the chain is still empty after founding it" when it reads empty). A chain first seen
// here must name the vault's recovery key; its first link is then kept. "unknown_device" then
// "head_moved" on the founding push (another computer founded it meanwhile) is NotInChain.
std::expected<VerifiedChain, RelayFailure> found_workspace(const workspace::OpenWorkspace& open,
                                                           const workspace::RootKeyStore& keychain,
                                                           RelayClient& client);

// Checks the further link against the rules over the current links (a broken rule is NotAllowed
// with the rule's text, and nothing is sent), then pushes it at the current length (HeadMoved
// when another computer appended first). The extended chain's state.
std::expected<sync::ChainState, SyncError> push_new_link(RelayClient& client, const std::vector<sync::Link>& links,
                                                         const sync::Link& further, const sync::ChainAnchor& anchor);

}  // namespace tallyhand::relay
