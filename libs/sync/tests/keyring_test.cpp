/*
 * Checks how a ring of epoch keys is sealed for one device and opened again. seal_keyring writes
 * the ring as a CBOR list of epoch and key pairs and encrypts it to the device's wrap key, bound
 * to workspace, epoch and device through keyring_info. load_keyrings must be given the same three
 * values, and then also compares the highest epoch inside with the one asked for. The tests
 * therefore tell three refusals apart: a box that does not open, a plaintext that does not decode,
 * and a ring that does not fit its epoch.
 */
#include "sync/keyring.hpp"

#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "crypto/random.hpp"
#include "sync/cbor.hpp"
#include "test_keys.hpp"

namespace tallyhand::sync {
namespace {

using testing::id_of;
using testing::key_of;
using testing::wrap_key;
using Bytes = std::vector<std::uint8_t>;

// kD goes with wrap_key(0xd1) and kE with wrap_key(0xe1); a test that crosses them expects a
// refusal.
const Id16 kW = id_of(0x11);
const Id16 kD = id_of(0xd1);
const Id16 kE = id_of(0xe1);

// The key for epoch e is key_of of e's low byte, which is why the expected pairs below read {1,
// 1}, {2, 2}.
EpochKeys keys_of(std::initializer_list<std::uint32_t> epochs) {
  EpochKeys keys;
  for (const std::uint32_t e : epochs) keys.emplace(e, key_of(static_cast<std::uint8_t>(e)));
  return keys;
}

// A box sealed for (kW, epoch, kD) around any plaintext, as no writer of ours would make it.
Bytes raw_box(std::uint32_t epoch, const Bytes& plaintext) {
  // The same info that load_keyrings works with, so the box opens and only the plaintext decides
  // the result.
  const auto info = keyring_info(kW, epoch, kD);
  return crypto::hpke_seal(wrap_key(0xd1).public_key(), info, plaintext).value();
}

// Compares in the ring's own iteration order, so expected has to list its epochs rising.
void expect_keys(const EpochKeys& keys, const std::vector<std::pair<std::uint32_t, std::uint8_t>>& expected) {
  // Stops this helper on a size mismatch, before the iterator could run past the end.
  ASSERT_EQ(keys.size(), expected.size());
  auto it = keys.begin();
  for (const auto& [epoch, fill] : expected) {
    EXPECT_EQ(it->first, epoch);
    EXPECT_TRUE(it->second == key_of(fill)) << "epoch " << epoch;
    ++it;
  }
}

TEST(Keyring, InfoAndPlaintextBytes) {
  const auto info = keyring_info(kW, 3, kD);
  // The info is the prefix, the workspace, the epoch as four big-endian bytes and the device, with
  // nothing between them.
  EXPECT_EQ(base::hex_encode(info),
            base::hex_encode(std::string_view("veldmark/v1/keyring/")) + base::hex_encode(kW) + "00000003" +
                base::hex_encode(kD));
  const base::Secret plaintext = keyring_plaintext(keys_of({1, 2}));
  // 82 is the list of two, 82 the first pair, 01 its epoch, 98 20 an array of 32, and 01 the first
  // key byte. Both fills are below 24, so each key byte takes one byte: 1 + 2 * 36 = 73 in all.
  EXPECT_EQ(base::hex_encode(plaintext.bytes().first(6)), "828201982001");
  EXPECT_EQ(plaintext.size(), 1u + 2 * (1 + 1 + 2 + 32));
}

TEST(Keyring, SealedForThreeEpochsOpensForTheThird) {
  const auto box = seal_keyring(keys_of({1, 2, 3}), kW, kD, wrap_key(0xd1).public_key()).value();
  const auto keys = load_keyrings(kW, 3, kD, wrap_key(0xd1), box);
  ASSERT_TRUE(keys.has_value());
  expect_keys(*keys, {{1, 1}, {2, 2}, {3, 3}});
  ASSERT_NE(first_epoch_key(*keys), nullptr);
  EXPECT_TRUE(*first_epoch_key(*keys) == key_of(1));
}

TEST(Keyring, WrongEpochIsCryptoError) {
  const auto box = seal_keyring(keys_of({1, 2, 3}), kW, kD, wrap_key(0xd1).public_key()).value();
  struct Row {
    const char* name;
    Id16 workspace;
    std::uint32_t epoch;
    Id16 device;
    std::uint8_t wrap;
  };
  // The box was sealed for kW, epoch 3 and kD. Even epoch 2, whose key is inside, does not open
  // it, because the epoch is part of the info. The last row changes the wrap key alone.
  for (const Row& row : {Row{"epoch 2", kW, 2, kD, 0xd1}, Row{"epoch 4", kW, 4, kD, 0xd1},
                         Row{"another workspace", id_of(0x12), 3, kD, 0xd1}, Row{"device E", kE, 3, kE, 0xe1},
                         Row{"D's id with E's key", kW, 3, kD, 0xe1}}) {
    SCOPED_TRACE(row.name);
    const auto keys = load_keyrings(row.workspace, row.epoch, row.device, wrap_key(row.wrap), box);
    ASSERT_FALSE(keys.has_value());
    EXPECT_EQ(keys.error().kind(), SyncError::Kind::crypto);
    // One message for all rows: it does not tell which of the values was wrong.
    EXPECT_EQ(keys.error().message(), "the data could not be opened");
  }
}

TEST(Keyring, EdgeTable) {
  const Bytes key1(32, 1);
  const Bytes key9(32, 9);
  // One pair as the writer makes it, or with a third element, as a later form of the record might
  // have.
  auto entry = [](std::uint32_t epoch, const Bytes& key, bool extra = false) {
    Bytes out;
    CborOut w(out);
    w.array(extra ? 3 : 2);
    w.uint(epoch);
    w.byte_array(key);
    if (extra) w.text("later");
    return out;
  };
  auto list = [](std::initializer_list<Bytes> entries) {
    Bytes out;
    // Writes only the list's head; the entries are already encoded and are appended as they are.
    CborOut(out).array(entries.size());
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
  };
  struct Row {
    const char* name;
    std::uint32_t epoch;
    Bytes plaintext;
    std::optional<std::vector<std::pair<std::uint32_t, std::uint8_t>>> keys;  // nothing: refused
    SyncError::Kind error = SyncError::Kind::undecodable;
  };
  // A ring that decodes must also have the asked epoch as its highest: 3 sent for 4 is
  // chain_invalid. An empty ring counts as 0, so it passes for epoch 0 and fails for 1. Gaps are
  // accepted. 8101 is an array holding just the number 1, and 1b 00000001 00000000 is the integer
  // 2^32, one more than a 32-bit epoch can hold.
  const std::vector<Row> rows = {
      {"epochs 1 and 3, without 2", 3, list({entry(1, key1), entry(3, Bytes(32, 3))}),
       std::vector<std::pair<std::uint32_t, std::uint8_t>>{{1, 1}, {3, 3}}},
      {"epoch 1 twice: the later wins", 1, list({entry(1, key1), entry(1, key9)}),
       std::vector<std::pair<std::uint32_t, std::uint8_t>>{{1, 9}}},
      {"an entry of 3 elements: the third skipped", 1, list({entry(1, key1, true)}),
       std::vector<std::pair<std::uint32_t, std::uint8_t>>{{1, 1}}},
      {"the empty ring, sent for epoch 0", 0, list({}), std::vector<std::pair<std::uint32_t, std::uint8_t>>{}},
      {"sent for 4, highest entry 3", 4, list({entry(1, key1), entry(3, key1)}), std::nullopt,
       SyncError::Kind::chain_invalid},
      {"the empty ring sent for 1", 1, list({}), std::nullopt, SyncError::Kind::chain_invalid},
      {"an entry of 1 element", 1, list({base::hex_decode("8101").value()}), std::nullopt},
      {"a key of 31 bytes", 1, list({entry(1, Bytes(31, 1))}), std::nullopt},
      {"an epoch of 2^32", 1, list({entry(1, key1), base::hex_decode("821b0000000100000000").value()}), std::nullopt},
      {"a map instead of the list", 1, base::hex_decode("a0").value(), std::nullopt},
      {"nothing", 1, Bytes{}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Sealed and loaded for the same epoch, so no row fails at decryption.
    const auto keys = load_keyrings(kW, row.epoch, kD, wrap_key(0xd1), raw_box(row.epoch, row.plaintext));
    if (row.keys) {
      ASSERT_TRUE(keys.has_value()) << keys.error().message();
      expect_keys(*keys, *row.keys);
    } else {
      ASSERT_FALSE(keys.has_value());
      EXPECT_EQ(keys.error().kind(), row.error);
      if (row.error == SyncError::Kind::chain_invalid) {
        EXPECT_EQ(keys.error().message(),
                  "the membership chain is not valid: a keyring does not match the epoch it was sent for");
      } else {
        EXPECT_EQ(keys.error().message(), "a message could not be decoded");
      }
    }
  }
}

TEST(Keyring, NewestFirstFindsTheEpochItWasSentFor) {
  // A welcome sealed for epoch 2 while the chain is at epoch 3.
  const auto box = seal_keyring(keys_of({1, 2}), kW, kD, wrap_key(0xd1).public_key()).value();
  // The last two arguments are the lowest and highest epoch to try; 1 to 3 takes in the 2 it was
  // sealed for.
  const auto keys = open_keyring_newest_first(box, kW, kD, wrap_key(0xd1), 1, 3);
  ASSERT_TRUE(keys.has_value());
  expect_keys(*keys, {{1, 1}, {2, 2}});
  // 3 to 3 leaves out epoch 2, 3 to 1 is an empty range, and the last call names another device.
  EXPECT_FALSE(open_keyring_newest_first(box, kW, kD, wrap_key(0xd1), 3, 3).has_value());
  EXPECT_FALSE(open_keyring_newest_first(box, kW, kD, wrap_key(0xd1), 3, 1).has_value());
  EXPECT_FALSE(open_keyring_newest_first(box, kW, kE, wrap_key(0xd1), 1, 3).has_value());
  // Without epoch 1 a joining computer has no first key.
  const auto later = seal_keyring(keys_of({2, 3}), kW, kD, wrap_key(0xd1).public_key()).value();
  const auto opened = open_keyring_newest_first(later, kW, kD, wrap_key(0xd1), 1, 3);
  ASSERT_TRUE(opened.has_value());
  // A ring without epoch 1 still opens, so callers have to check this pointer for null.
  EXPECT_EQ(first_epoch_key(*opened), nullptr);
}

TEST(Keyring, CloneIsIndependent) {
  EpochKeys keys = keys_of({1, 2});
  EpochKeys copy = clone_keyring(keys);
  keys.erase(1);
  // Erasing one source key and wiping the other shows that the copy has key bytes of its own.
  crypto::wipe_key(keys.at(2));
  expect_keys(copy, {{1, 1}, {2, 2}});
}

TEST(Keyring, SealingWithoutRandomBytesIsCryptoError) {
  // Needs a name: an unnamed object would be destroyed at the end of this statement, and random
  // bytes would be back before the sealing.
  const crypto::detail::ScopedRandomFailureForTesting no_random;
  const auto box = seal_keyring(keys_of({1}), kW, kD, wrap_key(0xd1).public_key());
  ASSERT_FALSE(box.has_value());
  EXPECT_EQ(box.error().message(), "the system could not provide random bytes");
}

}  // namespace
}  // namespace tallyhand::sync
