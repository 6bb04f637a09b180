/*
 * Packs a workspace's epoch keys into a plaintext, seals it to one device and opens it again.
 * Sealing and opening build the same HPKE info from workspace, epoch and device, so a box opens
 * only when all three agree. The sealer takes the epoch from the highest key in the map, while the
 * opener is told which one to expect and compares it with the highest key it finds. A caller that
 * knows just a range of epochs can have them tried one by one.
 */
#include "sync/keyring.hpp"

#include <sodium.h>

#include <algorithm>

#include "sync/cbor.hpp"

namespace tallyhand::sync {

EpochKeys clone_keyring(const EpochKeys& keys) {
  EpochKeys copy;
  // Each key is duplicated through copy_of, so the secret then exists in two rings and dropping
  // one leaves the other usable.
  for (const auto& [epoch, key] : keys) copy.emplace(epoch, crypto::SymmetricKey::copy_of(key.bytes()));
  return copy;
}

std::array<std::uint8_t, 56> keyring_info(const Id16& workspace, std::uint32_t epoch, const Id16& device) {
  std::array<std::uint8_t, 56> info{};
  std::copy(kKeyringInfoPrefix.begin(), kKeyringInfoPrefix.end(), info.begin());
  std::copy(workspace.begin(), workspace.end(), info.begin() + 20);
  // Big-endian, highest byte first: epoch 258 gives 0, 0, 1, 2 at offsets 36 to 39. The prefix
  // fills 0 to 19, the workspace 20 to 35 and the device 40 to 55.
  for (int i = 0; i < 4; ++i) info[36 + i] = static_cast<std::uint8_t>(epoch >> (8 * (3 - i)));
  std::copy(device.begin(), device.end(), info.begin() + 40);
  return info;
}

base::Secret keyring_plaintext(const EpochKeys& keys) {
  std::size_t size = head_size(keys.size());
  // The 1 is the head of the two-element entry array. A key's size depends on its values, because
  // CBOR writes an integer below 24 in one byte and one from 24 to 255 in two. This sum must match
  // what is written below, or the buffer could reallocate and leave key bytes in freed memory.
  for (const auto& [epoch, key] : keys) size += 1 + head_size(epoch) + byte_array_size(key.bytes());
  // Written into a buffer of the exact size, which therefore never moves while it grows and
  // leaves no copy of a key behind; wiped once copied into the secret.
  std::vector<std::uint8_t> scratch;
  scratch.reserve(size);
  CborOut out(scratch);
  out.array(keys.size());
  for (const auto& [epoch, key] : keys) {
    out.array(2);
    out.uint(epoch);
    out.byte_array(key.bytes());
  }
  base::Secret plaintext = base::Secret::copy_of(scratch);
  sodium_memzero(scratch.data(), scratch.capacity());
  return plaintext;
}

std::expected<std::vector<std::uint8_t>, SyncError> seal_keyring(const EpochKeys& keys, const Id16& workspace,
                                                                 const Id16& device,
                                                                 std::span<const std::uint8_t, 32> wrap_public_key) {
  // The map is sorted by epoch, so its last entry is the highest.
  const std::uint32_t highest = keys.empty() ? 0 : keys.rbegin()->first;
  const base::Secret plaintext = keyring_plaintext(keys);
  const auto info = keyring_info(workspace, highest, device);
  auto box = crypto::hpke_seal(wrap_public_key, info, plaintext.bytes());
  if (!box) return std::unexpected(SyncError::crypto(box.error()));
  return std::move(*box);
}

std::expected<EpochKeys, SyncError> load_keyrings(const Id16& workspace, std::uint32_t epoch, const Id16& device,
                                                  const crypto::EncryptionKeyPair& wrap_key,
                                                  std::span<const std::uint8_t> box) {
  const auto info = keyring_info(workspace, epoch, device);
  const auto plaintext = crypto::hpke_open(wrap_key, info, box);
  if (!plaintext) return std::unexpected(SyncError::crypto(plaintext.error()));

  EpochKeys keys;
  CborIn in(plaintext->bytes());
  CborIn::Items entries = in.enter_array();
  while (in.more(entries)) {
    CborIn::Items entry = in.enter_array();
    // Asked before each of the two reads, so an entry with fewer than two elements is refused.
    if (!in.more(entry)) in.fail();
    const auto number = static_cast<std::uint32_t>(in.read_uint(32));
    if (!in.more(entry)) in.fail();
    crypto::SymmetricKey key;
    in.read_fixed_bytes(key.mutable_bytes());
    in.skip_rest_of_array(entry);
    in.leave();
    // Stops before the insert, so a half-read key never enters the ring; `key` is dropped on
    // leaving the loop body.
    if (!in.ok()) break;
    // The later entry of an epoch wins; assigning over the earlier key overwrites it.
    keys.insert_or_assign(number, std::move(key));
  }
  in.leave();
  if (!in.ok()) return std::unexpected(SyncError::undecodable());

  const std::uint32_t highest = keys.empty() ? 0 : keys.rbegin()->first;
  // The info has already tied the box to `epoch`; this compares the keys actually inside. A box
  // opened for epoch 3 that holds epochs 1 and 2 is refused here.
  if (highest != epoch) return std::unexpected(SyncError::chain_invalid(kKeyringMismatch));
  return keys;
}

const crypto::SymmetricKey* first_epoch_key(const EpochKeys& keys) {
  const auto found = keys.find(1);
  // The pointer refers into the map and is valid only while that entry exists.
  return found == keys.end() ? nullptr : &found->second;
}

std::optional<EpochKeys> open_keyring_newest_first(std::span<const std::uint8_t> box, const Id16& workspace,
                                                   const Id16& device, const crypto::EncryptionKeyPair& wrap_key,
                                                   std::uint32_t first, std::uint32_t last) {
  if (first > last) return std::nullopt;
  for (std::uint64_t epoch = last;; --epoch) {
    auto keys = load_keyrings(workspace, static_cast<std::uint32_t>(epoch), device, wrap_key, box);
    if (keys) return std::move(*keys);
    // Both ends are tried: first 3 and last 5 give 5, 4, 3. Testing before the decrement lets a
    // `first` of 0 end the loop without the counter wrapping.
    if (epoch == first) return std::nullopt;
  }
}

}  // namespace tallyhand::sync
