#include "store/op.hpp"

#include <algorithm>

#include "base/blake3.hpp"
#include "base/canonical_cbor.hpp"
#include "base/encoding.hpp"
#include "crypto/random.hpp"

namespace tallyhand::store {
namespace {

using base::CborValue;
using base::CborWriter;

constexpr std::string_view kOpContext = "op";

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixed_bytes(const CborValue& value) {
  if (!value.is_bytes() || value.as_bytes().size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::ranges::copy(value.as_bytes(), out.begin());
  return out;
}

std::optional<ChangeEntry> decode_change(const CborValue& value) {
  if (!value.is_array() || value.as_array().size() != 5) return std::nullopt;
  const auto& e = value.as_array();
  if (!e[0].is_text() || !e[1].is_text() || !e[2].is_text() || !e[4].is_array()) return std::nullopt;
  ChangeEntry change;
  change.table = e[0].as_text();
  change.row_id = e[1].as_text();
  const auto kind = change_kind_from_word(e[2].as_text());
  if (!kind) return std::nullopt;
  change.kind = *kind;
  if (!e[3].is_null()) {
    change.seen = fixed_bytes<32>(e[3]);
    if (!change.seen) return std::nullopt;
  }
  for (const CborValue& pair : e[4].as_array()) {
    if (!pair.is_array() || pair.as_array().size() != 2 || !pair.as_array()[0].is_text()) return std::nullopt;
    auto commitment = fixed_bytes<32>(pair.as_array()[1]);
    if (!commitment) return std::nullopt;
    change.commitments.push_back({pair.as_array()[0].as_text(), *commitment});
  }
  return change;
}

}  // namespace

std::string_view stream_name(Stream stream) noexcept {
  return stream == Stream::Authored ? "authored" : "derived";
}

std::optional<Stream> stream_from_name(std::string_view name) noexcept {
  if (name == "authored") return Stream::Authored;
  if (name == "derived") return Stream::Derived;
  return std::nullopt;
}

std::string_view change_kind_word(ChangeKind kind) noexcept {
  switch (kind) {
    case ChangeKind::Put: return "put";
    case ChangeKind::Delete: return "delete";
    case ChangeKind::Undelete: return "undelete";
    case ChangeKind::Freeze: return "freeze";
    case ChangeKind::Event: return "event";
  }
  return "put";
}

std::optional<ChangeKind> change_kind_from_word(std::string_view word) noexcept {
  for (ChangeKind kind : {ChangeKind::Put, ChangeKind::Delete, ChangeKind::Undelete, ChangeKind::Freeze,
                          ChangeKind::Event}) {
    if (change_kind_word(kind) == word) return kind;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> encode_skeleton(const Skeleton& s) {
  CborWriter w;
  w.array(13)
      .unsigned_integer(s.version)
      .unsigned_integer(s.element1)
      .bytes(s.workspace)
      .text(stream_name(s.stream))
      .bytes(s.device)
      .bytes(s.incarnation)
      .unsigned_integer(s.n)
      .bytes(s.head)
      .array(2)
      .text(s.author_kind)
      .text(s.author_name)
      .text(s.action)
      .bytes(s.reserved)
      .unsigned_integer(s.time_ms)
      .array(s.changes.size());
  for (const ChangeEntry& change : s.changes) {
    w.array(5).text(change.table).text(change.row_id).text(change_kind_word(change.kind));
    if (change.seen) {
      w.bytes(*change.seen);
    } else {
      w.null();
    }
    w.array(change.commitments.size());
    for (const GroupCommitment& c : change.commitments) w.array(2).text(c.group).bytes(c.commitment);
  }
  return w.take();
}

std::optional<Skeleton> decode_skeleton(std::span<const std::uint8_t> bytes) {
  auto decoded = base::decode_cbor(bytes);
  if (!decoded || !decoded->is_array() || decoded->as_array().size() != 13) return std::nullopt;
  const auto& e = decoded->as_array();
  Skeleton s;
  if (!e[0].is_unsigned() || !e[1].is_unsigned() || !e[6].is_unsigned() || !e[11].is_unsigned()) return std::nullopt;
  s.version = e[0].number();
  s.element1 = e[1].number();
  s.n = e[6].number();
  s.time_ms = e[11].number();

  const auto workspace = fixed_bytes<16>(e[2]);
  const auto device = fixed_bytes<16>(e[4]);
  const auto incarnation = fixed_bytes<16>(e[5]);
  const auto head = fixed_bytes<32>(e[7]);
  const auto reserved = fixed_bytes<32>(e[10]);
  if (!workspace || !device || !incarnation || !head || !reserved) return std::nullopt;
  s.workspace = *workspace;
  s.device = *device;
  s.incarnation = *incarnation;
  s.head = *head;
  s.reserved = *reserved;

  if (!e[3].is_text()) return std::nullopt;
  const auto stream = stream_from_name(e[3].as_text());
  if (!stream) return std::nullopt;
  s.stream = *stream;

  if (!e[8].is_array() || e[8].as_array().size() != 2) return std::nullopt;
  const auto& author = e[8].as_array();
  if (!author[0].is_text() || !author[1].is_text() || !e[9].is_text()) return std::nullopt;
  s.author_kind = author[0].as_text();
  s.author_name = author[1].as_text();
  s.action = e[9].as_text();

  if (!e[12].is_array()) return std::nullopt;
  for (const CborValue& entry : e[12].as_array()) {
    auto change = decode_change(entry);
    if (!change) return std::nullopt;
    s.changes.push_back(std::move(*change));
  }
  return s;
}

OpId op_id_of(std::span<const std::uint8_t> skeleton_bytes) { return base::blake3_hash(skeleton_bytes); }

crypto::Signature sign_op(const crypto::SigningKey& key, const OpId& op_id) {
  return crypto::sign_with_context(key, kOpContext, op_id);
}

std::expected<void, crypto::CryptoError> verify_op_signature(std::span<const std::uint8_t, 32> public_key,
                                                             const OpId& op_id,
                                                             std::span<const std::uint8_t, 64> signature) {
  return crypto::verify_with_context(public_key, kOpContext, op_id, signature);
}

std::expected<Salt, crypto::CryptoError> random_salt() {
  Salt salt{};
  if (auto filled = crypto::fill_random(salt); !filled) return std::unexpected(filled.error());
  return salt;
}

Commitment commitment_of(const Salt& salt, std::string_view value) {
  return base::blake3_keyed_hash(salt, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

std::string frozen_payload_value(const ContentHash& hash) { return base::hex_encode(hash); }

GroupCommitment commit_payload(const Payload& payload) {
  return {payload.group, commitment_of(payload.salt, payload.value)};
}

}  // namespace tallyhand::store
