/*
 * Builds membership chains link by link and checks what the verifier makes of them: the resulting
 * state, the refusal text and the comparison with an anchor. `Chain` numbers, hashes and signs the
 * change it is given without judging it, so a row can break a rule on purpose.
 * `verify_chain_unanchored` applies the rules of the chain itself; `verify_chain` adds the anchor,
 * taken with `anchor_of` from a state verified earlier. Links must be added in order, because each
 * carries the hash of the one before it.
 */
#include "sync/chain.hpp"

#include <gtest/gtest.h>

#include "sync/keyring.hpp"
#include "test_keys.hpp"

namespace tallyhand::sync {
namespace {

using testing::id_of;
using testing::key_of;
using testing::signing_key;
using testing::wrap_key;

// Devices of the tests by tag: A (0xa1) founds; the recovery kit signs as the zero id with the
// key of tag 0x99.
constexpr std::uint8_t A = 0xa1, B = 0xb2, C = 0xc3, D = 0xd4, R = 0x00;
const Id16 kWorkspace = id_of(0x05);

// The recovery kit has tag 0x00 here but its key is made from tag 0x99, so the tag is mapped
// before a key is made; the signing calls in `Chain` map it the same way.
Bytes32 public_of(std::uint8_t tag) { return signing_key(tag == R ? 0x99 : tag).public_key(); }
Bytes32 wrap_of(std::uint8_t tag) { return wrap_key(tag).public_key(); }

// The recovery key is the kit's whichever device founds; a chain with another recovery key has to
// build its genesis by hand.
Genesis genesis_by(std::uint8_t tag) { return Genesis{kWorkspace, id_of(tag), public_of(tag), wrap_of(tag), public_of(R)}; }
// Without a role the device joins as staff, as `three` relies on for C.
DeviceAdded added(std::uint8_t tag, std::optional<Role> role = std::nullopt) {
  return DeviceAdded{id_of(tag), public_of(tag), wrap_of(tag), role};
}
// The wraps keep the order of the tags given, which lets a row pass them out of order. Their two
// bytes are no sealed keyring, yet a chain verifies with them: what the rules compare is the list
// of ids with the active devices.
EpochRotated rotated(std::uint32_t epoch, std::initializer_list<std::uint8_t> tags) {
  EpochRotated e{epoch, {}};
  for (const std::uint8_t t : tags) e.wraps.push_back({id_of(t), {0x01, t}});
  return e;
}

// Leaves the derived cut out, in which case the verifier uses `cut` for it as well.
DeviceRevoked no_derived(std::uint8_t tag, std::uint64_t cut) { return DeviceRevoked{id_of(tag), cut, std::nullopt}; }
RoleSet role(std::uint8_t tag, Role r) { return RoleSet{id_of(tag), r, 5, std::nullopt}; }

// A chain under construction: each link numbered and chained after the one before, signed by
// the device of the tag given (the recovery kit for R).
struct Chain {
  std::vector<Link> links;

  // Gives number 1 and a zero previous hash whatever the chain already holds, so it has to be the
  // first call.
  Chain& found(std::uint8_t by = A) {
    links.push_back(sign_link(1, Bytes32{}, genesis_by(by), id_of(by), signing_key(by)));
    return *this;
  }
  Chain& add(Change change, std::uint8_t by) {
    // On an empty chain this gives number 1 and a zero hash, so a first link that is not a genesis
    // is refused for its kind and not for its numbering.
    const std::uint64_t n = links.size() + 1;
    // The hash covers the signature too, so an edit must come before the next link is added, or
    // that link no longer follows.
    const Bytes32 prev = links.empty() ? Bytes32{} : link_hash(links.back());
    links.push_back(sign_link(n, prev, std::move(change), by == R ? Id16{} : id_of(by), signing_key(by == R ? 0x99 : by)));
    return *this;
  }
  // The last link changed by `edit` (its signature kept).
  template <class F>
  Chain& edit_last(F edit) {
    // An edit to a field the signature covers leaves a signature that no longer verifies; an edit
    // to the signature itself tests its length rule.
    edit(links.back());
    return *this;
  }
  // The last link signed afresh by `tag` after an edit.
  Chain& resign_last(std::uint8_t tag) {
    Link& l = links.back();
    // Number, hash and `by` are kept, so signing with another tag leaves a link that names one
    // device and is signed by another. The new link is complete before it is assigned over the one
    // whose parts it reads.
    l = sign_link(l.n, l.prev, l.change, l.by, signing_key(tag == R ? 0x99 : tag));
    return *this;
  }
};

// A founded by A, B added as admin, C added as staff.
Chain three() {
  // A signs both additions: B joins as an admin, and an admin may not add another admin.
  Chain chain;
  chain.found().add(added(B, Role::admin), A).add(added(C), A);
  return chain;
}

TEST(MembershipChain, SingleGenesis) {
  Chain chain;
  chain.found();
  const auto state = verify_chain_unanchored(chain.links);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->length, 1u);
  EXPECT_EQ(state->epoch, 1u);
  EXPECT_TRUE(state->wraps.empty());
  EXPECT_EQ(state->genesis, state->head);
  EXPECT_EQ(state->genesis, link_hash(chain.links[0]));
  EXPECT_EQ(state->recovery, public_of(R));
  EXPECT_EQ(state->workspace, kWorkspace);
  ASSERT_EQ(state->members.size(), 1u);
  EXPECT_EQ(member_role(state->members, id_of(A)), Role::owner);
  EXPECT_EQ(verify_chain(chain.links, anchor_of(*state)), state);
}

// Founding, two additions, a role change, a revocation and a rotation.
TEST(MembershipChain, ValidChainAccepted) {
  Chain chain = three();
  // The role change gives no derived start, so 12 serves for both role lists. The revocation gives
  // 25 and 40, two different cuts, so that a mix-up of the two would show below.
  chain.add(RoleSet{id_of(C), Role::read_only, 12, std::nullopt}, A)
      .add(DeviceRevoked{id_of(B), 25, 40}, A)
      .add(rotated(2, {A, C}), A);
  // The anchor comes from the first link alone, as a computer would hold it after founding; the
  // six links must then be accepted as an extension of it.
  const auto first = verify_chain_unanchored(std::span(chain.links).first(1)).value();
  const auto state = verify_chain(chain.links, anchor_of(first));
  ASSERT_TRUE(state.has_value()) << state.error().message();
  EXPECT_EQ(state->length, 6u);
  EXPECT_EQ(state->head, link_hash(chain.links.back()));
  EXPECT_EQ(state->epoch, 2u);
  // B is still among the three entries after its revocation, and only `member_role` shows that it
  // is no longer active. Being in the map does not mean being a current member.
  ASSERT_EQ(state->members.size(), 3u);
  EXPECT_EQ(member_role(state->members, id_of(A)), Role::owner);
  EXPECT_EQ(member_role(state->members, id_of(B)), std::nullopt);
  EXPECT_EQ(member_role(state->members, id_of(C)), Role::read_only);
  EXPECT_EQ(member_role(state->members, id_of(D)), std::nullopt);
  const Member& b = state->members.at(id_of(B));
  EXPECT_EQ(b.cut, 25u);
  EXPECT_EQ(b.derived_cut, 40u);
  // A role given on joining holds from 0. The revocation adds no role entry; it is recorded in the
  // cuts.
  EXPECT_EQ(b.roles, (std::vector<RoleEntry>{{0, Role::admin}}));
  const Member& c = state->members.at(id_of(C));
  EXPECT_EQ(c.roles, (std::vector<RoleEntry>{{0, Role::staff}, {12, Role::read_only}}));
  EXPECT_EQ(c.derived_roles, (std::vector<RoleEntry>{{0, Role::staff}, {12, Role::read_only}}));
  EXPECT_EQ(c.sign, public_of(C));
  EXPECT_EQ(c.wrap, wrap_of(C));
  ASSERT_EQ(state->wraps.size(), 2u);
  EXPECT_EQ(state->wraps.at(id_of(C)), (std::vector<std::uint8_t>{0x01, C}));
  // The same links verified twice give equal states.
  EXPECT_EQ(verify_chain(chain.links, anchor_of(first)), state);
}

// Each row: a chain built to break one rule (or to show that a case is allowed), and the text.
TEST(MembershipChain, RuleTable) {
  struct Row {
    const char* name;
    Chain chain;
    std::string_view text;  // empty: accepted
  };
  // Rows with two faults fix the order of the checks: the signer's membership comes before the
  // signature's length, and the signature before the change, so a non-member with a 63-byte
  // signature gets `rule::kSignerNotMember`. Where an edited field alone is to be at fault, the
  // link is signed again, or the signature could be what fails.
  const std::vector<Row> rows = {
      {"no link", Chain{}, rule::kEmpty},
      {"a DeviceAdded first", [] { Chain c; c.add(added(A), A); return c; }(), rule::kNoGenesis},
      {"a genesis numbered 2", [] { Chain c; c.found().edit_last([](Link& l) { l.n = 2; }).resign_last(A); return c; }(),
       rule::kGenesisMalformed},
      {"a genesis with a previous hash",
       [] { Chain c; c.found().edit_last([](Link& l) { l.prev[0] = 1; }).resign_last(A); return c; }(),
       rule::kGenesisMalformed},
      {"a genesis whose by is not its device",
       [] { Chain c; c.found().edit_last([](Link& l) { l.by = id_of(B); }).resign_last(A); return c; }(),
       rule::kGenesisMalformed},
      {"a genesis with a 63-byte signature",
       [] { Chain c; c.found().edit_last([](Link& l) { l.signature.pop_back(); }); return c; }(), rule::kSignatureLength},
      {"a genesis signed by another key", [] { Chain c; c.found().resign_last(B); return c; }(),
       rule::kGenesisNotSelfSigned},
      {"a second link numbered 3", [] { Chain c; c.found().add(added(B), A).edit_last([](Link& l) { l.n = 3; }).resign_last(A); return c; }(),
       rule::kDoesNotFollow},
      {"a wrong previous hash",
       [] { Chain c; c.found().add(added(B), A).edit_last([](Link& l) { l.prev[5] ^= 1; }).resign_last(A); return c; }(),
       rule::kDoesNotFollow},
      {"signed by a non-member", [] { Chain c; c.found().add(added(B), D); return c; }(), rule::kSignerNotMember},
      {"a revoked device adding", [] { Chain c = three(); c.add(DeviceRevoked{id_of(B), 3, std::nullopt}, A).add(added(D), B); return c; }(),
       rule::kSignerNotMember},
      {"a 63-byte signature from a non-member",
       [] { Chain c; c.found().add(added(B), D).edit_last([](Link& l) { l.signature.pop_back(); }); return c; }(),
       rule::kSignerNotMember},
      {"a 63-byte signature from a member",
       [] { Chain c; c.found().add(added(B), A).edit_last([](Link& l) { l.signature.pop_back(); }); return c; }(),
       rule::kSignatureLength},
      {"a signature over other content",
       [] { Chain c; c.found().add(added(B), A).edit_last([](Link& l) { std::get<DeviceAdded>(l.change).role = Role::read_only; }); return c; }(),
       rule::kSignatureInvalid},
      {"a bad signature and a broken change",
       [] { Chain c; c.found().add(added(B), A).edit_last([](Link& l) { l.change = genesis_by(B); }); return c; }(),
       rule::kSignatureInvalid},
      {"a second genesis", [] { Chain c; c.found().add(genesis_by(A), A); return c; }(), rule::kSecondGenesis},
      {"the recovery kit adding", [] { Chain c; c.found().add(added(B), R); return c; }(), rule::kRecoveryAdds},
      {"staff adding", [] { Chain c = three(); c.add(added(D), C); return c; }(), rule::kAddRank},
      {"an admin adding an admin", [] { Chain c = three(); c.add(added(D, Role::admin), B); return c; }(), rule::kAddManager},
      {"an admin adding staff", [] { Chain c = three(); c.add(added(D), B); return c; }(), ""},
      {"a device added twice", [] { Chain c = three(); c.add(added(C), A); return c; }(), rule::kAddedTwice},
      {"a revoked device added again",
       [] { Chain c = three(); c.add(no_derived(C, 3), A).add(added(C), A); return c; }(), rule::kAddedTwice},
      {"staff revoking", [] { Chain c = three(); c.add(no_derived(B, 3), C); return c; }(), rule::kRevokeRank},
      {"revoking a device never added", [] { Chain c = three(); c.add(no_derived(D, 3), A); return c; }(),
       rule::kRevokeUnknown},
      {"an admin revoking an owner", [] { Chain c = three(); c.add(no_derived(A, 3), B); return c; }(),
       rule::kRevokeManager},
      {"the only owner revoking itself", [] { Chain c = three(); c.add(no_derived(A, 3), A); return c; }(),
       rule::kLastOwnerRemoved},
      {"the recovery kit revoking the only owner", [] { Chain c = three(); c.add(no_derived(A, 3), R); return c; }(), ""},
      {"a device revoked twice", [] { Chain c = three(); c.add(no_derived(C, 3), A).add(no_derived(C, 4), A); return c; }(),
       rule::kRevokedTwice},
      // Rank comes before the second revocation: a revoked owner, one active owner left.
      {"a revoked owner revoked again by the last owner",
       [] {
         Chain c = three();
         // B's first removal passes because A is still an active owner. At the second, B's last
         // role is still owner and A is the only active one, so the last-owner rule answers. C,
         // being staff, gets `rule::kRevokedTwice` in the row before.
         c.add(role(B, Role::owner), A).add(no_derived(B, 3), A).add(no_derived(B, 4), A);
         return c;
       }(),
       rule::kLastOwnerRemoved},
      {"staff setting a role", [] { Chain c = three(); c.add(role(B, Role::staff), C); return c; }(), rule::kRoleRank},
      {"a role on a device not a member", [] { Chain c = three(); c.add(role(D, Role::staff), A); return c; }(),
       rule::kRoleNotMember},
      {"a role on a revoked device", [] { Chain c = three(); c.add(no_derived(C, 3), A).add(role(C, Role::staff), A); return c; }(),
       rule::kRoleNotMember},
      {"a role change by an admin making staff an admin", [] { Chain c = three(); c.add(role(C, Role::admin), B); return c; }(),
       rule::kRoleManager},
      {"an admin demoting the owner", [] { Chain c = three(); c.add(role(A, Role::staff), B); return c; }(),
       rule::kRoleManager},
      {"the only owner demoting itself", [] { Chain c = three(); c.add(role(A, Role::admin), A); return c; }(),
       rule::kLastOwnerKeeps},
      {"the recovery kit demoting the only owner", [] { Chain c = three(); c.add(role(A, Role::staff), R); return c; }(),
       rule::kLastOwnerKeeps},
      {"the recovery kit setting a role", [] { Chain c = three(); c.add(role(C, Role::admin), R); return c; }(), ""},
      {"an owner demoting itself beside a second owner",
       [] { Chain c = three(); c.add(role(B, Role::owner), A).add(role(A, Role::staff), A); return c; }(), ""},
      {"the same role set again", [] { Chain c = three(); c.add(role(C, Role::staff), B); return c; }(), ""},
      {"the recovery kit rotating", [] { Chain c = three(); c.add(rotated(2, {A, B, C}), R); return c; }(),
       rule::kRecoveryRotates},
      {"staff rotating", [] { Chain c = three(); c.add(rotated(2, {A, B, C}), C); return c; }(), rule::kRotateRank},
      {"epoch 3 right after the genesis", [] { Chain c = three(); c.add(rotated(3, {A, B, C}), A); return c; }(),
       rule::kEpochSkipped},
      {"epoch 1 again", [] { Chain c = three(); c.add(rotated(1, {A, B, C}), A); return c; }(), rule::kEpochSkipped},
      {"a rotation by an admin", [] { Chain c = three(); c.add(rotated(2, {A, B, C}), B); return c; }(), ""},
      {"wraps out of order", [] { Chain c = three(); c.add(rotated(2, {A, C, B}), A); return c; }(), rule::kWrapsNotActive},
      {"wraps missing one", [] { Chain c = three(); c.add(rotated(2, {A, B}), A); return c; }(), rule::kWrapsNotActive},
      {"wraps naming a revoked device",
       [] { Chain c = three(); c.add(no_derived(B, 3), A).add(rotated(2, {A, B, C}), A); return c; }(),
       rule::kWrapsNotActive},
      {"an epoch rotation not sealed to every member",
       [] { Chain c = three(); c.add(rotated(2, {A, C}), A); return c; }(), rule::kWrapsNotActive},
      {"wraps naming a device twice", [] { Chain c = three(); c.add(rotated(2, {A, B, C, C}), A); return c; }(),
       rule::kWrapsNotActive},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // There is no anchor here, so a refusal can come only from the chain's own rules.
    const auto state = verify_chain_unanchored(row.chain.links);
    if (row.text.empty()) {
      EXPECT_TRUE(state.has_value()) << state.error().message();
    } else {
      ASSERT_FALSE(state.has_value());
      EXPECT_EQ(state.error().kind(), SyncError::Kind::chain_invalid);
      EXPECT_EQ(state.error().message(), "the membership chain is not valid: " + std::string(row.text));
    }
  }
}

TEST(MembershipChain, CutsAndDefaults) {
  Chain chain = three();
  // C's revocation names no derived cut, so 7 serves for both. B's new role starts at 3, and at 9
  // in the derived list.
  chain.add(DeviceRevoked{id_of(C), 7, std::nullopt}, A).add(RoleSet{id_of(B), Role::staff, 3, 9}, A);
  const auto state = verify_chain_unanchored(chain.links).value();
  EXPECT_EQ(state.members.at(id_of(C)).cut, 7u);
  EXPECT_EQ(state.members.at(id_of(C)).derived_cut, 7u);
  EXPECT_EQ(state.members.at(id_of(B)).derived_roles.back(), (RoleEntry{9, Role::staff}));
  EXPECT_EQ(member_role(state.members, id_of(C)), std::nullopt);
  // A member without role entries counts as staff.
  std::map<Id16, Member> members;
  // Built by hand, because a device added without a role already gets the entry {0, staff} from
  // the verifier.
  members.emplace(id_of(D), Member{});
  EXPECT_EQ(member_role(members, id_of(D)), Role::staff);
}

TEST(MembershipChain, SigningKeysForOpeningBatches) {
  Chain chain = three();
  chain.add(DeviceRevoked{id_of(C), 7, std::nullopt}, A);
  const auto keys = signing_keys(verify_chain_unanchored(chain.links).value());
  EXPECT_EQ(keys(id_of(A)), public_of(A));
  // The revoked device keeps its key here, so the signature on a batch it made can still be
  // checked. The lookup sees only the device id and does not judge the cut.
  EXPECT_EQ(keys(id_of(C)), public_of(C));
  EXPECT_EQ(keys(id_of(D)), std::nullopt);
  // The zero id means the recovery kit, which is no member, so a batch naming it would find no
  // key.
  EXPECT_EQ(keys(Id16{}), std::nullopt);
}

TEST(MembershipChain, VerifyWithLeavesItsInputs) {
  const Chain chain = three();
  const std::vector<Link> before = chain.links;
  const auto anchor = anchor_of(verify_chain_unanchored(chain.links).value());
  // Number 4 follows the three links, and `prev` is the hash of the last. `verify_chain_with`
  // judges the link as if it were appended: the state has length 4 while the vector still holds
  // three.
  const Link further = sign_link(4, link_hash(chain.links.back()), added(D), id_of(A), signing_key(A));
  const Link further_before = further;
  const auto state = verify_chain_with(chain.links, further, anchor);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->length, 4u);
  EXPECT_EQ(chain.links, before);
  EXPECT_EQ(further, further_before);
  // The link is numbered, chained and signed correctly, so the refusal is due to C's rank as
  // staff.
  const Link refused = sign_link(4, link_hash(chain.links.back()), added(D), id_of(C), signing_key(C));
  EXPECT_EQ(verify_chain_with(chain.links, refused, anchor).error().detail(), rule::kAddRank);
}

// A relay (or anyone answering for it) serves a chain founded afresh by a device of its own: same
// workspace id, its own recovery key, our device added with our public keys, and a new epoch
// sealed to our wrap key. On its own the chain holds together; anchored to the genesis and the
// recovery key that our founding kept, it is refused, and no key of it is opened.
TEST(MembershipChain, ForgedChainWithFreshGenesisIsRefused) {
  Chain ours = three();
  const ChainAnchor anchor = anchor_of(verify_chain_unanchored(ours.links).value());

  constexpr std::uint8_t kForger = 0xf0;
  Chain forged;
  // `found` is not used, because it would put our recovery key into the genesis; this one carries
  // another, of tag 0xf9.
  forged.links.push_back(sign_link(1, Bytes32{},
                                   Genesis{kWorkspace, id_of(kForger), public_of(kForger), wrap_of(kForger),
                                           signing_key(0xf9).public_key()},
                                   id_of(kForger), signing_key(kForger)));
  forged.add(added(C), kForger);
  EpochKeys forged_keys;
  forged_keys.emplace(1, key_of(0x66));
  forged_keys.emplace(2, key_of(0x67));
  const auto box = seal_keyring(forged_keys, kWorkspace, id_of(C), wrap_of(C)).value();
  const auto forger_box = seal_keyring(forged_keys, kWorkspace, id_of(kForger), wrap_of(kForger)).value();
  std::vector<std::pair<Id16, std::vector<std::uint8_t>>> wraps = {{id_of(C), box}, {id_of(kForger), forger_box}};
  // Wraps must come in the order of the device ids, or the rotation itself would be refused and
  // the test would show nothing about the anchor. Pairs compare by id first.
  std::sort(wraps.begin(), wraps.end());
  EpochRotated rotation{2, {}};
  for (auto& [id, sealed] : wraps) rotation.wraps.push_back({id, sealed});
  forged.add(rotation, kForger);

  const auto unanchored = verify_chain_unanchored(forged.links);
  ASSERT_TRUE(unanchored.has_value());
  EXPECT_EQ(unanchored->workspace, kWorkspace);
  EXPECT_EQ(member_role(unanchored->members, id_of(C)), Role::staff);
  // C could open the forger's key: the chain must be refused before that.
  EXPECT_TRUE(load_keyrings(kWorkspace, 2, id_of(C), wrap_key(C), unanchored->wraps.at(id_of(C))).has_value());

  const auto anchored = verify_chain(forged.links, anchor);
  ASSERT_FALSE(anchored.has_value());
  EXPECT_EQ(anchored.error().message(),
            "the membership chain is not valid: the chain does not start with the genesis link this computer keeps");
  // The anchor's recovery key is checked too (a genesis hash that matched with another key).
  ChainAnchor other_recovery = anchor;
  // One flipped bit here leaves the anchor's genesis hash as it was, so the recovery key is what
  // gets refused.
  other_recovery.recovery[0] ^= 1;
  EXPECT_EQ(verify_chain(ours.links, other_recovery).error().detail(), rule::kOtherRecovery);
  EXPECT_TRUE(verify_chain(ours.links, anchor).has_value());
  // The empty chain stays refused as empty.
  EXPECT_EQ(verify_chain({}, anchor).error().detail(), rule::kEmpty);
}

// A relay serving an older snapshot of the chain (a promotion or a removal undone), or a branch
// that leaves the links this computer verified, is refused however well that chain holds
// together; a chain that holds them, as long or longer, passes.
TEST(MembershipChain, AChainMustHoldTheLinksAlreadyVerified) {
  Chain base = three();
  // These two links make five. C becomes an owner here, which lets it sign the sixth link of
  // `longer`; as staff it could not add a device.
  base.add(role(C, Role::owner), A).add(no_derived(B, 7), A);
  const ChainState full = verify_chain_unanchored(base.links).value();
  const ChainAnchor anchor = anchor_of(full);
  ASSERT_EQ(anchor.seen, (ChainPosition{5, full.head}));

  Chain longer = base;
  longer.add(added(D), C);
  Chain forked = three();
  // The fourth link makes C an admin instead of an owner. The fifth holds the same change as in
  // `base` but another `prev`, so its hash differs as well.
  forked.add(role(C, Role::admin), A).add(no_derived(B, 7), A);  // same length, other fourth link
  Chain forked_longer = forked;
  forked_longer.add(added(D), A);
  struct Case {
    const char* what;
    std::vector<Link> links;
    std::optional<std::string_view> refused;
  };
  // A chain of fewer than the 5 links seen is refused as older. With 5 or more, the fifth link
  // must hash to the head seen: `longer` passes with six, while `forked_longer`, also six, differs
  // there.
  const Case cases[] = {
      {"the same chain", base.links, std::nullopt},
      {"one link more", longer.links, std::nullopt},
      {"four links shorter", std::vector<Link>(base.links.begin(), base.links.begin() + 1), rule::kOlderChain},
      {"one link shorter", std::vector<Link>(base.links.begin(), base.links.end() - 1), rule::kOlderChain},
      {"a branch of the same length", forked.links, rule::kForkedChain},
      {"a longer branch", forked_longer.links, rule::kForkedChain},
  };
  for (const Case& c : cases) {
    const auto state = verify_chain(c.links, anchor);
    if (c.refused) {
      ASSERT_FALSE(state.has_value()) << c.what;
      EXPECT_EQ(state.error().detail(), *c.refused) << c.what;
    } else {
      EXPECT_TRUE(state.has_value()) << c.what;
    }
  }
  // Seen at the first link only: a different first link is refused as another genesis already.
  ChainAnchor at_one = anchor;
  at_one.seen = ChainPosition{1, anchor.genesis};
  EXPECT_TRUE(verify_chain(std::vector<Link>(base.links.begin(), base.links.begin() + 1), at_one).has_value());
  // The anchor's `genesis` stays right, so the altered position alone causes the refusal. It is
  // refused as a fork and not as an older chain, since five links are no fewer than the one seen.
  at_one.seen->head[0] ^= 1;
  EXPECT_EQ(verify_chain(base.links, at_one).error().detail(), rule::kForkedChain);
}

}  // namespace
}  // namespace tallyhand::sync
