/*
 * Takes the links a relay serves and hands them on as a VerifiedChain once sync::verify_chain
 * accepts them against an anchor. The anchor comes from the vault's kept chain, and a longer
 * verified chain moves the kept position forward, which tightens the next check. Founding runs in
 * a fixed order: fetch, push a signed first link, keep its hash, then fetch and verify again.
 * Functions that touch the vault report RelayFailure, which carries vault and relay errors alike;
 * the others report SyncError.
 */
#include "relay/chain_at_relay.hpp"

#include <algorithm>

#include "relay/endpoints.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::relay {
namespace {

constexpr std::string_view kStillEmpty = "the chain is still empty after founding it";

// The kind alone is not enough, since other codes of the relay arrive as refused too; the detail
// holds the code's text.
bool is_unknown_device(const SyncError& error) {
  return error.kind() == SyncError::Kind::refused && error.detail() == "unknown_device";
}

SyncError not_in_chain() { return SyncError(SyncError::Kind::not_in_chain); }

}  // namespace

std::expected<std::vector<sync::Link>, SyncError> fetch_chain(RelayClient& client) {
  auto encoded = fetch_links(client);
  if (!encoded) return std::unexpected(encoded.error());
  return sync::decode_link_list(*encoded);
}

namespace {

// Needs both the first link and the recovery key to be kept, as it reads them unchecked. Length 0
// means no position was verified yet, so "seen" stays empty; a length of 3 gives position 3 with
// its head.
sync::ChainAnchor anchor_of_kept(const workspace::KeptChain& kept) {
  sync::ChainAnchor anchor{*kept.genesis, *kept.recovery, std::nullopt};
  if (kept.length > 0) anchor.seen = sync::ChainPosition{kept.length, kept.head};
  return anchor;
}

// Only this device holds the key its own Genesis is signed with, so a verified first link that
// names it is one this computer made (a founding whose first link was pushed but not kept).
bool founded_here(const workspace::OpenWorkspace& open, const sync::Link& first) {
  // This compares fields and checks no signature, so a true answer counts for nothing until
  // verify_chain has accepted the links.
  const auto* genesis = std::get_if<sync::Genesis>(&first.change);
  return genesis != nullptr && genesis->device == open.device_id && genesis->sign == open.signing_key.public_key();
}

}  // namespace

std::expected<std::optional<sync::ChainAnchor>, RelayFailure> read_chain_anchor(
    const std::filesystem::path& folder, const workspace::RootKeyStore& keychain) {
  auto kept = workspace::read_kept_chain(folder, keychain);
  if (!kept) return std::unexpected(RelayFailure(std::move(kept.error())));
  // Asked before the recovery key, so a vault without a first link gives an empty answer even when
  // that key is absent too.
  if (!kept->genesis) return std::optional<sync::ChainAnchor>();
  if (!kept->recovery) return std::unexpected(RelayFailure(workspace::WorkspaceError::entry_missing()));
  return std::optional<sync::ChainAnchor>(anchor_of_kept(*kept));
}

std::expected<void, RelayFailure> keep_position(const std::filesystem::path& folder,
                                                const workspace::RootKeyStore& keychain,
                                                const sync::ChainState& state) {
  if (auto kept = workspace::keep_chain_position(folder, keychain, state.genesis, state.length, state.head); !kept) {
    return std::unexpected(RelayFailure(std::move(kept.error())));
  }
  return {};
}

std::expected<VerifiedChain, RelayFailure> verify_served_chain(const workspace::OpenWorkspace& open,
                                                               const workspace::RootKeyStore& keychain,
                                                               std::vector<sync::Link> links,
                                                               const workspace::KeptChain& kept) {
  if (!kept.recovery) return std::unexpected(RelayFailure(workspace::WorkspaceError::entry_missing()));
  // Starts out as the refusal, which stands when neither branch below applies.
  std::expected<sync::ChainState, SyncError> state = std::unexpected(SyncError::chain_invalid(kNoFirstLink));
  if (kept.genesis) {
    state = sync::verify_chain(links, anchor_of_kept(kept));
  } else if (!links.empty() && founded_here(open, links.front())) {
    // The anchor takes its hash from the served link itself, so that hash proves nothing here.
    // What ties the chain to this computer is founded_here together with the signature check.
    state = sync::verify_chain(links, sync::ChainAnchor{sync::link_hash(links.front()), *kept.recovery, std::nullopt});
  }
  if (!state) return std::unexpected(RelayFailure(state.error()));
  // With position 3 kept, a chain of 5 is written to the vault and a chain of 3 is not, which
  // spares a write when nothing is new.
  if (!kept.genesis || state->length > kept.length) {
    if (auto noted = keep_position(open.folder, keychain, *state); !noted) return std::unexpected(std::move(noted.error()));
  }
  return VerifiedChain{std::move(links), std::move(*state)};
}

std::expected<std::optional<VerifiedChain>, SyncError> fetch_verified_chain(RelayClient& client,
                                                                          const sync::ChainAnchor& anchor) {
  auto links = fetch_chain(client);
  if (!links) return std::unexpected(links.error());
  if (links->empty()) return std::optional<VerifiedChain>();
  auto state = sync::verify_chain(*links, anchor);
  if (!state) return std::unexpected(state.error());
  return std::optional<VerifiedChain>(VerifiedChain{std::move(*links), std::move(*state)});
}

std::expected<VerifiedChain, RelayFailure> found_workspace(const workspace::OpenWorkspace& open,
                                                           const workspace::RootKeyStore& keychain,
                                                           RelayClient& client) {
  // Read once before the relay is asked, so each decision below rests on the same view of the
  // vault.
  auto kept = workspace::read_kept_chain(open.folder, keychain);
  if (!kept) return std::unexpected(RelayFailure(std::move(kept.error())));
  if (!kept->recovery) return std::unexpected(RelayFailure(workspace::WorkspaceError::entry_missing()));

  bool unknown_device = false;
  auto links = fetch_chain(client);
  if (!links) {
    if (!is_unknown_device(links.error())) return std::unexpected(RelayFailure(links.error()));
    // Once this computer keeps a first link the chain exists; a relay that does not know this
    // device never makes it found another.
    if (kept->genesis) return std::unexpected(RelayFailure(not_in_chain()));
    unknown_device = true;
    // Turns the refusal into an empty list, so a device the relay does not know yet can go on to
    // found the chain.
    links.emplace();
  }
  if (!links->empty()) return verify_served_chain(open, keychain, std::move(*links), *kept);
  if (kept->genesis) return std::unexpected(RelayFailure(not_in_chain()));

  sync::Genesis genesis;
  genesis.workspace = open.workspace_id;
  genesis.device = open.device_id;
  genesis.sign = open.signing_key.public_key();
  std::copy(open.encryption_key.public_key().begin(), open.encryption_key.public_key().end(), genesis.wrap.begin());
  genesis.recovery = *kept->recovery;
  const sync::Link first = sync::sign_link(1, sync::Bytes32{}, genesis, open.device_id, open.signing_key);
  // Expected length 0 lets the relay take this link just when it holds none. For a device it did
  // not know, head_moved means another computer founded the chain; a known device gets head_moved
  // itself.
  if (auto pushed = push_links(client, 0, sync::encode_link(first)); !pushed) {
    if (unknown_device && pushed.error().kind() == SyncError::Kind::head_moved) {
      return std::unexpected(RelayFailure(not_in_chain()));
    }
    return std::unexpected(RelayFailure(pushed.error()));
  }
  const sync::Bytes32 hash = sync::link_hash(first);
  // Kept before the chain is read again, so a failed read does not lose the founding. If keeping
  // fails, the next run finds its own first link at the relay and founded_here accepts it.
  if (auto stored = workspace::keep_chain_position(open.folder, keychain, hash, 1, hash); !stored) {
    return std::unexpected(RelayFailure(std::move(stored.error())));
  }
  auto verified = fetch_verified_chain(client, sync::ChainAnchor{hash, *kept->recovery, sync::ChainPosition{1, hash}});
  if (!verified) return std::unexpected(RelayFailure(verified.error()));
  if (!*verified) return std::unexpected(RelayFailure(SyncError::chain_invalid(kStillEmpty)));
  // Position 1 is kept already; a longer chain means another link was added between the push and
  // this read.
  if ((*verified)->state.length > 1) {
    if (auto noted = keep_position(open.folder, keychain, (*verified)->state); !noted) {
      return std::unexpected(std::move(noted.error()));
    }
  }
  return std::move(**verified);
}

std::expected<sync::ChainState, SyncError> push_new_link(RelayClient& client, const std::vector<sync::Link>& links,
                                                         const sync::Link& further, const sync::ChainAnchor& anchor) {
  // The extended chain is checked as a whole before anything is sent.
  auto state = sync::verify_chain_with(links, further, anchor);
  if (!state) {
    if (state.error().kind() == SyncError::Kind::chain_invalid) {
      return std::unexpected(SyncError::not_allowed(state.error().detail()));
    }
    return std::unexpected(state.error());
  }
  // With 4 links read, the push expects length 4 and the new link becomes the fifth. The new
  // position is not kept here: that is left to the caller, through keep_position.
  if (auto pushed = push_links(client, links.size(), sync::encode_link(further)); !pushed) {
    return std::unexpected(pushed.error());
  }
  return std::move(*state);
}

}  // namespace tallyhand::relay
