// The whole sync round: the role noted, a new epoch's key taken from the latest rotation (and
// refused to a computer the rotation left out), and a pass whose failure leaves the rest of the
// round running.
#include <gtest/gtest.h>

#include "libs/relay/tests/relay_test_support.hpp"
#include "store/notes.hpp"
#include "sync/keyring.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::relay {
namespace {

using testing::TwoComputersTest;
using workspace::OpenWorkspace;
using workspace::testing::put_pinned_blob;
using workspace::testing::put_track;
using workspace::testing::track_title;

class SyncRound : public TwoComputersTest {
 protected:
  // A rotation to epoch 2 signed by a, wrapping the keys of epochs 1 and 2 to the given devices.
  void rotate(const std::vector<const OpenWorkspace*>& to) {
    auto client = client_of(*a_);
    auto chain = found_workspace(*a_, entry_, client);
    ASSERT_TRUE(chain.has_value());
    auto keys = workspace::load_keyring(a_->folder, entry_);
    ASSERT_TRUE(keys.has_value());
    keys->emplace(2, crypto::SymmetricKey::copy_of(std::array<std::uint8_t, 32>{42}));
    sync::EpochRotated rotated{2, {}};
    for (const OpenWorkspace* device : to) {
      auto sealed = sync::seal_keyring(*keys, a_->workspace_id, device->device_id, device->encryption_key.public_key());
      ASSERT_TRUE(sealed.has_value());
      rotated.wraps.push_back(sync::Wrap{device->device_id, *sealed});
    }
    std::sort(rotated.wraps.begin(), rotated.wraps.end(), [](const auto& x, const auto& y) { return x.device < y.device; });
    const auto link = sync::sign_link(chain->state.length + 1, chain->state.head, rotated, a_->device_id, a_->signing_key);
    auto pushed = push_new_link(client, chain->links, link, sync::anchor_of(chain->state));
    ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
  }
};

TEST_F(SyncRound, NotesTheRoleAndTakesTheNewEpochKey) {
  EXPECT_FALSE(round(*b_).new_key);
  EXPECT_EQ(store::get_note(b_->database, "role").value_or(std::nullopt), "staff");
  EXPECT_EQ(store::get_note(a_->database, "role").value_or(std::nullopt), std::nullopt);
  EXPECT_EQ(round(*a_).role, sync::Role::owner);
  EXPECT_EQ(store::get_note(a_->database, "role").value_or(std::nullopt), "owner");

  rotate({&*a_, &*b_});
  const SyncOutcome taken = round(*b_);
  EXPECT_TRUE(taken.new_key);
  auto keys = workspace::load_keyring(b_->folder, entry_);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->size(), 2u);
  EXPECT_FALSE(round(*b_).new_key);

  // b's ops now travel under epoch 2, and a, taking the key in turn, reads them.
  put_track(*b_, "t1", "Sous la clé 2");
  EXPECT_EQ(round(*b_).authored.ops_pushed, 1u);
  const SyncOutcome read = round(*a_);
  EXPECT_TRUE(read.new_key);
  EXPECT_EQ(track_title(*a_, "t1"), "Sous la clé 2");
}

// b is revoked and the key rotated to a alone; a relay that still serves b (against its own
// rule) cannot give b the new key.
TEST_F(SyncRound, AComputerLeftOutOfTheRotationIsRefused) {
  {
    auto client = client_of(*a_);
    auto chain = found_workspace(*a_, entry_, client);
    ASSERT_TRUE(chain.has_value());
    const auto link = sync::sign_link(chain->state.length + 1, chain->state.head,
                                      sync::DeviceRevoked{b_->device_id, 1, std::nullopt}, a_->device_id, a_->signing_key);
    ASSERT_TRUE(push_new_link(client, chain->links, link, sync::anchor_of(chain->state)).has_value());
  }
  rotate({&*a_});
  relay_->enforce_revocation(false);
  auto client = client_of(*b_);
  auto outcome = sync_workspace(*b_, entry_, client);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(failure_message(outcome.error()),
            "the membership chain is not valid: this device was not given the new key: it has been removed");
  // Refused by the relay, as it should be, the removed computer is not in the chain.
  relay_->enforce_revocation(true);
  outcome = sync_workspace(*b_, entry_, client);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(failure_message(outcome.error()), "this computer is not in the workspace's membership chain");
}

TEST_F(SyncRound, AFailedPassLeavesTheRestOfTheRound) {
  put_pinned_blob(*a_, "a file");
  relay_->script("/pull", {200, "{}"});
  auto client = client_of(*a_);
  auto outcome = sync_workspace(*a_, entry_, client);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->first_error.has_value());
  EXPECT_EQ(failure_message(*outcome->first_error), "a message could not be decoded");
  EXPECT_EQ(outcome->authored, SyncPassCounts{});
  EXPECT_EQ(outcome->files_sent, 1u);
  EXPECT_TRUE(outcome->upload_completed);
  EXPECT_EQ(relay_->count("/pull"), 2u);  // the derived pass ran too

  // A refused upload is harmless.
  put_pinned_blob(*a_, "another file");
  relay_->script("/blobs/put/", {403, R"({"code":"not_today"})"});
  const SyncOutcome refused = round(*a_);
  EXPECT_TRUE(refused.upload_completed);
  EXPECT_FALSE(refused.quota_full);
  EXPECT_EQ(refused.files_sent, 0u);
}

// A stop after a batch was applied and before it was recorded: the next pass drops every op of
// it as taken in and records it.
TEST_F(SyncRound, ABatchAppliedButNotRecordedIsRecordedNextTime) {
  put_track(*a_, "t1", "One");
  round(*a_);
  EXPECT_EQ(round(*b_).authored.ops_received, 1u);
  ASSERT_TRUE(b_->database.execute("DELETE FROM local_log").has_value());
  const SyncOutcome again = round(*b_);
  EXPECT_EQ(again.authored.ops_received, 0u);
  EXPECT_EQ(again.authored.batches_recorded, 1u);
  EXPECT_EQ(log_rows(*a_), log_rows(*b_));
}

// b is made read-only from batch 2 while its pass still works from the chain it read before: its
// batch 2 reaches the relay, and a records it without applying it, numbering on after it.
TEST_F(SyncRound, ABatchFromAfterARoleCutIsRecordedNotApplied) {
  put_track(*b_, "t1", "Before");
  EXPECT_EQ(round(*b_).authored.ops_pushed, 1u);
  EXPECT_EQ(round(*a_).authored.ops_received, 1u);
  auto b_client = client_of(*b_);
  auto stale = found_workspace(*b_, entry_, b_client);
  ASSERT_TRUE(stale.has_value());
  {
    auto client = client_of(*a_);
    auto chain = found_workspace(*a_, entry_, client);
    ASSERT_TRUE(chain.has_value());
    const auto link = sync::sign_link(chain->state.length + 1, chain->state.head,
                                      sync::RoleSet{b_->device_id, sync::Role::read_only, 2, std::nullopt},
                                      a_->device_id, a_->signing_key);
    ASSERT_TRUE(push_new_link(client, chain->links, link, sync::anchor_of(chain->state)).has_value());
  }
  put_track(*b_, "t2", "After");
  auto keys = workspace::load_keyring(b_->folder, entry_);
  ASSERT_TRUE(keys.has_value());
  const DeviceContext device{b_->signing_key, *keys, b_->device_id, b_->incarnation, b_->blobs.dir() / "tmp"};
  auto pushed = sync_pass(b_->database, b_client, device, stale->state, "authored");
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
  EXPECT_EQ(pushed->ops_pushed, 1u);

  const SyncOutcome taken = round(*a_);
  EXPECT_EQ(taken.authored.batches_not_applied, 1u);
  EXPECT_EQ(taken.authored.ops_received, 0u);
  EXPECT_EQ(track_title(*a_, "t2"), "absent");
  EXPECT_EQ(track_title(*a_, "t1"), "Before");
  EXPECT_EQ(log_rows(*a_), log_rows(*b_));
  // The round now tells b it is read-only: it pushes nothing more.
  put_track(*b_, "t3", "Never sent");
  const SyncOutcome quiet = round(*b_);
  EXPECT_EQ(quiet.role, sync::Role::read_only);
  EXPECT_EQ(quiet.authored.ops_pushed, 0u);
}

}  // namespace
}  // namespace tallyhand::relay
