#include "relay/chain_at_relay.hpp"

#include <algorithm>

#include "relay/endpoints.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::relay {
namespace {

constexpr std::string_view kStillEmpty = "the chain is still empty after founding it";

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

std::expected<std::optional<sync::ChainAnchor>, RelayFailure> read_chain_anchor(
    const std::filesystem::path& folder, const workspace::RootKeyStore& keychain) {
  auto genesis = workspace::read_chain_genesis(folder, keychain);
  if (!genesis) return std::unexpected(RelayFailure(std::move(genesis.error())));
  if (!*genesis) return std::optional<sync::ChainAnchor>();
  auto recovery = workspace::read_recovery_public_key(folder, keychain);
  if (!recovery) return std::unexpected(RelayFailure(std::move(recovery.error())));
  return std::optional<sync::ChainAnchor>(sync::ChainAnchor{**genesis, *recovery});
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
  auto kept = workspace::read_chain_genesis(open.folder, keychain);
  if (!kept) return std::unexpected(RelayFailure(std::move(kept.error())));
  auto recovery = workspace::read_recovery_public_key(open.folder, keychain);
  if (!recovery) return std::unexpected(RelayFailure(std::move(recovery.error())));

  bool unknown_device = false;
  auto links = fetch_chain(client);
  if (!links) {
    if (!is_unknown_device(links.error())) return std::unexpected(RelayFailure(links.error()));
    // Once this computer keeps a first link the chain exists; a relay that does not know this
    // device never makes it found another.
    if (*kept) return std::unexpected(RelayFailure(not_in_chain()));
    unknown_device = true;
    links.emplace();
  }

  if (!links->empty()) {
    if (*kept) {
      auto state = sync::verify_chain(*links, sync::ChainAnchor{**kept, *recovery});
      if (!state) return std::unexpected(RelayFailure(state.error()));
      return VerifiedChain{std::move(*links), std::move(*state)};
    }
    // First sight of the chain on this computer: it must be the workspace's own (its recovery
    // key), and its first link is kept from now on.
    auto state = sync::verify_chain_unanchored(*links);
    if (!state) return std::unexpected(RelayFailure(state.error()));
    if (state->recovery != *recovery) {
      return std::unexpected(RelayFailure(SyncError::chain_invalid(sync::rule::kOtherRecovery)));
    }
    if (auto stored = workspace::store_chain_genesis(open.folder, keychain, state->genesis); !stored) {
      return std::unexpected(RelayFailure(std::move(stored.error())));
    }
    return VerifiedChain{std::move(*links), std::move(*state)};
  }

  if (*kept) return std::unexpected(RelayFailure(not_in_chain()));

  sync::Genesis genesis;
  genesis.workspace = open.workspace_id;
  genesis.device = open.device_id;
  genesis.sign = open.signing_key.public_key();
  std::copy(open.encryption_key.public_key().begin(), open.encryption_key.public_key().end(), genesis.wrap.begin());
  genesis.recovery = *recovery;
  const sync::Link first = sync::sign_link(1, sync::Bytes32{}, genesis, open.device_id, open.signing_key);
  if (auto pushed = push_links(client, 0, sync::encode_link(first)); !pushed) {
    if (unknown_device && pushed.error().kind() == SyncError::Kind::head_moved) {
      return std::unexpected(RelayFailure(not_in_chain()));
    }
    return std::unexpected(RelayFailure(pushed.error()));
  }
  const sync::ChainAnchor anchor{sync::link_hash(first), *recovery};
  if (auto stored = workspace::store_chain_genesis(open.folder, keychain, anchor.genesis); !stored) {
    return std::unexpected(RelayFailure(std::move(stored.error())));
  }
  auto verified = fetch_verified_chain(client, anchor);
  if (!verified) return std::unexpected(RelayFailure(verified.error()));
  if (!*verified) return std::unexpected(RelayFailure(SyncError::chain_invalid(kStillEmpty)));
  return std::move(**verified);
}

std::expected<sync::ChainState, SyncError> push_new_link(RelayClient& client, const std::vector<sync::Link>& links,
                                                         const sync::Link& further, const sync::ChainAnchor& anchor) {
  auto state = sync::verify_chain_with(links, further, anchor);
  if (!state) {
    if (state.error().kind() == SyncError::Kind::chain_invalid) {
      return std::unexpected(SyncError::not_allowed(state.error().detail()));
    }
    return std::unexpected(state.error());
  }
  if (auto pushed = push_links(client, links.size(), sync::encode_link(further)); !pushed) {
    return std::unexpected(pushed.error());
  }
  return std::move(*state);
}

}  // namespace tallyhand::relay
