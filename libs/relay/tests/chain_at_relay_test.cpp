// The membership chain at the loopback relay: founding, racing founders, the anchor and the
// position kept in the vault (a forged, older or forked chain refused, a first link never taken
// from the relay), and links refused by the rules before anything is sent.
#include <gtest/gtest.h>

#include <thread>

#include "libs/relay/tests/relay_test_support.hpp"
#include "relay/endpoints.hpp"
#include "relay/membership.hpp"
#include "store/notes.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::relay {
namespace {

using testing::RelayTest;
using workspace::OpenWorkspace;

class ChainAtRelay : public RelayTest {};

TEST_F(ChainAtRelay, FoundsOnceAndKeepsTheFirstLink) {
  OpenWorkspace a = found_first();
  auto client = client_of(a);
  auto founded = found_workspace(a, entry_, client);
  ASSERT_TRUE(founded.has_value()) << failure_message(founded.error());
  EXPECT_EQ(founded->state.length, 1u);
  EXPECT_EQ(relay_->count("/links/push"), 1u);
  auto kept = workspace::read_chain_genesis(a.folder, entry_);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, founded->state.genesis);
  // Read again: no second founding.
  auto again = found_workspace(a, entry_, client);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->state, founded->state);
  EXPECT_EQ(relay_->count("/links/push"), 1u);
}

TEST_F(ChainAtRelay, ConcurrentFoundingOneWins) {
  OpenWorkspace a = found_first();
  OpenWorkspace b = another_computer(a, "b");
  std::optional<std::expected<VerifiedChain, RelayFailure>> results[2];
  std::thread first([&] {
    auto client = client_of(a);
    results[0] = found_workspace(a, entry_, client);
  });
  std::thread second([&] {
    auto client = client_of(b);
    results[1] = found_workspace(b, entry_, client);
  });
  first.join();
  second.join();
  int winners = 0;
  for (auto& result : results) {
    if (result->has_value()) {
      ++winners;
      EXPECT_EQ((*result)->state.length, 1u);
    } else {
      EXPECT_EQ(failure_message(result->error()), "this computer is not in the workspace's membership chain");
    }
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(relay_->links(hex_id(a.workspace_id)).size(), 1u);
}

TEST_F(ChainAtRelay, AKeptChainIsNeverFoundedAgain) {
  OpenWorkspace a = found_first();
  auto client = client_of(a);
  ASSERT_TRUE(found_workspace(a, entry_, client).has_value());
  // The relay loses the chain.
  relay_->replace_links(hex_id(a.workspace_id), {});
  auto lost = found_workspace(a, entry_, client);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(failure_message(lost.error()), "this computer is not in the workspace's membership chain");
  EXPECT_EQ(relay_->count("/links/push"), 1u);
}

// A relay serving a chain founded afresh by a device of its own, which adds this computer and
// seals it a new epoch key: refused, and the vault gains no key.
TEST_F(ChainAtRelay, AForgedChainIsRefusedAndNoKeyIsTaken) {
  OpenWorkspace a = found_first();
  ASSERT_TRUE(round(a).role == sync::Role::owner);

  const auto forger_key = crypto::signing_key_from_seed(std::array<std::uint8_t, 32>{7});
  Id16 forger{};
  forger.fill(0x77);
  sync::Genesis genesis{a.workspace_id, forger, forger_key.public_key(), {}, forger_key.public_key()};
  std::vector<sync::Link> links{sync::sign_link(1, {}, genesis, forger, forger_key)};
  sync::DeviceAdded added{a.device_id, a.signing_key.public_key(), {}, sync::Role::owner};
  std::copy(a.encryption_key.public_key().begin(), a.encryption_key.public_key().end(), added.wrap.begin());
  links.push_back(sync::sign_link(2, sync::link_hash(links[0]), added, forger, forger_key));
  sync::EpochKeys keys;
  keys.emplace(2, crypto::SymmetricKey::copy_of(std::array<std::uint8_t, 32>{9}));
  auto sealed = sync::seal_keyring(keys, a.workspace_id, a.device_id, a.encryption_key.public_key());
  ASSERT_TRUE(sealed.has_value());
  sync::EpochRotated rotated{2, {}};
  rotated.wraps.push_back(sync::Wrap{forger, *sealed});
  rotated.wraps.push_back(sync::Wrap{a.device_id, *sealed});
  std::sort(rotated.wraps.begin(), rotated.wraps.end(), [](const auto& x, const auto& y) { return x.device < y.device; });
  links.push_back(sync::sign_link(3, sync::link_hash(links[1]), rotated, forger, forger_key));
  ASSERT_TRUE(sync::verify_chain_unanchored(links).has_value());
  std::vector<fakes::RelayBytes> encoded;
  for (const auto& link : links) encoded.push_back(sync::encode_link(link));
  relay_->replace_links(hex_id(a.workspace_id), encoded);

  auto client = client_of(a);
  auto outcome = sync_workspace(a, entry_, client);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(failure_message(outcome.error()),
            "the membership chain is not valid: the chain does not start with the genesis link this computer keeps");
  auto keyring = workspace::load_keyring(a.folder, entry_);
  ASSERT_TRUE(keyring.has_value());
  EXPECT_EQ(keyring->size(), 1u);
}

// A chain founded by a device of its own that names the workspace's recovery key (it is public,
// in the genesis the relay holds), adds `victim` as owner and seals it a new epoch key.
std::vector<fakes::RelayBytes> outsiders_chain(const OpenWorkspace& victim, const sync::Bytes32& recovery) {
  const auto forger_key = crypto::signing_key_from_seed(std::array<std::uint8_t, 32>{7});
  Id16 forger{};
  forger.fill(0x77);
  sync::Genesis genesis{victim.workspace_id, forger, forger_key.public_key(), {}, recovery};
  std::vector<sync::Link> links{sync::sign_link(1, {}, genesis, forger, forger_key)};
  sync::DeviceAdded added{victim.device_id, victim.signing_key.public_key(), {}, sync::Role::owner};
  std::copy(victim.encryption_key.public_key().begin(), victim.encryption_key.public_key().end(), added.wrap.begin());
  links.push_back(sync::sign_link(2, sync::link_hash(links[0]), added, forger, forger_key));
  sync::EpochKeys keys;
  keys.emplace(2, crypto::SymmetricKey::copy_of(std::array<std::uint8_t, 32>{9}));
  auto sealed = sync::seal_keyring(keys, victim.workspace_id, victim.device_id, victim.encryption_key.public_key());
  sync::EpochRotated rotated{2, {}};
  rotated.wraps.push_back(sync::Wrap{forger, *sealed});
  rotated.wraps.push_back(sync::Wrap{victim.device_id, *sealed});
  std::sort(rotated.wraps.begin(), rotated.wraps.end(), [](const auto& x, const auto& y) { return x.device < y.device; });
  links.push_back(sync::sign_link(3, sync::link_hash(links[1]), rotated, forger, forger_key));
  std::vector<fakes::RelayBytes> encoded;
  for (const auto& link : links) encoded.push_back(sync::encode_link(link));
  return encoded;
}

// A computer restored from a backup made before the workspace was linked keeps no first link.
// Served a chain founded by an outsider that names the workspace's recovery key, it refuses it
// (before, the matching recovery key was the only check, and the outsider's key was taken), and
// the chain the founding computer serves it is refused the same way: a first link comes from a
// founding or a welcome, never from what the relay serves.
TEST_F(ChainAtRelay, AComputerWithoutAFirstLinkRefusesAnOutsidersChain) {
  OpenWorkspace a = found_first();
  OpenWorkspace b = another_computer(a, "b");
  ASSERT_FALSE(workspace::read_chain_genesis(b.folder, entry_).value().has_value());
  const auto recovery = workspace::read_recovery_public_key(b.folder, entry_).value();
  const auto b_key = b.signing_key.public_key();
  relay_->replace_links(hex_id(b.workspace_id), outsiders_chain(b, recovery));
  relay_->add_device(hex_id(b.workspace_id), hex_id(b.device_id), fakes::RelayBytes(b_key.begin(), b_key.end()));
  const std::string refused = std::string("the membership chain is not valid: ") + std::string(kNoFirstLink);

  const auto b_refuses = [&](const char* what) {
    auto client = client_of(b);
    auto outcome = sync_workspace(b, entry_, client);
    ASSERT_FALSE(outcome.has_value()) << what;
    EXPECT_EQ(failure_message(outcome.error()), refused) << what;
    auto listed = chain_if_any(b, entry_, client);
    ASSERT_FALSE(listed.has_value()) << what;
    EXPECT_EQ(failure_message(listed.error()), refused) << what;
    EXPECT_EQ(workspace::load_keyring(b.folder, entry_)->size(), 1u) << what;
    EXPECT_FALSE(workspace::read_chain_genesis(b.folder, entry_).value().has_value()) << what;
  };
  b_refuses("the outsider's chain");

  // The founding computer's own chain, b added to it but never welcomed, fares no better.
  relay_->replace_links(hex_id(a.workspace_id), {});
  auto owner = client_of(a);
  auto chain = found_workspace(a, entry_, owner);
  ASSERT_TRUE(chain.has_value()) << failure_message(chain.error());
  sync::DeviceAdded added{b.device_id, b_key, {}, sync::Role::staff};
  std::copy(b.encryption_key.public_key().begin(), b.encryption_key.public_key().end(), added.wrap.begin());
  ASSERT_TRUE(push_new_link(owner, chain->links, sync::sign_link(2, chain->state.head, added, a.device_id, a.signing_key),
                            sync::anchor_of(chain->state))
                  .has_value());
  b_refuses("a chain b was added to without a welcome");
}

// A founding killed after its first link reached the relay but before the vault kept it: the
// chain's first link is this very computer's (only it can sign it), so its next round takes it
// up and keeps it.
TEST_F(ChainAtRelay, AFoundingWhoseFirstLinkWasNotKeptTakesItsOwnChainBack) {
  OpenWorkspace a = found_first();
  ASSERT_TRUE(round(a).role == sync::Role::owner);
  const auto genesis = workspace::read_chain_genesis(a.folder, entry_).value();
  ASSERT_TRUE(genesis.has_value());
  change_vault(a.folder, {workspace::VaultChange::remove(std::string(workspace::kChainGenesisEntry)),
                          workspace::VaultChange::remove(std::string(workspace::kChainSeenEntry))});
  EXPECT_EQ(round(a).role, sync::Role::owner);
  EXPECT_EQ(workspace::read_chain_genesis(a.folder, entry_).value(), genesis);
  EXPECT_EQ(relay_->count("/links/push"), 1u);
}

// The relay serves an older snapshot of the chain (the promotion of b undone) or a branch that
// leaves the links both computers verified: every computer refuses it, nothing of the round is
// applied, and the role b was given stays.
TEST_F(ChainAtRelay, AnOlderOrForkedChainIsRefusedOnEveryComputer) {
  OpenWorkspace a = found_first();
  OpenWorkspace b = another_computer(a, "b");
  add_member(a, b, sync::Role::staff);
  const auto before_promotion = relay_->links(hex_id(a.workspace_id));
  auto client = client_of(a);
  auto promoted = set_member_role(a, entry_, client, b.device_id, sync::Role::owner);
  ASSERT_TRUE(promoted.has_value()) << failure_message(promoted.error());
  EXPECT_EQ(round(a).role, sync::Role::owner);
  EXPECT_EQ(round(b).role, sync::Role::owner);
  const auto verified = relay_->links(hex_id(a.workspace_id));
  ASSERT_EQ(verified.size(), 3u);
  workspace::testing::put_track(a, "t1", "Sent while the relay lies");
  ASSERT_EQ(round(a).authored.ops_pushed, 1u);

  // A branch of the same length: the third link sets b to admin instead.
  auto chain = fetch_chain(client);
  ASSERT_TRUE(chain.has_value());
  chain->pop_back();
  sync::RoleSet admin{b.device_id, sync::Role::admin, 1, std::nullopt};
  const auto other = sync::sign_link(3, sync::link_hash(chain->back()), admin, a.device_id, a.signing_key);
  std::vector<fakes::RelayBytes> forked(before_promotion);
  forked.push_back(sync::encode_link(other));

  struct Case {
    const char* what;
    std::vector<fakes::RelayBytes> links;
    std::string_view rule;
  };
  const Case cases[] = {{"the chain before the promotion", before_promotion, sync::rule::kOlderChain},
                        {"a branch", forked, sync::rule::kForkedChain}};
  for (const Case& c : cases) {
    relay_->replace_links(hex_id(a.workspace_id), c.links);
    for (OpenWorkspace* computer : {&a, &b}) {
      auto computer_client = client_of(*computer);
      auto outcome = sync_workspace(*computer, entry_, computer_client);
      ASSERT_FALSE(outcome.has_value()) << c.what;
      EXPECT_EQ(failure_message(outcome.error()), std::string("the membership chain is not valid: ") + std::string(c.rule))
          << c.what;
    }
    EXPECT_EQ(workspace::testing::track_title(b, "t1"), "absent") << c.what;
    EXPECT_EQ(store::get_note(b.database, "role").value(), "owner") << c.what;
  }
  relay_->replace_links(hex_id(a.workspace_id), verified);
  EXPECT_EQ(round(b).role, sync::Role::owner);
  EXPECT_EQ(workspace::testing::track_title(b, "t1"), "Sent while the relay lies");
}

TEST_F(ChainAtRelay, UnknownDeviceThenHeadMovedIsNotInChain) {
  OpenWorkspace a = found_first();
  auto client = client_of(a);
  relay_->script("/links", {403, R"({"code":"unknown_device"})"});
  relay_->script("/links/push", {409, R"({"code":"head_moved"})"});
  auto founded = found_workspace(a, entry_, client);
  ASSERT_FALSE(founded.has_value());
  EXPECT_EQ(failure_message(founded.error()), "this computer is not in the workspace's membership chain");

  relay_->script("/links", {200, R"({"links":[]})"});
  relay_->script("/links/push", {409, R"({"code":"head_moved"})"});
  founded = found_workspace(a, entry_, client);
  ASSERT_FALSE(founded.has_value());
  EXPECT_EQ(failure_message(founded.error()),
            "the membership changed while this was being prepared: read it again and retry");

  relay_->script("/links", {200, R"({"links":[]})"});
  relay_->script("/links/push", {200, "{}"});
  relay_->script("/links", {200, R"({"links":[]})"});
  founded = found_workspace(a, entry_, client);
  ASSERT_FALSE(founded.has_value());
  EXPECT_EQ(failure_message(founded.error()), "the membership chain is not valid: the chain is still empty after founding it");
}

TEST_F(ChainAtRelay, ARuleBreakingLinkIsRefusedWithNothingSent) {
  OpenWorkspace a = found_first();
  OpenWorkspace b = another_computer(a, "b");
  add_member(a, b, sync::Role::staff);
  // b, a staff member, may not make itself owner.
  auto client = client_of(b);
  auto chain = found_workspace(b, entry_, client);
  ASSERT_TRUE(chain.has_value()) << failure_message(chain.error());
  relay_->clear_requests();
  sync::RoleSet promote{b.device_id, sync::Role::owner, 0, std::nullopt};
  const auto link = sync::sign_link(chain->state.length + 1, chain->state.head, promote, b.device_id, b.signing_key);
  auto pushed = push_new_link(client, chain->links, link, sync::anchor_of(chain->state));
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(pushed.error().message(),
            "this computer's role does not allow that: only an owner or an admin sets a role");
  EXPECT_EQ(relay_->requests().size(), 0u);
}

}  // namespace
}  // namespace tallyhand::relay
