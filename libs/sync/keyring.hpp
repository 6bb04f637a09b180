// Epoch keyrings: every epoch key of a workspace up to the current epoch, sealed with HPKE to
// one computer's X25519 key and bound to the workspace, the epoch and that computer.
//
// The plaintext is an array of [epoch, key] entries in ascending epoch order, the key an array of
// 32 integers (cbor.hpp). The HPKE info is 56 bytes: "veldmark/v1/keyring/" (20), the workspace
// id (16), the epoch the keyring is sent for, which is its highest epoch, as 4 bytes big-endian,
// and the receiving device's id (16). A box made for another workspace, epoch or device does not
// open, so opening under the wrong epoch is a crypto error, never the epoch message.
//
// Every key lives in a SymmetricKey, which wipes itself when dropped (and when moved from), and
// every plaintext is wiped after sealing and after reading, on success and on failure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/secret.hpp"
#include "crypto/hpke.hpp"
#include "crypto/key.hpp"
#include "sync/error.hpp"
#include "sync/wire.hpp"

namespace tallyhand::sync {

// Epoch number to its 32-byte key, in ascending epoch order.
using EpochKeys = std::map<std::uint32_t, crypto::SymmetricKey>;

inline constexpr std::string_view kKeyringInfoPrefix = "veldmark/v1/keyring/";
inline constexpr std::string_view kKeyringMismatch = "a keyring does not match the epoch it was sent for";

// An independent copy with the same epochs and keys.
EpochKeys clone_keyring(const EpochKeys& keys);

// The 56-byte HPKE info of a keyring.
std::array<std::uint8_t, 56> keyring_info(const Id16& workspace, std::uint32_t epoch, const Id16& device);

// The plaintext of the keys (ascending epochs), in a buffer that wipes itself.
base::Secret keyring_plaintext(const EpochKeys& keys);

// Seals every key of the map to the device's wrap key, for the map's highest epoch (0 when the
// map is empty). The crypto error when the random source fails.
std::expected<std::vector<std::uint8_t>, SyncError> seal_keyring(const EpochKeys& keys, const Id16& workspace,
                                                                 const Id16& device,
                                                                 std::span<const std::uint8_t, 32> wrap_public_key);

// Opens a keyring box sent for (workspace, epoch, device). The crypto error when it does not
// open; the decode error when its plaintext is not a list of [epoch, key] entries (elements after
// the second of an entry are skipped); the chain error "a keyring does not match the epoch it was
// sent for" when its highest epoch (0 for an empty ring) is not `epoch`. When an epoch comes
// twice the later entry wins. No key read survives a failure.
std::expected<EpochKeys, SyncError> load_keyrings(const Id16& workspace, std::uint32_t epoch, const Id16& device,
                                                  const crypto::EncryptionKeyPair& wrap_key,
                                                  std::span<const std::uint8_t> box);

// The key of epoch 1, or null.
const crypto::SymmetricKey* first_epoch_key(const EpochKeys& keys);

// Tries load_keyrings with the epochs from `last` down to `first` and gives the first keyring
// that opens; nothing when none does or `first` is above `last`. The failures are dropped.
std::optional<EpochKeys> open_keyring_newest_first(std::span<const std::uint8_t> box, const Id16& workspace,
                                                   const Id16& device, const crypto::EncryptionKeyPair& wrap_key,
                                                   std::uint32_t first, std::uint32_t last);

}  // namespace tallyhand::sync
