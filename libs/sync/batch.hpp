// Sealed batches: the ops of one stream framed, padded, sealed under the epoch's batch key and
// signed by the sending device; and the steps that open a pulled batch again.
//
// The plaintext is n as 4 bytes big-endian, the n bytes of the op list (wire.hpp), then zero
// bytes up to the next multiple of 1024 (none when 4 + n already is one). The batch key is
// derive_key(epoch key, "batch/" + stream, salt = workspace id); the body is seal(batch key,
// associated data = the header bytes, plaintext): 24-byte nonce, ciphertext, 16-byte tag. The
// signature is sign_with_context(device key, "batch", BLAKE3(header) || BLAKE3(body)).
//
// A batch key lives only inside crypt_batch or open_batch and is wiped before either returns,
// on every path. Both are plain computations on the caller's values and take no lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/key.hpp"
#include "crypto/sign.hpp"
#include "sync/error.hpp"
#include "sync/keyring.hpp"
#include "sync/wire.hpp"

namespace tallyhand::sync {

inline constexpr std::size_t kBatchPadding = 1024;

struct SealedBatch {
  std::vector<std::uint8_t> header;  // the header bytes as written: also the body's associated data
  std::vector<std::uint8_t> body;
  crypto::Signature signature{};
};

// The plaintext of an op list's encoding: length, encoding, zero padding.
std::vector<std::uint8_t> batch_plaintext(std::span<const std::uint8_t> op_list);

// The batch key of a stream in an epoch of a workspace.
crypto::SymmetricKey derive_batch_key(const crypto::SymmetricKey& epoch_key, std::string_view stream,
                                      const Id16& workspace);

// BLAKE3(header) followed by BLAKE3(body): the message a batch signature covers.
std::array<std::uint8_t, 64> batch_signed_message(std::span<const std::uint8_t> header,
                                                  std::span<const std::uint8_t> body);

// Seals the ops under the header. The decode error when the op list is longer than 2^32 - 1
// bytes; the crypto error when sealing fails (no random bytes). The ops are only read.
std::expected<SealedBatch, SyncError> crypt_batch(const BatchHeader& header, std::span<const Wire> ops,
                                                  const crypto::SymmetricKey& epoch_key,
                                                  const crypto::SigningKey& device_key);

struct OpenedBatch {
  BatchHeader header;
  std::vector<Wire> ops;
};

// The signing key of a device of the membership chain, or nothing for a device it does not
// name.
using DeviceSigningKeys = std::function<std::optional<crypto::PublicKey>(const Id16& device)>;

// Opens a pulled batch, in this order:
//   1. the header is read (decode_wire): the decode error;
//   2. the signature must be 64 bytes ("a batch signature has the wrong length") and verify under
//      the named device's key with the context "batch" ("a batch is not signed by the device it
//      names", also for a device the chain does not name);
//   3. the epoch key of the header's epoch must be at hand ("no key for epoch N: the membership
//      chain must be read first");
//   4. the body opens under the batch key with the received header bytes as associated data:
//      the crypto error ("the data is too short or malformed" under 40 bytes, "the data could
//      not be opened" otherwise);
//   5. the plaintext holds 4 bytes and at least the n bytes they announce: the decode error;
//   6. the op list reads: the decode error.
// Steps 2 and 3 fail with the log-refused error ("the relay's log was refused: …"). Version,
// incarnation, batch id, membership head and count are not checked.
std::expected<OpenedBatch, SyncError> open_batch(std::span<const std::uint8_t> header,
                                                 std::span<const std::uint8_t> body,
                                                 std::span<const std::uint8_t> signature,
                                                 const DeviceSigningKeys& signing_keys, const EpochKeys& epoch_keys);

// The ops of an opened batch's plaintext (steps 5 and 6 above): its first 4 bytes give the length
// n of the op list that follows, the bytes after it (the zero fill) are ignored.
std::expected<std::vector<Wire>, SyncError> read_batch_plaintext(std::span<const std::uint8_t> plaintext);

namespace detail {
// Batch keys derived and wiped on this thread so far: a test of the wiping on every path.
struct BatchKeyTally {
  std::uint64_t derived = 0;
  std::uint64_t wiped = 0;
};
BatchKeyTally& batch_key_tally() noexcept;
}  // namespace detail

}  // namespace tallyhand::sync
