// Two computers of one workspace syncing through the loopback relay: convergence, catching up a
// page at a time, the relay's faults refused with nothing applied, and pinned blobs sent once.
#include <gtest/gtest.h>

#include "libs/relay/tests/relay_test_support.hpp"
#include "relay/endpoints.hpp"
#include "relay/pinned_upload.hpp"
#include "sync/batch.hpp"
#include "store/read.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::relay {
namespace {

using testing::TwoComputersTest;
using workspace::OpenWorkspace;
using workspace::testing::put_pinned_blob;
using workspace::testing::put_track;
using workspace::testing::track_title;

class SyncPass : public TwoComputersTest {};

TEST_F(SyncPass, TwoDevicesConverge) {
  put_track(*a_, "t1", "One");
  put_track(*a_, "t2", "Two");
  put_track(*a_, "t3", "Three");
  const SyncOutcome sent = round(*a_);
  EXPECT_EQ(sent.authored.ops_pushed, 3u);
  EXPECT_EQ(sent.authored.ops_received, 0u);  // its own batch came back: numbered, not new
  EXPECT_EQ(sent.authored.batches_recorded, 1u);
  const SyncOutcome received = round(*b_);
  EXPECT_EQ(received.authored.ops_received, 3u);
  EXPECT_EQ(received.role, sync::Role::staff);
  EXPECT_EQ(track_title(*b_, "t2"), "Two");
  EXPECT_EQ(log_rows(*a_), log_rows(*b_));
  ASSERT_EQ(log_rows(*a_).size(), 1u);

  // And back: b's change reaches a, and both logs still agree row for row.
  put_track(*b_, "t2", "Deux");
  EXPECT_EQ(round(*b_).authored.ops_pushed, 1u);
  EXPECT_EQ(round(*a_).authored.ops_received, 1u);
  EXPECT_EQ(track_title(*a_, "t2"), "Deux");
  EXPECT_EQ(log_rows(*a_), log_rows(*b_));
  // Nothing left to send: no push request.
  relay_->clear_requests();
  round(*a_);
  EXPECT_EQ(relay_->count("/push"), 0u);
  EXPECT_EQ(relay_->count("/pull"), 2u);
}

TEST_F(SyncPass, CatchesUpOnePageAtATime) {
  for (int i = 1; i <= 3; ++i) {
    put_track(*a_, "t" + std::to_string(i), "Track " + std::to_string(i));
    round(*a_);
  }
  auto limits = relay_->limits();
  limits.pull_page = 1;
  relay_->set_limits(limits);
  for (std::uint64_t pass = 1; pass <= 3; ++pass) {
    EXPECT_EQ(round(*b_).authored.ops_received, 1u);
    EXPECT_EQ(log_rows(*b_).size(), pass);
  }
  EXPECT_EQ(round(*b_).authored.ops_received, 0u);
  EXPECT_EQ(track_title(*b_, "t3"), "Track 3");
  EXPECT_EQ(log_rows(*a_), log_rows(*b_));
}

// A relay that pages by count alone may answer more than the client holds in memory at once
// (its limit here made small): the answer is kept in a scratch file and taken batch by batch.
// Before, an answer past the limit counted as a relay that cannot be reached, round after round.
TEST_F(SyncPass, AnAnswerLargerThanTheClientHoldsIsTakenBatchByBatch) {
  for (int i = 1; i <= 6; ++i) {
    put_track(*a_, "t" + std::to_string(i), std::string(300'000, static_cast<char>('a' + i)));
    round(*a_);
  }
  auto limits = relay_->limits();
  limits.pull_answer_bytes = 0;
  relay_->set_limits(limits);
  options_.answer_limit = 256 << 10;
  const SyncOutcome caught_up = round(*b_);
  EXPECT_EQ(caught_up.authored.ops_received, 6u);
  const std::string title = track_title(*b_, "t6");
  EXPECT_TRUE(title.size() == 300'000 && title.find_first_not_of('g') == std::string::npos) << title.substr(0, 40);
  EXPECT_EQ(log_rows(*a_), log_rows(*b_));
  // Nothing of an answer is left behind in the scratch folder.
  EXPECT_TRUE(std::filesystem::is_empty(b_->blobs.dir() / "tmp"));
}

// An op counts as sent the first time the relay takes it. While the relay pages one batch at a
// time, b's own batch comes back only once b has caught up, and b pushes it again every round
// before then (the relay keeps it under its first number): that is not sending it again.
TEST_F(SyncPass, AnOpIsCountedAsSentOnce) {
  for (int i = 1; i <= 3; ++i) {
    put_track(*a_, "a" + std::to_string(i), "From a");
    round(*a_);
  }
  auto limits = relay_->limits();
  limits.pull_page = 1;
  relay_->set_limits(limits);
  for (int i = 1; i <= 40; ++i) put_track(*b_, "b" + std::to_string(i), "From b");
  std::vector<std::uint64_t> pushed, sent;
  for (int pass = 0; pass < 5; ++pass) {
    const SyncOutcome outcome = round(*b_);
    pushed.push_back(outcome.authored.ops_pushed);
    sent.push_back(outcome.authored.ops_first_sent);
  }
  EXPECT_EQ(pushed, (std::vector<std::uint64_t>{40, 40, 40, 40, 0}));
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{40, 0, 0, 0, 0}));
  EXPECT_EQ(relay_->batches(ws(), "authored").size(), 4u);
  EXPECT_EQ(track_title(*a_, "b40"), "absent");
  round(*a_);
  round(*a_);
  round(*a_);
  round(*a_);
  EXPECT_EQ(track_title(*a_, "b40"), "From b");
}

// Each fault of the relay is refused with its text; nothing of the refused batch is applied or
// recorded, and the next honest answer is taken in full.
TEST_F(SyncPass, RelayFaultsAreRefusedWithNothingApplied) {
  put_track(*a_, "t1", "One");
  round(*a_);
  put_track(*a_, "t2", "Two");
  round(*a_);
  const std::pair<fakes::PullFault, std::string> faults[] = {
      {fakes::PullFault::swapped_body, "the relay's log was refused: a batch is not signed by the device it names"},
      {fakes::PullFault::forged_seq, "the relay's log was refused: batch 2 does not follow batch 0"},
      {fakes::PullFault::wrong_signature, "the relay's log was refused: a batch is not signed by the device it names"},
  };
  for (const auto& [fault, text] : faults) {
    relay_->fault_next_pull(fault);
    auto client = client_of(*b_);
    auto outcome = sync_workspace(*b_, entry_, client);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->first_error.has_value());
    EXPECT_EQ(failure_message(*outcome->first_error), text);
    EXPECT_EQ(track_title(*b_, "t1"), "absent");
    EXPECT_TRUE(log_rows(*b_).empty());
  }
  EXPECT_EQ(round(*b_).authored.ops_received, 2u);

  // A batch whose pusher saw another history at batch 1: the fork is refused.
  auto keyring = workspace::load_keyring(a_->folder, entry_);
  ASSERT_TRUE(keyring.has_value());
  sync::BatchHeader header;
  header.workspace = a_->workspace_id;
  header.stream = "authored";
  header.epoch = 1;
  header.device = a_->device_id;
  header.incarnation = a_->incarnation;
  header.seen_seq = 2;
  header.seen_log_hash.fill(0x5a);
  auto sealed = sync::crypt_batch(header, {}, keyring->at(1), a_->signing_key);
  ASSERT_TRUE(sealed.has_value());
  relay_->append_batch_raw(ws(), "authored", sealed->header, sealed->body,
                           fakes::RelayBytes(sealed->signature.begin(), sealed->signature.end()));
  auto client = client_of(*b_);
  auto outcome = sync_workspace(*b_, entry_, client);
  ASSERT_TRUE(outcome && outcome->first_error);
  EXPECT_EQ(failure_message(*outcome->first_error), "the relay's log was refused: the log forked at or before batch 2");
  EXPECT_EQ(log_rows(*b_).size(), 2u);
}

TEST_F(SyncPass, ABusyPushStillPullsThenFails) {
  put_track(*b_, "t9", "From b");
  round(*b_);
  put_track(*a_, "t1", "One");
  relay_->script("/push", {429, ""});
  auto client = client_of(*a_);
  auto outcome = sync_workspace(*a_, entry_, client);
  ASSERT_TRUE(outcome && outcome->first_error);
  EXPECT_EQ(failure_message(*outcome->first_error), "the relay asked to wait before trying again");
  EXPECT_EQ(track_title(*a_, "t9"), "From b");  // pulled and applied all the same
  EXPECT_EQ(round(*a_).authored.ops_pushed, 1u);
}

TEST_F(SyncPass, AReadOnlyComputerPushesNothing) {
  OpenWorkspace c = another_computer(*a_, "c");
  add_member(*a_, c, sync::Role::read_only);
  put_track(c, "t1", "Not sent");
  const SyncOutcome outcome = round(c);
  EXPECT_EQ(outcome.role, sync::Role::read_only);
  EXPECT_EQ(outcome.authored.ops_pushed, 0u);
  EXPECT_EQ(relay_->count("/push"), 0u);
}

class PinnedUpload : public SyncPass {};

TEST_F(PinnedUpload, EachBlobIsSentOnce) {
  put_pinned_blob(*a_, "first file");
  put_pinned_blob(*a_, "second file");
  EXPECT_EQ(round(*a_).files_sent, 2u);
  EXPECT_EQ(round(*a_).files_sent, 0u);
  EXPECT_EQ(relay_->count("/blobs/put/"), 2u);
  // The relay holds the store's encrypted files under their names in the store.
  for (const auto& [name, bytes] : relay_->blobs(ws())) {
    EXPECT_EQ(name.size(), 64u);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("file"), 0u);
  }
}

TEST_F(PinnedUpload, QuotaStopsAndTooLargeMarks) {
  put_pinned_blob(*a_, "one");
  put_pinned_blob(*a_, "two");
  put_pinned_blob(*a_, "three");
  relay_->script("/blobs/put/", {200, ""});
  relay_->script("/blobs/put/", {507, R"({"code":"quota"})"});
  auto client = client_of(*a_);
  auto counts = upload_pinned_blobs(a_->database, a_->blobs, client);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->blobs_uploaded, 1u);
  EXPECT_TRUE(counts->storage_full);
  EXPECT_EQ(relay_->count("/blobs/put/"), 2u);

  relay_->script("/blobs/put/", {413, R"({"code":"too_large"})"});
  counts = upload_pinned_blobs(a_->database, a_->blobs, client);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->blobs_refused_for_size, 1u);
  EXPECT_EQ(counts->blobs_uploaded, 1u);
  EXPECT_FALSE(counts->storage_full);
  EXPECT_EQ(count_blobs_too_large(a_->database).value_or(0), 1u);
  counts = upload_pinned_blobs(a_->database, a_->blobs, client);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->blobs_uploaded + counts->blobs_refused_for_size, 0u);
  EXPECT_EQ(relay_->count("/blobs/put/"), 4u);
}

// A stored file over 26,214,400 bytes is never sent: marked at once, counted, not offered again.
TEST_F(PinnedUpload, AFileOverTheLimitIsMarkedWithoutARequest) {
  put_pinned_blob(*a_, std::string(kBlobUploadLimit, 'x'));
  auto client = client_of(*a_);
  auto counts = upload_pinned_blobs(a_->database, a_->blobs, client);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->blobs_refused_for_size, 1u);
  EXPECT_EQ(relay_->count("/blobs/put/"), 0u);
  EXPECT_EQ(count_blobs_too_large(a_->database).value_or(0), 1u);
  EXPECT_EQ(round(*a_).files_too_large, 1u);
  EXPECT_EQ(relay_->count("/blobs/put/"), 0u);
}

}  // namespace
}  // namespace tallyhand::relay

namespace tallyhand::relay {
namespace {

TEST(SyncPassBatches, SizeBoundaries) {
  using Batches = std::vector<std::vector<std::size_t>>;
  const std::uint64_t largest[] = {100, kOpSizeLimit, kOpSizeLimit + 1, 100};
  const BatchPlan alone = plan_batches(largest);
  EXPECT_EQ(alone.batches, (Batches{{0}, {1}, {3}}));
  EXPECT_EQ(alone.too_large, (std::vector<std::size_t>{2}));
  const std::uint64_t two[] = {400'000, 400'000};
  EXPECT_EQ(plan_batches(two).batches, (Batches{{0}, {1}}));
  const std::uint64_t exact[] = {386'432, 400'000};
  EXPECT_EQ(plan_batches(exact).batches, (Batches{{0, 1}}));
  const std::uint64_t one_more[] = {386'433, 400'000};
  EXPECT_EQ(plan_batches(one_more).batches, (Batches{{0}, {1}}));
  EXPECT_TRUE(plan_batches({}).batches.empty());
}

}  // namespace
}  // namespace tallyhand::relay
