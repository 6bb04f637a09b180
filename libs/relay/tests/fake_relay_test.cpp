// The loopback relay's own checks, through the real client: what the later device, portal and
// joining tests rely on it to refuse.
#include <gtest/gtest.h>

#include "libs/relay/tests/relay_test_support.hpp"
#include "relay/endpoints.hpp"

namespace tallyhand::relay {
namespace {

using testing::RelayTest;
using workspace::OpenWorkspace;

// Unlike a client that has only a local workspace, this one has already published its genesis, so
// the relay knows the device and its key and each test can start with accepted requests.
class FakeRelay : public RelayTest {
 protected:
  void SetUp() override {
    a_.emplace(found_first());
    client_.emplace(client_of(*a_));
    ASSERT_TRUE(found_workspace(*a_, entry_, *client_).has_value());
  }
  // Flattens success and failure into one string, so each check is a single comparison and an
  // unexpected success prints as "answered".
  std::string refusal(const std::expected<std::vector<Bytes>, SyncError>& answer) {
    return answer ? "answered" : answer.error().message();
  }
  std::optional<OpenWorkspace> a_;
  std::optional<RelayClient> client_;
};

TEST_F(FakeRelay, ChecksEachSignedRequest) {
  // Signed with another key under this device's id.
  const auto other = crypto::signing_key_from_seed(std::array<std::uint8_t, 32>{3});
  // The ids are the real ones and only the key differs, so the refusal can come from nothing but
  // the signature.
  auto forger = new_relay_client(options_, a_->workspace_id, a_->device_id, other);
  EXPECT_EQ(refusal(fetch_links(*forger)), "the relay refused: bad_signature");
  // A device it does not know, and a clock far off.
  Id16 stranger{};
  stranger.fill(0x42);
  // Uses the same wrong key as before, yet the answer is unknown_device: the relay needs to know
  // the device before it can check a signature against its key.
  auto unknown = new_relay_client(options_, a_->workspace_id, stranger, other);
  EXPECT_EQ(refusal(fetch_links(*unknown)), "the relay refused: unknown_device");
  // Returns the same sixteen bytes at each call, which the replay check below depends on.
  const auto nonce = [] { return std::expected<std::array<std::uint8_t, 16>, crypto::CryptoError>(std::array<std::uint8_t, 16>{7}); };
  // A time of one millisecond after the epoch is far outside what the relay accepts.
  client_->set_sources({[] { return std::uint64_t{1}; }, nonce});
  EXPECT_EQ(refusal(fetch_links(*client_)), "the relay refused: stale");
  // The same nonce twice.
  client_->set_sources({[] {
                          // The real clock, in milliseconds, so that the time is no longer a
                          // reason to refuse and only the nonce matters.
                          return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                std::chrono::system_clock::now().time_since_epoch())
                                                                .count());
                        },
                        nonce});
  // The stale request carried this nonce too, yet it is accepted now: a request refused for its
  // time does not use up the nonce. The accepted one does, so the next call is a replay.
  EXPECT_EQ(refusal(fetch_links(*client_)), "answered");
  EXPECT_EQ(refusal(fetch_links(*client_)), "the relay refused: replay");
}

TEST_F(FakeRelay, ChecksLinksAndLimits) {
  auto chain = fetch_chain(*client_);
  ASSERT_TRUE(chain && chain->size() == 1);
  // A link that does not follow the chain's end, sent past the client's own rules.
  sync::RoleSet role{a_->device_id, sync::Role::owner, 0, std::nullopt};
  // Signed with the owner's real key, but numbered 5 with an empty predecessor, where the chain's
  // next link is number 2 and must follow its head.
  const auto stray = sync::sign_link(5, {}, role, a_->device_id, a_->signing_key);
  // The 1 is the chain's present length, so the relay gets as far as examining the link. With 0
  // below, the outdated position is reported before the bad link is.
  auto pushed = push_links(*client_, 1, sync::encode_link(stray));
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(pushed.error().message(), "the relay refused: bad_link");
  EXPECT_EQ(push_links(*client_, 0, sync::encode_link(stray)).error().message(),
            "the membership changed while this was being prepared: read it again and retry");
  // No room for another device.
  auto limits = relay_->limits();
  // The founding device already fills the single place.
  limits.max_devices = 1;
  relay_->set_limits(limits);
  OpenWorkspace b = another_computer(*a_, "b");
  // The anchor is taken from a first pass without one, then the chain is verified against it to
  // get the state the new link builds on.
  auto state = verify_chain(*chain, sync::anchor_of(*sync::verify_chain_unanchored(*chain)));
  ASSERT_TRUE(state.has_value());
  sync::DeviceAdded added{b.device_id, b.signing_key.public_key(), {}, std::nullopt};
  // This link is number 2, follows the head and is signed by the owner, so it meets the client's
  // own rules in push_new_link and only the relay's limit can refuse it.
  const auto link = sync::sign_link(2, state->head, added, a_->device_id, a_->signing_key);
  auto full = push_new_link(*client_, *chain, link, sync::anchor_of(*state));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message(), "the relay refused: too_many_devices");
  // The refused link must leave no trace: the chain still holds the genesis alone.
  EXPECT_EQ(relay_->links(hex_id(a_->workspace_id)).size(), 1u);
}

TEST_F(FakeRelay, KeepsPortalDocumentsAndQuestionsPerWorkspace) {
  ASSERT_TRUE(upload_portal_document(*client_, "ab12", Bytes{1, 2, 3}).has_value());
  EXPECT_EQ(relay_->portal_doc("ab12"), (fakes::RelayBytes{1, 2, 3}));
  // Added directly at the relay, as if asked through the portal; the returned id is what the
  // client must later see and acknowledge.
  const std::uint64_t id = relay_->add_question("ab12", {9, 9});
  relay_->add_question("ffff", {8});  // a portal of nobody's
  auto questions = fetch_portal_questions(*client_);
  ASSERT_TRUE(questions.has_value());
  // The question for "ffff" is held back, because this workspace has no such document.
  ASSERT_EQ(questions->size(), 1u);
  EXPECT_EQ(questions->at(0).id, id);
  EXPECT_EQ(questions->at(0).portal, "ab12");
  EXPECT_EQ(questions->at(0).sealed, (Bytes{9, 9}));

  // Another workspace may neither take the document over nor acknowledge its questions.
  relay_->check_freshness(false);
  // A second, complete workspace with its own genesis, so the refusals below are about ownership
  // and not about an unknown device.
  OpenWorkspace other = found_first("other");
  auto stranger = client_of(other);
  ASSERT_TRUE(found_workspace(other, entry_, stranger).has_value());
  auto taken = upload_portal_document(stranger, "ab12", Bytes{4});
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message(), "the relay refused: not_owner");
  const std::uint64_t ids[] = {id};
  // Acknowledging another workspace's question is answered as a success but removes nothing, as
  // the count of one right after shows.
  ASSERT_TRUE(ack_portal_questions(stranger, ids).has_value());
  EXPECT_EQ(fetch_portal_questions(*client_)->size(), 1u);
  ASSERT_TRUE(ack_portal_questions(*client_, ids).has_value());
  EXPECT_TRUE(fetch_portal_questions(*client_)->empty());
  // The stranger gets false and not an error, the same as for a missing document. The owner's drop
  // then returns true, which shows the document was still there.
  EXPECT_EQ(portal_drop(stranger, "ab12").value_or(true), false);
  EXPECT_EQ(portal_drop(*client_, "ab12").value_or(false), true);
}

TEST_F(FakeRelay, RefusesBlobsOverItsLimitAndQuota) {
  auto limits = relay_->limits();
  // At most 4 bytes per blob and 6 in total, small enough to follow by hand.
  limits.blob_max = 4;
  limits.quota = 6;
  relay_->set_limits(limits);
  // Five bytes break the limit for one blob although the quota would have room for them.
  EXPECT_EQ(upload_blob(*client_, "aa", Bytes(5)).error().message(), "the relay refused: too_large");
  ASSERT_TRUE(upload_blob(*client_, "aa", Bytes(4)).has_value());
  // Four bytes are stored already, and three more would make 7 of the 6 allowed.
  EXPECT_EQ(upload_blob(*client_, "bb", Bytes(3)).error().message(), "the relay refused: quota");
  ASSERT_TRUE(upload_blob(*client_, "aa", Bytes(2)).has_value());  // replacing counts the difference
  // "aa" has shrunk from 4 bytes to 2, so the same upload that was refused now brings the total to
  // only 5.
  ASSERT_TRUE(upload_blob(*client_, "bb", Bytes(3)).has_value());
}

// "/blobs/get/": the bytes as they were put, 404 for a name it does not hold (which the client
// reads as "not there yet"), and its own refusals of a bad name, a body, an unsigned request.
TEST_F(FakeRelay, ServesBlobsByName) {
  // The 0 and the 255 make sure the bytes are not treated as text or cut at a zero.
  const Bytes put{1, 2, 3, 0, 255};
  ASSERT_TRUE(upload_blob(*client_, "ab12", put).has_value());
  Bytes got;
  // Appends, since an answer may come in several pieces. It writes into the shared buffer, which
  // must therefore be cleared before the next download.
  const AnswerSink into = [&](std::span<const std::uint8_t> piece) {
    got.insert(got.end(), piece.begin(), piece.end());
    return true;
  };
  EXPECT_EQ(download_blob(*client_, "ab12", into).value_or(false), true);
  EXPECT_EQ(got, put);
  got.clear();
  EXPECT_EQ(download_blob(*client_, "cd34", into).value_or(true), false);
  // The body of a 404 must not reach the sink, or a refusal could end up in the caller's file.
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(download_blob(*client_, "not-hex", into).error().detail(), "bad_blob_name");
  // Two and not three: the client refused "not-hex" itself and sent nothing.
  EXPECT_EQ(relay_->count("/blobs/get/"), 2u);

  // Goes below download_blob, whose own check of the name would stop these requests, so that the
  // relay's checks are reached. A failed exchange also comes back as its message.
  const auto raw = [&](std::string_view path, std::string_view body, bool sign) {
    auto answer = sign_relay_request(*client_, path, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
                                     "application/octet-stream", sign);
    return answer ? relay_refusal_error(*answer).message() : answer.error().message();
  };
  // Each of the three requests has one thing wrong: a body, a name that is not hex, and no
  // signature.
  EXPECT_EQ(raw("/blobs/get/ab12", "x", true), "the relay refused: bad_request");
  EXPECT_EQ(raw("/blobs/get/zz", "", true), "the relay refused: bad_request");
  EXPECT_EQ(raw("/blobs/get/ab12", "", false), "the relay refused: bad_request");
  // Another workspace's computer does not get this one's files.
  OpenWorkspace other = found(path("other")).value();
  auto stranger = client_of(other);
  ASSERT_TRUE(found_workspace(other, entry_, stranger).has_value());
  // The name exists, but in the first workspace, so the answer is the same as for a blob nobody
  // stored.
  EXPECT_EQ(download_blob(stranger, "ab12", into).value_or(true), false);
}

}  // namespace
}  // namespace tallyhand::relay
