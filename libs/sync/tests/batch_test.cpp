/*
 * Seals batches with `crypt_batch`, opens them with `open_batch` and checks the padding, the keys
 * and the exact error texts. The builders share fixed tags: the header names device 0xd1 in
 * workspace 0x01, `seal` signs with that device's key, and a default batch opens with
 * `epoch_keys({1})`. A refusal case takes a batch and breaks one part of it, signing afresh where
 * a broken signature would hide a later step. The key tally is compared before and after a call,
 * because sealing the fixtures moves its counters too.
 */
#include "sync/batch.hpp"

#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "crypto/random.hpp"
#include "crypto/seal.hpp"
#include "test_keys.hpp"

namespace tallyhand::sync {
namespace {

using testing::id_of;
using testing::key_of;
using testing::signing_key;
using Bytes = std::vector<std::uint8_t>;

// The device must stay 0xd1, since `chain_of_d1` knows no other. The count of 1 is not tied to the
// ops: `sample_ops` gives two, and such a batch still opens.
BatchHeader header_of(std::uint32_t epoch = 1, std::string stream = "authored") {
  BatchHeader h;
  h.workspace = id_of(0x01);
  h.stream = std::move(stream);
  h.epoch = epoch;
  h.device = id_of(0xd1);
  h.incarnation = id_of(0x1c);
  h.batch_id = id_of(0xba);
  h.count = 1;
  h.membership_head.fill(0xaa);
  return h;
}

// An op whose list encoding (one op) is `size` bytes: 81 83 <skeleton> 80 80.
std::vector<Wire> ops_of_list_size(std::size_t size) {
  // The size is found by trial because the skeleton's CBOR length head grows from one byte to two
  // at 24 entries and to three at 256. For 1020 bytes the loop stops at k = 1013: 2 + 3 + 1013 +
  // 2. A size such as 29 falls in a jump and is not met.
  for (std::size_t k = 0; k < size; ++k) {
    std::vector<Wire> ops(1);
    ops[0].skeleton.assign(k, 0x01);
    if (encode_op_list(ops).size() == size) return ops;
  }
  ADD_FAILURE() << "no op list of " << size << " bytes";
  return {};
}

std::vector<Wire> sample_ops() {
  Wire op;
  op.skeleton = {0xa1, 0x01, 0x02};
  op.signature = Bytes(64, 0x33);
  op.payloads = {{0, "identity", {9, 8, 7}, R"({"title":"A"})"}};
  return {op, op};
}

// Epoch e gets the key of tag 0x40 + e: 0x41 for epoch 1, 0x42 for epoch 2. `seal` uses the same
// sum, so the two must change together.
EpochKeys epoch_keys(std::initializer_list<std::uint32_t> epochs) {
  EpochKeys keys;
  for (const std::uint32_t e : epochs) keys.emplace(e, key_of(static_cast<std::uint8_t>(0x40 + e)));
  return keys;
}

DeviceSigningKeys chain_of_d1() {
  return [](const Id16& device) -> std::optional<crypto::PublicKey> {
    if (device == id_of(0xd1)) return signing_key(0xd1).public_key();
    return std::nullopt;
  };
}

// `key_epoch` is apart from `h.epoch` so that a header can name one epoch while the body is sealed
// under another. The signer is 0xd1 whatever device the header names.
SealedBatch seal(const BatchHeader& h, std::span<const Wire> ops, std::uint32_t key_epoch) {
  return crypt_batch(h, ops, key_of(static_cast<std::uint8_t>(0x40 + key_epoch)), signing_key(0xd1)).value();
}

// A batch whose plaintext is given as it stands, signed properly: for the steps after opening.
SealedBatch seal_plaintext(const BatchHeader& h, const Bytes& plaintext) {
  // The header is encoded first because the seal binds the body to it, and the signature comes
  // last because it covers both. The key is that of epoch 1, so the header must name epoch 1. No
  // length or padding is added to the plaintext.
  SealedBatch batch;
  batch.header = encode_batch_header(h);
  const auto key = derive_batch_key(key_of(0x41), h.stream, h.workspace);
  batch.body = crypto::seal(key, batch.header, plaintext).value();
  batch.signature = crypto::sign_with_context(signing_key(0xd1), "batch", batch_signed_message(batch.header, batch.body));
  return batch;
}

std::expected<OpenedBatch, SyncError> open(const SealedBatch& b, const EpochKeys& keys = epoch_keys({1})) {
  return open_batch(b.header, b.body, b.signature, chain_of_d1(), keys);
}

TEST(SealedBatch, SealsAndOpens) {
  const BatchHeader h = header_of();
  const auto ops = sample_ops();
  const SealedBatch batch = seal(h, ops, 1);
  EXPECT_EQ(batch.header, encode_batch_header(h));
  const auto opened = open(batch);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(opened->header, h);
  EXPECT_EQ(opened->ops, ops);
  EXPECT_TRUE(crypto::verify_with_context(signing_key(0xd1).public_key(), "batch",
                                          batch_signed_message(batch.header, batch.body), batch.signature));
}

// The plaintext is a 4-byte length, the list, then zeros. 1020 + 4 fills 1024 exactly, 1021 + 4 =
// 1025 moves up to 2048, and 2044 + 4 fills 2048.
TEST(SealedBatch, PaddingBoundary) {
  for (const auto& [list, plaintext] : {std::pair{1020u, 1024u}, {1021u, 2048u}, {0u, 1024u}, {2044u, 2048u}}) {
    SCOPED_TRACE(list);
    Bytes encoding(list, 0);
    EXPECT_EQ(batch_plaintext(encoding).size(), plaintext);
    // No op list encodes to zero bytes, an empty one being the single byte 80, so this row checks
    // the padding alone.
    if (list == 0) continue;
    const auto ops = ops_of_list_size(list);
    const SealedBatch batch = seal(header_of(), ops, 1);
    EXPECT_EQ(batch.body.size(), plaintext + crypto::kSealOverhead);
    const auto key = derive_batch_key(key_of(0x41), "authored", id_of(0x01));
    const auto opened = crypto::open_sealed(key, batch.header, batch.body).value();
    // The length is big-endian: 1021 is 00 00 03 fd.
    const Bytes expected_head = {static_cast<std::uint8_t>(list >> 24), static_cast<std::uint8_t>(list >> 16),
                                 static_cast<std::uint8_t>(list >> 8), static_cast<std::uint8_t>(list)};
    EXPECT_EQ(Bytes(opened.bytes().begin(), opened.bytes().begin() + 4), expected_head);
    EXPECT_TRUE(std::all_of(opened.bytes().begin() + 4 + list, opened.bytes().end(), [](auto b) { return b == 0; }));
  }
}

TEST(SealedBatch, OneKeyPerStreamAndEpoch) {
  const auto authored = derive_batch_key(key_of(0x41), "authored", id_of(0x01));
  EXPECT_TRUE(authored == derive_batch_key(key_of(0x41), "authored", id_of(0x01)));
  EXPECT_FALSE(authored == derive_batch_key(key_of(0x41), "derived", id_of(0x01)));
  EXPECT_FALSE(authored == derive_batch_key(key_of(0x42), "authored", id_of(0x01)));
  EXPECT_FALSE(authored == derive_batch_key(key_of(0x41), "authored", id_of(0x02)));
  const auto ops = sample_ops();
  const SealedBatch one = seal(header_of(), ops, 1);
  const SealedBatch two = seal(header_of(), ops, 1);
  // The key, header and ops are equal here, so the difference must come from fresh random bytes
  // drawn by each seal.
  EXPECT_NE(Bytes(one.body.begin(), one.body.begin() + 24), Bytes(two.body.begin(), two.body.begin() + 24));
  // The derived stream's batch does not open as an authored one.
  SealedBatch derived = seal(header_of(1, "derived"), ops, 1);
  EXPECT_TRUE(open(derived).has_value());
  const auto key = derive_batch_key(key_of(0x41), "authored", id_of(0x01));
  EXPECT_FALSE(crypto::open_sealed(key, derived.header, derived.body).has_value());
}

// The six opening steps, in their order, with their exact messages.
TEST(SealedBatch, OpenErrorTable) {
  const auto ops = sample_ops();
  const SealedBatch good = seal(header_of(), ops, 1);

  SealedBatch garbled_header = good;
  garbled_header.header = {0xa0};
  SealedBatch short_signature = good;
  SealedBatch count_changed = good;
  // The count goes from 1 to 7, both one-byte integers in CBOR, so a single header byte differs
  // from what was signed.
  count_changed.header = encode_batch_header([] {
    BatchHeader h = header_of();
    h.count = 7;
    return h;
  }());
  SealedBatch count_changed_resigned = count_changed;
  // With a valid signature over the changed header the batch passes step 2 and fails at the seal,
  // which is bound to the original header.
  count_changed_resigned.signature = crypto::sign_with_context(
      signing_key(0xd1), "batch", batch_signed_message(count_changed.header, count_changed.body));
  SealedBatch other_device = seal([] {
    BatchHeader h = header_of();
    h.device = id_of(0xd2);
    return h;
  }(), ops, 1);
  SealedBatch signed_by_other = good;
  signed_by_other.signature =
      crypto::sign_with_context(signing_key(0xd2), "batch", batch_signed_message(good.header, good.body));
  SealedBatch epoch2 = seal(header_of(2), ops, 2);
  // The header names epoch 1, the body was sealed under epoch 2's key.
  SealedBatch wrong_epoch_key = seal(header_of(1), ops, 2);
  SealedBatch body39 = good;
  body39.body.resize(39);
  // Signed again over the cut body; otherwise step 2 would refuse it before the body's length
  // matters.
  body39.signature = crypto::sign_with_context(signing_key(0xd1), "batch", batch_signed_message(good.header, body39.body));
  const SealedBatch plaintext3 = seal_plaintext(header_of(), Bytes{0, 0, 0});
  const SealedBatch beyond = seal_plaintext(header_of(), Bytes{0, 0, 0, 5, 0x80, 0, 0, 0});
  const SealedBatch not_a_list = seal_plaintext(header_of(), Bytes{0, 0, 0, 1, 0xa0});
  // The length covers only 80, the empty list; the ff after it is not zero padding, yet the batch
  // opens.
  const SealedBatch empty_list = seal_plaintext(header_of(), Bytes{0, 0, 0, 1, 0x80, 0xff});

  // `signature_size` says how many bytes from the front of the signature are passed, and the first
  // character of `name` is the step, which the tally check reads.
  struct Row {
    const char* name;
    const SealedBatch* batch;
    std::size_t signature_size;
    SyncError::Kind kind;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"1: the header does not read", &garbled_header, 64, SyncError::Kind::undecodable, "a message could not be decoded"},
      {"2: a 63-byte signature", &short_signature, 63, SyncError::Kind::log_refused,
       "the relay's log was refused: a batch signature has the wrong length"},
      {"2: an empty signature", &short_signature, 0, SyncError::Kind::log_refused,
       "the relay's log was refused: a batch signature has the wrong length"},
      {"2: one byte of the header changed", &count_changed, 64, SyncError::Kind::log_refused,
       "the relay's log was refused: a batch is not signed by the device it names"},
      {"2: signed by another device", &signed_by_other, 64, SyncError::Kind::log_refused,
       "the relay's log was refused: a batch is not signed by the device it names"},
      {"2: a device the chain does not name", &other_device, 64, SyncError::Kind::log_refused,
       "the relay's log was refused: a batch is not signed by the device it names"},
      {"3: no key for its epoch", &epoch2, 64, SyncError::Kind::log_refused,
       "the relay's log was refused: no key for epoch 2: the membership chain must be read first"},
      {"4: a body of 39 bytes", &body39, 64, SyncError::Kind::crypto, "the data is too short or malformed"},
      {"4: sealed under another epoch's key", &wrong_epoch_key, 64, SyncError::Kind::crypto,
       "the data could not be opened"},
      {"4: the changed header signed afresh", &count_changed_resigned, 64, SyncError::Kind::crypto,
       "the data could not be opened"},
      {"5: a plaintext of 3 bytes", &plaintext3, 64, SyncError::Kind::undecodable, "a message could not be decoded"},
      {"5: a length beyond the plaintext", &beyond, 64, SyncError::Kind::undecodable, "a message could not be decoded"},
      {"6: the op list does not read", &not_a_list, 64, SyncError::Kind::undecodable, "a message could not be decoded"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = detail::batch_key_tally();
    const auto signature = std::span<const std::uint8_t>(row.batch->signature).first(row.signature_size);
    const auto got = open_batch(row.batch->header, row.batch->body, signature, chain_of_d1(), epoch_keys({1}));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), row.kind);
    EXPECT_EQ(got.error().message(), row.message);
    // A batch key was derived only from step 4 on, and it never outlives the call.
    const auto after = detail::batch_key_tally();
    // Steps 1 to 3 derive no key. Step 1 is told by its name because its text is the same as that
    // of steps 5 and 6. `||` binds tighter than `?:`, so the two tests form one condition.
    EXPECT_EQ(after.derived - before.derived, row.message.starts_with("the relay's log") || row.name[0] == '1' ? 0u : 1u);
    EXPECT_EQ(after.wiped - before.wiped, after.derived - before.derived);
  }
  // The one-byte list after the length reads, the rest of the plaintext is not looked at.
  const auto read = open(empty_list);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->ops.empty());
  // Version, incarnation, batch id, membership head and count are not checked.
  BatchHeader odd = header_of();
  // These values are set before sealing, so the signature and the seal both hold over them; a
  // count of 5 goes with two ops.
  odd.version = 9;
  odd.count = 5;
  odd.batch_id = id_of(0);
  ASSERT_TRUE(open(seal(odd, ops, 1)).has_value());
}

TEST(SealedBatch, BatchKeyWipedOnEveryPath) {
  const auto ops = sample_ops();
  auto before = detail::batch_key_tally();
  const SealedBatch batch = seal(header_of(), ops, 1);
  ASSERT_TRUE(open(batch).has_value());
  auto after = detail::batch_key_tally();
  EXPECT_EQ(after.derived - before.derived, 2u);
  EXPECT_EQ(after.wiped - before.wiped, 2u);

  before = detail::batch_key_tally();
  {
    const crypto::detail::ScopedRandomFailureForTesting no_random;
    // `crypt_batch` is called directly because `seal` would throw on the missing value. The batch
    // key is derived before the random bytes fail, so even this call counts one key, wiped by the
    // time it returns.
    const auto failed = crypt_batch(header_of(), ops, key_of(0x41), signing_key(0xd1));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "the system could not provide random bytes");
  }
  after = detail::batch_key_tally();
  EXPECT_EQ(after.derived - before.derived, 1u);
  EXPECT_EQ(after.wiped - before.wiped, 1u);
}

}  // namespace
}  // namespace tallyhand::sync
