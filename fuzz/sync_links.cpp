// The membership link and change readers. Whatever reads is written again in the written form,
// which reads back to the same record and is a fixed point; a link that reads goes through the
// chain verification (as a first link and after a genesis) without harm; a refusal is always
// the one decode error. A chain that verifies reads the same anchored where it was verified, and
// is refused by a computer that verified more of it or another link at a length it verified.
#include "crypto/sign.hpp"
#include "fuzz_support.hpp"
#include "sync/chain.hpp"
#include "sync/link.hpp"

using namespace tallyhand;

namespace {

const crypto::SigningKey& founder_key() {
  static const crypto::SigningKey key = [] {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x5a);
    return crypto::signing_key_from_seed(seed);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes bytes(data, size);

  const auto change = sync::decode_change(bytes);
  if (change) {
    const auto written = sync::encode_change(*change);
    const auto again = sync::decode_change(written);
    FUZZ_CHECK(again && *again == *change);
    FUZZ_CHECK(sync::encode_change(*again) == written);
  } else {
    FUZZ_CHECK(change.error().kind() == sync::SyncError::Kind::undecodable);
  }

  const auto link = sync::decode_links(bytes);
  if (!link) {
    FUZZ_CHECK(link.error().kind() == sync::SyncError::Kind::undecodable);
    return 0;
  }
  const auto written = sync::encode_link(*link);
  const auto again = sync::decode_links(written);
  FUZZ_CHECK(again && *again == *link);
  FUZZ_CHECK(sync::encode_link(*again) == written);

  // As a first link, and after a genesis of the founder's: a chain error or a state, never more.
  const std::vector<sync::Link> alone = {*link};
  const auto first = sync::verify_chain_unanchored(alone);
  FUZZ_CHECK(first || first.error().kind() == sync::SyncError::Kind::chain_invalid);
  sync::Id16 founder{};
  founder.fill(0x0f);
  const sync::Link genesis = sync::sign_link(
      1, sync::Bytes32{}, sync::Genesis{sync::Id16{}, founder, founder_key().public_key(), {}, {}}, founder, founder_key());
  const std::vector<sync::Link> chain = {genesis, *link};
  const auto second = sync::verify_chain_unanchored(chain);
  FUZZ_CHECK(second || second.error().kind() == sync::SyncError::Kind::chain_invalid);
  if (!second) return 0;

  // Anchored where it was verified, the chain reads the same; a computer that verified more of it,
  // or another link at a length it verified, refuses it with the rule that says so.
  const sync::ChainAnchor anchor = sync::anchor_of(*second);
  const auto anchored = sync::verify_chain(chain, anchor);
  FUZZ_CHECK(anchored && *anchored == *second);
  const auto refused = [&](sync::ChainPosition seen, std::string_view rule) {
    sync::ChainAnchor moved = anchor;
    moved.seen = seen;
    const auto verified = sync::verify_chain(chain, moved);
    FUZZ_CHECK(!verified && verified.error().kind() == sync::SyncError::Kind::chain_invalid);
    FUZZ_CHECK(verified.error().detail() == rule);
  };
  refused({second->length + 1, second->head}, sync::rule::kOlderChain);
  sync::Bytes32 other = second->head;
  other[0] ^= 1;
  refused({second->length, other}, sync::rule::kForkedChain);
  return 0;
}
