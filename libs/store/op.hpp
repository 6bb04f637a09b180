// The operation ("op") format: every change to the replicated tables travels as one signed
// skeleton in canonical CBOR plus one salted payload per committed group value.
//
// The skeleton is a CBOR array of exactly 13 elements:
//    0 version (1)          1 the number 10        2 workspace id (16 bytes)
//    3 stream (text)        4 device id (16)       5 incarnation id (16)
//    6 n, the op's place in this device's chain of the stream, from 1
//    7 head: the previous op's id in that chain, or 32 zero bytes for the first op
//    8 author [kind, name]  9 action name (text)  10 reserved, 32 zero bytes
//   11 time in ms since 1970                      12 the change entries, in the caller's order
// A change entry is an array of exactly 5 elements: table, row id, kind ("put", "delete",
// "undelete", "freeze", "event"), seen (the row's last_op as the author read it, 32 bytes, or
// null when the row did not exist), and the commitments: one [group, 32-byte commitment] pair
// per payload, in payload order.
//
// The encoding is CBOR's preferred serialisation (shortest heads, definite lengths); with no maps
// and no floats in the skeleton, its bytes are unique. The op id is the BLAKE3 hash of exactly
// those bytes, and the signature is Ed25519 under the context "op" over the op id.
//
// Payloads: a put carries one per group, in ascending group order, each the canonical JSON of
// the group's object; a freeze carries one, group "frozen", whose value is the expected content
// hash as 64 lower-case hex digits without quotes; an event carries one, the group being the
// event kind and the value the canonical JSON of the event value; a delete or an undelete
// carries none. Each payload has its own fresh 32-byte salt, and its commitment is the keyed
// BLAKE3 hash of the value text's bytes with the salt as key. Only the commitment is signed, so
// a value can be checked against a signed op without being part of the signed bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/canonical_cbor.hpp"
#include "crypto/error.hpp"
#include "crypto/sign.hpp"

namespace tallyhand::store {

using OpId = std::array<std::uint8_t, 32>;
// Workspace, device and incarnation ids.
using Id16 = std::array<std::uint8_t, 16>;
using Salt = std::array<std::uint8_t, 32>;
using Commitment = std::array<std::uint8_t, 32>;
// The BLAKE3 fingerprint of a row's column groups (store/read.hpp).
using ContentHash = std::array<std::uint8_t, 32>;

enum class Stream { authored, derived };

// "authored" or "derived".
std::string_view stream_name(Stream stream) noexcept;
std::optional<Stream> stream_from_name(std::string_view name) noexcept;

enum class ChangeKind { put, delete_, undelete, freeze, event };

// The skeleton's word for the kind: "put", "delete", "undelete", "freeze", "event".
std::string_view change_kind_word(ChangeKind kind) noexcept;
std::optional<ChangeKind> change_kind_from_word(std::string_view word) noexcept;

struct GroupCommitment {
  std::string group;
  Commitment commitment{};

  friend bool operator==(const GroupCommitment&, const GroupCommitment&) = default;
};

struct ChangeEntry {
  std::string table;
  std::string row_id;
  ChangeKind kind = ChangeKind::put;
  std::optional<OpId> seen;
  std::vector<GroupCommitment> commitments;

  friend bool operator==(const ChangeEntry&, const ChangeEntry&) = default;
};

// Where each element stands in the skeleton array; `count` is how many it has.
struct SkeletonAt {
  static constexpr std::size_t version = 0;
  static constexpr std::size_t element1 = 1;
  static constexpr std::size_t workspace = 2;
  static constexpr std::size_t stream = 3;
  static constexpr std::size_t device = 4;
  static constexpr std::size_t incarnation = 5;
  static constexpr std::size_t n = 6;
  static constexpr std::size_t head = 7;
  static constexpr std::size_t author = 8;
  static constexpr std::size_t action = 9;
  static constexpr std::size_t reserved = 10;
  static constexpr std::size_t time_ms = 11;
  static constexpr std::size_t changes = 12;
  static constexpr std::size_t count = 13;
};

// Where each element stands in the author pair [kind, name].
struct AuthorAt {
  static constexpr std::size_t kind = 0;
  static constexpr std::size_t name = 1;
  static constexpr std::size_t count = 2;
};

// Where each element stands in a change entry.
struct ChangeAt {
  static constexpr std::size_t table = 0;
  static constexpr std::size_t row_id = 1;
  static constexpr std::size_t kind = 2;
  static constexpr std::size_t seen = 3;
  static constexpr std::size_t commitments = 4;
  static constexpr std::size_t count = 5;
};

// Where each element stands in a [group, commitment] pair.
struct CommitmentAt {
  static constexpr std::size_t group = 0;
  static constexpr std::size_t commitment = 1;
  static constexpr std::size_t count = 2;
};

inline constexpr std::uint64_t kSkeletonVersion = 1;
// The value of skeleton element 1, which every commit writes and no reader reads.
inline constexpr std::uint64_t kSkeletonElement1 = 10;

struct Skeleton {
  std::uint64_t version = kSkeletonVersion;
  std::uint64_t element1 = kSkeletonElement1;
  Id16 workspace{};
  Stream stream = Stream::authored;
  Id16 device{};
  Id16 incarnation{};
  std::uint64_t n = 0;
  OpId head{};
  std::string author_kind;  // "user" or "pipeline"
  std::string author_name;
  std::string action;
  std::array<std::uint8_t, 32> reserved{};
  std::uint64_t time_ms = 0;
  std::vector<ChangeEntry> changes;

  friend bool operator==(const Skeleton&, const Skeleton&) = default;
};

// The skeleton's canonical CBOR bytes, which are stored and sent unchanged.
std::vector<std::uint8_t> encode_skeleton(const Skeleton& skeleton);

// Reads bytes of exactly the shape above (13 elements, 5 per change entry, ids of their exact
// widths, one of the two streams and one of the five kinds, nothing after the array); nothing
// when they are not. Any well-formed encoding of that shape is read; the canonical one
// re-encodes to the same bytes. Readers that must tolerate other shapes (history, replay, remote
// apply) read the generic CBOR item instead.
std::optional<Skeleton> decode_skeleton(std::span<const std::uint8_t> bytes);

// The elements of a decoded CBOR array (a skeleton, an author pair, a change entry, a commitment
// pair) by their positions above, each taken as one type: null or nothing when the array is too
// short or the element has another type. Refers to the array; copying it copies no element.
class CborElements {
 public:
  explicit CborElements(const base::CborValue::Array& items) noexcept : items_(&items) {}

  std::size_t size() const noexcept { return items_->size(); }
  const base::CborValue* at(std::size_t position) const noexcept;
  std::optional<std::uint64_t> unsigned_at(std::size_t position) const noexcept;
  const std::string* text_at(std::size_t position) const noexcept;
  const std::vector<std::uint8_t>* bytes_at(std::size_t position) const noexcept;
  std::optional<CborElements> array_at(std::size_t position) const noexcept;
  // Every element, in order.
  const base::CborValue::Array& all() const noexcept { return *items_; }

 private:
  const base::CborValue::Array* items_;
};

// A stored or received skeleton decoded as a generic CBOR array, for the readers that must
// tolerate other shapes than `decode_skeleton` accepts (history, replay, remote apply): they
// find each element by its position and check only what they use.
class SkeletonView {
 public:
  // Nothing unless the bytes are exactly one CBOR array.
  static std::optional<SkeletonView> decode(std::span<const std::uint8_t> bytes);

  CborElements elements() const noexcept { return CborElements(decoded_.as_array()); }
  // The change entries when the skeleton has all its elements and its last is an array.
  std::optional<CborElements> changes() const noexcept;

 private:
  explicit SkeletonView(base::CborValue decoded) : decoded_(std::move(decoded)) {}
  base::CborValue decoded_;
};

// The op id: the BLAKE3 hash of the skeleton's bytes.
OpId op_id_of(std::span<const std::uint8_t> skeleton_bytes);

// Ed25519 under the context "op" over the 32-byte op id.
crypto::Signature sign_op(const crypto::SigningKey& key, const OpId& op_id);
std::expected<void, crypto::CryptoError> verify_op_signature(std::span<const std::uint8_t, 32> public_key,
                                                             const OpId& op_id,
                                                             std::span<const std::uint8_t, 64> signature);

// The group name of a freeze's one payload.
inline constexpr std::string_view kFrozenGroup = "frozen";

struct Payload {
  std::string group;
  Salt salt{};
  std::string value;  // the text committed to: canonical JSON, or the hex hash of a freeze
};

// A fresh salt from the system's random source.
std::expected<Salt, crypto::CryptoError> random_salt();

// The keyed BLAKE3 hash of the value's bytes under the salt.
Commitment commitment_of(const Salt& salt, std::string_view value);

// The value of a freeze's payload: the content hash as 64 lower-case hex digits.
std::string frozen_payload_value(const ContentHash& hash);

// The [group, commitment] pair the change entry carries for a payload.
GroupCommitment commit_payload(const Payload& payload);

}  // namespace tallyhand::store
