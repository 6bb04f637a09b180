// The membership chain: the rules a chain of links (link.hpp) must obey, and its verification.
//
// Verification replays the chain from its first link each time and either stops at the first
// broken rule, with that rule's fixed text in the chain error ("the membership chain is not
// valid: …"), or gives the ChainState: who belongs, in which role from which batch on, who was
// revoked from which batch on, and the current epoch with its keyrings. Nothing is cached.
//
// A chain is also anchored: founding or joining keeps the hash of the chain's first link and the
// recovery key it names, and every later verification gets them (`ChainAnchor`). A chain whose
// first link or recovery key differs is refused, however well it holds together: the relay, or
// anyone answering in its place, can otherwise serve a chain founded afresh by a device of its
// own that adds this computer and seals it a new epoch key, and this computer would take the
// forger's key and apply the forger's ops. The anchor also holds how far this computer has
// verified the chain: a served chain must hold those links as they were, so a relay can neither
// serve an older snapshot (undoing a removal or a change of role) nor a branch that leaves them.
// The unanchored form is for the moment the anchor is made (founding, accepting a welcome) and
// nothing else.
//
// All functions are pure, read only their inputs, and may run on any thread at the same time.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sync/batch.hpp"
#include "sync/change.hpp"
#include "sync/error.hpp"
#include "sync/link.hpp"
#include "sync/wire.hpp"

namespace tallyhand::sync {

struct RoleEntry {
  std::uint64_t from = 0;  // relay batch number from which the role holds
  Role role = Role::staff;
  friend bool operator==(const RoleEntry&, const RoleEntry&) = default;
};

// What the chain says of one device that was ever added; never deleted, only revoked.
struct Member {
  std::optional<std::uint64_t> cut;          // set when revoked: "authored" batches from here on no longer count
  std::optional<std::uint64_t> derived_cut;  // the same for "derived"
  std::vector<RoleEntry> roles;              // "authored", in chain order
  std::vector<RoleEntry> derived_roles;      // "derived"
  Bytes32 sign{};
  Bytes32 wrap{};

  bool active() const noexcept { return !cut.has_value(); }
  // The role of the last "authored" entry; staff when there is none.
  Role current_role() const noexcept { return roles.empty() ? Role::staff : roles.back().role; }
  friend bool operator==(const Member&, const Member&) = default;
};

struct ChainState {
  Bytes32 genesis{};   // link hash of the first link
  Bytes32 head{};      // link hash of the last link
  Bytes32 recovery{};  // the recovery kit's public signing key
  Id16 workspace{};
  std::uint64_t length = 0;
  std::map<Id16, Member> members;  // ascending byte order of the id
  std::map<Id16, std::vector<std::uint8_t>> wraps;  // the latest rotation's keyrings; empty before one
  std::uint32_t epoch = 1;
  friend bool operator==(const ChainState&, const ChainState&) = default;
};

// How far a chain was verified: its number of links and the hash of its last one.
struct ChainPosition {
  std::uint64_t length = 0;
  Bytes32 head{};
  friend bool operator==(const ChainPosition&, const ChainPosition&) = default;
};

// What founding or joining keeps of a chain, and every later verification compares.
struct ChainAnchor {
  Bytes32 genesis{};
  Bytes32 recovery{};
  // The longest chain this computer verified: a served chain must hold its links as they were.
  std::optional<ChainPosition> seen;
  friend bool operator==(const ChainAnchor&, const ChainAnchor&) = default;
};

// The anchor of a verified state, its whole length as seen.
ChainAnchor anchor_of(const ChainState& state) noexcept;

// The texts of the broken rules.
namespace rule {
inline constexpr std::string_view kEmpty = "the chain is empty";
inline constexpr std::string_view kNoGenesis = "the chain does not start with a genesis link";
inline constexpr std::string_view kGenesisMalformed = "the genesis link is malformed";
inline constexpr std::string_view kSignatureLength = "a signature has the wrong length";
inline constexpr std::string_view kGenesisNotSelfSigned = "the genesis link is not signed by its own device";
inline constexpr std::string_view kDoesNotFollow = "a link does not follow the one before it";
inline constexpr std::string_view kSignerNotMember = "a link is signed by a device that is not a member";
inline constexpr std::string_view kSignatureInvalid = "a link's signature does not verify";
inline constexpr std::string_view kSecondGenesis = "a second genesis link";
inline constexpr std::string_view kRecoveryAdds = "the recovery kit may revoke, never add";
inline constexpr std::string_view kAddRank = "only an owner or an admin adds a device";
inline constexpr std::string_view kAddManager = "only an owner makes an owner or an admin";
inline constexpr std::string_view kAddedTwice = "a device is added twice";
inline constexpr std::string_view kRevokeRank = "only an owner or an admin removes a device";
inline constexpr std::string_view kRevokeUnknown = "a device that was never added is revoked";
inline constexpr std::string_view kRevokeManager = "only an owner removes an owner or an admin";
inline constexpr std::string_view kLastOwnerRemoved = "the last owner cannot be removed";
inline constexpr std::string_view kRevokedTwice = "a device is revoked twice";
inline constexpr std::string_view kRoleRank = "only an owner or an admin sets a role";
inline constexpr std::string_view kRoleNotMember = "a role is set on a device that is not a member";
inline constexpr std::string_view kRoleManager = "only an owner grants or takes back owner and admin";
inline constexpr std::string_view kLastOwnerKeeps = "the last owner keeps the role";
inline constexpr std::string_view kRecoveryRotates = "the recovery kit may revoke, never rotate";
inline constexpr std::string_view kRotateRank = "only an owner or an admin rotates the key";
inline constexpr std::string_view kEpochSkipped = "an epoch is skipped or repeated";
inline constexpr std::string_view kWrapsNotActive = "a rotation does not wrap the key to exactly the active devices";
// The anchor's checks.
inline constexpr std::string_view kOtherGenesis = "the chain does not start with the genesis link this computer keeps";
inline constexpr std::string_view kOtherRecovery = "the chain names another recovery key than the one this computer keeps";
inline constexpr std::string_view kOlderChain = "the relay served an older membership than this computer already verified";
inline constexpr std::string_view kForkedChain = "the chain leaves the links this computer already verified";
}  // namespace rule

// Verifies the links in the relay's order, anchored to what founding or joining kept: after the
// first link's own checks, its hash must be the anchor's genesis and its recovery key the
// anchor's; with a position seen, the chain must be at least that long and its link at that
// length must have the head seen (kOlderChain, kForkedChain).
std::expected<ChainState, SyncError> verify_chain(std::span<const Link> links, const ChainAnchor& anchor);

// The same without an anchor: only for founding and for a computer that is joining, which make
// the anchor from the result.
std::expected<ChainState, SyncError> verify_chain_unanchored(std::span<const Link> links);

// verify_chain over the links followed by one further link (a link about to be sent); the inputs
// are left as they are.
std::expected<ChainState, SyncError> verify_chain_with(std::span<const Link> links, const Link& further,
                                                       const ChainAnchor& anchor);

// The device's current role: none when it is not a member or is revoked; staff for an active
// member without role entries.
std::optional<Role> member_role(const std::map<Id16, Member>& members, const Id16& device);

// The signing keys of every device the state names, revoked ones included (a batch pushed before
// its sender's cut is still read), for open_batch. The lookup holds a copy of the keys.
DeviceSigningKeys signing_keys(const ChainState& state);

}  // namespace tallyhand::sync
