// The membership link and change readers. Whatever reads is written again in the written form,
// which reads back to the same record and is a fixed point; a link that reads goes through the
// chain verification (as a first link and after a genesis) without harm; a refusal is always
// the one decode error.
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
  return 0;
}
