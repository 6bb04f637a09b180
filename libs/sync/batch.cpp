#include "sync/batch.hpp"

#include <algorithm>
#include <string>

#include <fmt/core.h>

#include "base/blake3.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"

namespace tallyhand::sync {

namespace detail {
BatchKeyTally& batch_key_tally() noexcept {
  thread_local BatchKeyTally tally;
  return tally;
}
}  // namespace detail

namespace {

constexpr std::string_view kWrongLength = "a batch signature has the wrong length";
constexpr std::string_view kNotSigned = "a batch is not signed by the device it names";

// A batch key for the length of one scope: wiped (and counted) when the scope ends, however it
// ends.
class ScopedBatchKey {
 public:
  ScopedBatchKey(const crypto::SymmetricKey& epoch_key, std::string_view stream, const Id16& workspace)
      : key_(derive_batch_key(epoch_key, stream, workspace)) {
    ++detail::batch_key_tally().derived;
  }
  ScopedBatchKey(const ScopedBatchKey&) = delete;
  ScopedBatchKey& operator=(const ScopedBatchKey&) = delete;
  ~ScopedBatchKey() {
    crypto::wipe_key(key_);
    const auto bytes = key_.bytes();
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) ++detail::batch_key_tally().wiped;
  }
  const crypto::SymmetricKey& key() const noexcept { return key_; }

 private:
  crypto::SymmetricKey key_;
};

void put_be32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
}

}  // namespace

std::vector<std::uint8_t> batch_plaintext(std::span<const std::uint8_t> op_list) {
  const std::size_t framed = 4 + op_list.size();
  const std::size_t padded = (framed + kBatchPadding - 1) / kBatchPadding * kBatchPadding;
  std::vector<std::uint8_t> plaintext(padded, 0);
  put_be32(plaintext.data(), static_cast<std::uint32_t>(op_list.size()));
  std::copy(op_list.begin(), op_list.end(), plaintext.begin() + 4);
  return plaintext;
}

crypto::SymmetricKey derive_batch_key(const crypto::SymmetricKey& epoch_key, std::string_view stream,
                                      const Id16& workspace) {
  return crypto::derive_key(epoch_key, "batch/" + std::string(stream), workspace);
}

std::array<std::uint8_t, 64> batch_signed_message(std::span<const std::uint8_t> header,
                                                  std::span<const std::uint8_t> body) {
  std::array<std::uint8_t, 64> message{};
  const auto h = base::blake3_hash(header);
  const auto b = base::blake3_hash(body);
  std::copy(h.begin(), h.end(), message.begin());
  std::copy(b.begin(), b.end(), message.begin() + 32);
  return message;
}

std::expected<SealedBatch, SyncError> crypt_batch(const BatchHeader& header, std::span<const Wire> ops,
                                                  const crypto::SymmetricKey& epoch_key,
                                                  const crypto::SigningKey& device_key) {
  // The op list is written after room for its length, then padded in place: one buffer.
  std::vector<std::uint8_t> plaintext;
  // Room for the whole plaintext up front (each byte value takes at most two bytes), so that a
  // large batch is written without a copy of everything at every doubling of the buffer.
  std::size_t bound = 4 + 9 + kBatchPadding;
  for (const Wire& op : ops) {
    bound += 1 + 18 + 2 * (op.skeleton.size() + op.signature.size()) + 9;
    for (const WirePayload& p : op.payloads) bound += 1 + 5 + 36 + p.group.size() + 2 * p.salt.size() + p.value.size();
  }
  plaintext.reserve(bound);
  plaintext.resize(4, 0);
  encode_op_list(ops, plaintext);
  const std::size_t n = plaintext.size() - 4;
  if (n > 0xffffffffULL) return std::unexpected(SyncError::undecodable());
  put_be32(plaintext.data(), static_cast<std::uint32_t>(n));
  plaintext.resize((plaintext.size() + kBatchPadding - 1) / kBatchPadding * kBatchPadding, 0);

  SealedBatch batch;
  batch.header = encode_batch_header(header);
  {
    const ScopedBatchKey key(epoch_key, header.stream, header.workspace);
    auto body = crypto::seal(key.key(), batch.header, plaintext);
    if (!body) return std::unexpected(SyncError::crypto(body.error()));
    batch.body = std::move(*body);
  }
  batch.signature = crypto::sign_with_context(device_key, "batch", batch_signed_message(batch.header, batch.body));
  return batch;
}

std::expected<OpenedBatch, SyncError> open_batch(std::span<const std::uint8_t> header,
                                                 std::span<const std::uint8_t> body,
                                                 std::span<const std::uint8_t> signature,
                                                 const DeviceSigningKeys& signing_keys, const EpochKeys& epoch_keys) {
  auto h = decode_wire(header);
  if (!h) return std::unexpected(h.error());

  if (signature.size() != 64) return std::unexpected(SyncError::log_refused(kWrongLength));
  const std::optional<crypto::PublicKey> signer = signing_keys ? signing_keys(h->device) : std::nullopt;
  if (!signer ||
      !crypto::verify_with_context(*signer, "batch", batch_signed_message(header, body), signature.first<64>())) {
    return std::unexpected(SyncError::log_refused(kNotSigned));
  }

  const auto epoch_key = epoch_keys.find(h->epoch);
  if (epoch_key == epoch_keys.end()) {
    return std::unexpected(
        SyncError::log_refused(fmt::format("no key for epoch {}: the membership chain must be read first", h->epoch)));
  }

  std::expected<base::Secret, crypto::CryptoError> plaintext = [&] {
    const ScopedBatchKey key(epoch_key->second, h->stream, h->workspace);
    return crypto::open_sealed(key.key(), header, body);
  }();
  if (!plaintext) return std::unexpected(SyncError::crypto(plaintext.error()));

  auto ops = read_batch_plaintext(plaintext->bytes());
  if (!ops) return std::unexpected(ops.error());
  return OpenedBatch{std::move(*h), std::move(*ops)};
}

std::expected<std::vector<Wire>, SyncError> read_batch_plaintext(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::unexpected(SyncError::undecodable());
  const std::uint64_t n = (std::uint64_t{bytes[0]} << 24) | (std::uint64_t{bytes[1]} << 16) |
                          (std::uint64_t{bytes[2]} << 8) | std::uint64_t{bytes[3]};
  if (bytes.size() - 4 < n) return std::unexpected(SyncError::undecodable());
  return decode_op_list(bytes.subspan(4, static_cast<std::size_t>(n)));
}

}  // namespace tallyhand::sync
