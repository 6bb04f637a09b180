/*
 * Replays a membership chain into a ChainState and stops at the first link that breaks a rule.
 * `verify` hands the first link to `first_link`, which founds the state, and the others in turn to
 * `further_link`, which takes the signer's rank and key from the state built so far, checks the
 * signature and lets std::visit choose the `apply` overload for the change. So a link is judged by
 * the membership its predecessors left, and order matters. The state is local to `verify` and
 * reaches the caller only when the whole replay succeeds.
 */
#include "sync/chain.hpp"

#include <algorithm>

#include "crypto/sign.hpp"

namespace tallyhand::sync {
namespace {

// A link whose `by` equals this id is checked against the state's recovery key; `further_link`
// tests for it before it looks among the members.
constexpr Id16 kRecoveryKit{};

std::unexpected<SyncError> broken(std::string_view rule) { return std::unexpected(SyncError::chain_invalid(rule)); }

bool manages(Role role) noexcept { return role == Role::owner || role == Role::admin; }

// Tests active() as well as the role, because a revoked owner keeps its role entries and would
// otherwise still be counted.
std::size_t owner_count(const ChainState& state) {
  return static_cast<std::size_t>(std::count_if(state.members.begin(), state.members.end(), [](const auto& entry) {
    return entry.second.active() && entry.second.current_role() == Role::owner;
  }));
}

bool signature_verifies(const Bytes32& key, const Link& link) {
  // The span below has a fixed extent of 64 and takes just a pointer, so a shorter vector would be
  // read past its end without this test.
  if (link.signature.size() != 64) return false;
  const auto payload = link_signing_payload(link.n, link.prev, link.change, link.by);
  return crypto::verify_with_context(key, kMembershipContext, payload,
                                     std::span<const std::uint8_t, 64>(link.signature.data(), 64))
      .has_value();
}

// Both role lists start with an entry from batch 0, so the role has no gap before the first
// RoleSet, and `cut` stays unset, which makes the member active.
Member new_member(const Bytes32& sign, const Bytes32& wrap, Role role) {
  Member member;
  member.sign = sign;
  member.wrap = wrap;
  member.roles.push_back({0, role});
  member.derived_roles.push_back({0, role});
  return member;
}

// The signer of a further link: the recovery kit, or an active member.
struct Signer {
  // Tested before the rank where a change is closed to the kit: its rank is owner, so the rank
  // check alone would let it through.
  bool recovery = false;
  Role rank = Role::owner;
  Bytes32 key{};
};

// No state exists yet to supply a key, so the signature is checked with the key the link itself
// carries. That shows the link is consistent, not that it is the expected one; comparing it with
// the anchor is left to `verify`.
std::expected<void, SyncError> first_link(const Link& link, ChainState& state) {
  const auto* genesis = std::get_if<Genesis>(&link.change);
  if (genesis == nullptr) return broken(rule::kNoGenesis);
  if (link.n != 1 || link.prev != Bytes32{} || genesis->device != link.by) return broken(rule::kGenesisMalformed);
  if (link.signature.size() != 64) return broken(rule::kSignatureLength);
  if (!signature_verifies(genesis->sign, link)) return broken(rule::kGenesisNotSelfSigned);
  state.genesis = link_hash(link);
  state.head = state.genesis;
  state.recovery = genesis->recovery;
  state.workspace = genesis->workspace;
  state.length = 1;
  state.members.clear();
  state.members.emplace(genesis->device, new_member(genesis->sign, genesis->wrap, Role::owner));
  state.wraps.clear();
  // Founding sets epoch 1 without keyrings, so the first rotation must name epoch 2.
  state.epoch = 1;
  return {};
}

std::expected<void, SyncError> apply(const DeviceAdded& c, const Signer& signer, ChainState& state) {
  if (signer.recovery) return broken(rule::kRecoveryAdds);
  if (!manages(signer.rank)) return broken(rule::kAddRank);
  // A missing role counts as staff, so an admin may add a device without naming one.
  const Role role = c.role.value_or(Role::staff);
  if (manages(role) && signer.rank != Role::owner) return broken(rule::kAddManager);
  // Revoked devices stay in the map, so an id that was once removed cannot be added again, not
  // even with new keys.
  if (state.members.contains(c.device)) return broken(rule::kAddedTwice);
  state.members.emplace(c.device, new_member(c.sign, c.wrap, role));
  return {};
}

std::expected<void, SyncError> apply(const DeviceRevoked& c, const Signer& signer, ChainState& state) {
  if (!manages(signer.rank)) return broken(rule::kRevokeRank);
  const auto target = state.members.find(c.device);
  if (target == state.members.end()) return broken(rule::kRevokeUnknown);
  Member& member = target->second;
  if (!member.roles.empty() && manages(member.current_role())) {
    if (signer.rank != Role::owner) return broken(rule::kRevokeManager);
    // The kit is exempt, so it can remove the last owner; a device signer cannot.
    if (member.current_role() == Role::owner && !signer.recovery && owner_count(state) == 1) {
      return broken(rule::kLastOwnerRemoved);
    }
  }
  if (!member.active()) return broken(rule::kRevokedTwice);
  // Setting `cut` is what ends the membership, since active() looks at nothing else. Without a
  // derived cut both kinds stop at the same batch: a cut of 40 alone gives 40 twice.
  member.cut = c.cut;
  member.derived_cut = c.derived_cut.value_or(c.cut);
  return {};
}

std::expected<void, SyncError> apply(const RoleSet& c, const Signer& signer, ChainState& state) {
  if (!manages(signer.rank)) return broken(rule::kRoleRank);
  const auto target = state.members.find(c.device);
  if (target == state.members.end() || !target->second.active()) return broken(rule::kRoleNotMember);
  Member& member = target->second;
  // A target that already manages needs an owner as signer whatever the new role is; for other
  // targets only a promotion does. An admin may thus turn staff into read_only, but not another
  // admin into staff.
  if (!member.roles.empty() && manages(member.current_role())) {
    if (signer.rank != Role::owner) return broken(rule::kRoleManager);
    if (member.current_role() == Role::owner && c.role != Role::owner && owner_count(state) == 1) {
      return broken(rule::kLastOwnerKeeps);
    }
  } else if (manages(c.role) && signer.rank != Role::owner) {
    return broken(rule::kRoleManager);
  }
  // Entries are appended, so the earlier roles remain for earlier batches. current_role() reads
  // the last entry regardless of its batch number, so the next link is already judged by the new
  // role.
  member.roles.push_back({c.cut, c.role});
  member.derived_roles.push_back({c.derived_cut.value_or(c.cut), c.role});
  return {};
}

std::expected<void, SyncError> apply(const EpochRotated& c, const Signer& signer, ChainState& state) {
  if (signer.recovery) return broken(rule::kRecoveryRotates);
  if (!manages(signer.rank)) return broken(rule::kRotateRank);
  // Widened to 64 bits so that the sum cannot wrap: after epoch 4294967295 the expected value is
  // 4294967296, which no 32-bit epoch equals, rather than 0.
  if (std::uint64_t{c.epoch} != std::uint64_t{state.epoch} + 1) return broken(rule::kEpochSkipped);
  // The wraps name exactly the active members, in ascending byte order of their ids.
  auto wrap = c.wraps.begin();
  // Walks the map and the wraps in step. With A and C active and B revoked, the wraps A, C pass;
  // A, B, C stops at B, where C is expected. A missing, repeated or misplaced id fails the same
  // way, and leftovers are caught after the loop.
  for (const auto& [id, member] : state.members) {
    if (!member.active()) continue;
    if (wrap == c.wraps.end() || wrap->device != id) return broken(rule::kWrapsNotActive);
    ++wrap;
  }
  if (wrap != c.wraps.end()) return broken(rule::kWrapsNotActive);
  state.epoch = c.epoch;
  state.wraps.clear();
  for (const Wrap& w : c.wraps) state.wraps.emplace(w.device, w.keyring);
  return {};
}

// std::visit needs an overload for each alternative; this one refuses a genesis anywhere after the
// first link.
std::expected<void, SyncError> apply(const Genesis&, const Signer&, ChainState&) { return broken(rule::kSecondGenesis); }

std::expected<void, SyncError> further_link(const Link& link, ChainState& state) {
  if (link.n != state.length + 1 || link.prev != state.head) return broken(rule::kDoesNotFollow);
  Signer signer;
  if (link.by == kRecoveryKit) {
    signer.recovery = true;
    signer.rank = Role::owner;
    signer.key = state.recovery;
  } else {
    const auto member = state.members.find(link.by);
    // The state is the one after the preceding link, so a device revoked by link 5 can sign
    // nothing from link 6 on.
    if (member == state.members.end() || !member->second.active()) return broken(rule::kSignerNotMember);
    signer.rank = member->second.current_role();
    signer.key = member->second.sign;
  }
  if (link.signature.size() != 64) return broken(rule::kSignatureLength);
  if (!signature_verifies(signer.key, link)) return broken(rule::kSignatureInvalid);
  auto applied = std::visit([&](const auto& change) { return apply(change, signer, state); }, link.change);
  if (!applied) return applied;
  // Moved on only after the change was accepted; the next link's `prev` and number are compared
  // with these two.
  state.head = link_hash(link);
  state.length = link.n;
  return {};
}

std::expected<ChainState, SyncError> verify(std::span<const Link> links, const ChainAnchor* anchor) {
  if (links.empty()) return broken(rule::kEmpty);
  ChainState state;
  if (auto first = first_link(links.front(), state); !first) return std::unexpected(first.error());
  const ChainPosition* seen = nullptr;
  if (anchor != nullptr) {
    if (state.genesis != anchor->genesis) return broken(rule::kOtherGenesis);
    if (state.recovery != anchor->recovery) return broken(rule::kOtherRecovery);
    if (anchor->seen && anchor->seen->length > 0) seen = &*anchor->seen;
  }
  // Compares at one length only. With 3 links seen, the head must match after link 3, and later
  // links may extend the chain freely. It is also called after the first link, for a position of
  // length 1.
  const auto leaves_seen = [&] { return seen != nullptr && state.length == seen->length && state.head != seen->head; };
  if (leaves_seen()) return broken(rule::kForkedChain);
  for (const Link& link : links.subspan(1)) {
    if (auto next = further_link(link, state); !next) return std::unexpected(next.error());
    if (leaves_seen()) return broken(rule::kForkedChain);
  }
  // The chain ended before the comparison at the seen length could take place.
  if (seen != nullptr && state.length < seen->length) return broken(rule::kOlderChain);
  return state;
}

}  // namespace

ChainAnchor anchor_of(const ChainState& state) noexcept {
  return {state.genesis, state.recovery, ChainPosition{state.length, state.head}};
}

std::expected<ChainState, SyncError> verify_chain(std::span<const Link> links, const ChainAnchor& anchor) {
  return verify(links, &anchor);
}

std::expected<ChainState, SyncError> verify_chain_unanchored(std::span<const Link> links) {
  return verify(links, nullptr);
}

std::expected<ChainState, SyncError> verify_chain_with(std::span<const Link> links, const Link& further,
                                                       const ChainAnchor& anchor) {
  std::vector<Link> copy(links.begin(), links.end());
  copy.push_back(further);
  return verify(copy, &anchor);
}

std::optional<Role> member_role(const std::map<Id16, Member>& members, const Id16& device) {
  const auto found = members.find(device);
  if (found == members.end() || !found->second.active()) return std::nullopt;
  return found->second.current_role();
}

DeviceSigningKeys signing_keys(const ChainState& state) {
  std::map<Id16, crypto::PublicKey> keys;
  for (const auto& [id, member] : state.members) keys.emplace(id, member.sign);
  // The lambda owns the map, so the lookup stays usable after the state is gone.
  return [keys = std::move(keys)](const Id16& device) -> std::optional<crypto::PublicKey> {
    const auto found = keys.find(device);
    if (found == keys.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace tallyhand::sync
