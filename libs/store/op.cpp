/*
 * Turns an op's skeleton into CBOR bytes and back, and derives its id, signature and payload
 * commitments. To build an op, payloads become commitments inside the change entries, the skeleton
 * is encoded, the bytes are hashed to the id and the id is signed, so nothing in the skeleton may
 * change after the encoding. Strict decoding is built on the same view and positional accessors
 * that tolerant readers use, and input of the wrong shape gives nothing instead of an error. The
 * accessors point into the decoded array, which must outlive them.
 */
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

// Signing and verifying share this constant so that they cannot drift apart. Changing it would
// make signatures made earlier fail to verify.
constexpr std::string_view kOpContext = "op";

// Takes the pointer from bytes_at as it is, so a missing element, one of another type and one of
// the wrong length all end as nothing. With N = 32, a string of 31 or 33 bytes is refused, neither
// padded nor cut.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixed_bytes(const std::vector<std::uint8_t>* bytes) {
  if (bytes == nullptr || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::ranges::copy(*bytes, out.begin());
  return out;
}

std::optional<GroupCommitment> decode_commitment(const base::CborValue& value) {
  if (!value.is_array() || value.as_array().size() != CommitmentAt::count) return std::nullopt;
  const CborElements pair(value.as_array());
  const std::string* group = pair.text_at(CommitmentAt::group);
  const auto commitment = fixed_bytes<32>(pair.bytes_at(CommitmentAt::commitment));
  if (group == nullptr || !commitment) return std::nullopt;
  return GroupCommitment{*group, *commitment};
}

std::optional<ChangeEntry> decode_change(const CborValue& value) {
  if (!value.is_array() || value.as_array().size() != ChangeAt::count) return std::nullopt;
  const CborElements e(value.as_array());
  const std::string* table = e.text_at(ChangeAt::table);
  const std::string* row_id = e.text_at(ChangeAt::row_id);
  const std::string* word = e.text_at(ChangeAt::kind);
  const auto commitments = e.array_at(ChangeAt::commitments);
  if (table == nullptr || row_id == nullptr || word == nullptr || !commitments) return std::nullopt;
  const auto kind = change_kind_from_word(*word);
  if (!kind) return std::nullopt;
  ChangeEntry change{*table, *row_id, *kind, std::nullopt, {}};
  // The element exists because the entry's size was checked above. Null leaves seen empty;
  // anything else must be 32 bytes, so a malformed value rejects the entry and cannot pass for a
  // row that did not exist.
  if (!e.at(ChangeAt::seen)->is_null()) {
    change.seen = fixed_bytes<32>(e.bytes_at(ChangeAt::seen));
    if (!change.seen) return std::nullopt;
  }
  // One bad pair rejects the whole change, and through decode_skeleton the whole skeleton, so no
  // partly read op comes out.
  for (const CborValue& pair : commitments->all()) {
    auto commitment = decode_commitment(pair);
    if (!commitment) return std::nullopt;
    change.commitments.push_back(std::move(*commitment));
  }
  return change;
}

// The numbers, ids and texts of a skeleton of the exact shape; its changes are read apart.
bool decode_header(const CborElements& e, Skeleton& s) {
  const auto version = e.unsigned_at(SkeletonAt::version);
  const auto element1 = e.unsigned_at(SkeletonAt::element1);
  const auto n = e.unsigned_at(SkeletonAt::n);
  const auto time_ms = e.unsigned_at(SkeletonAt::time_ms);
  const auto workspace = fixed_bytes<16>(e.bytes_at(SkeletonAt::workspace));
  const auto device = fixed_bytes<16>(e.bytes_at(SkeletonAt::device));
  const auto incarnation = fixed_bytes<16>(e.bytes_at(SkeletonAt::incarnation));
  const auto head = fixed_bytes<32>(e.bytes_at(SkeletonAt::head));
  const auto reserved = fixed_bytes<32>(e.bytes_at(SkeletonAt::reserved));
  const std::string* stream_text = e.text_at(SkeletonAt::stream);
  const std::string* action = e.text_at(SkeletonAt::action);
  if (!version || !element1 || !n || !time_ms || !workspace || !device || !incarnation || !head || !reserved ||
      stream_text == nullptr || action == nullptr) {
    return false;
  }
  const auto stream = stream_from_name(*stream_text);
  const auto author = e.array_at(SkeletonAt::author);
  // The author is a nested array, so it takes one of the skeleton's positions and has its own
  // exact length check.
  if (!stream || !author || author->size() != AuthorAt::count) return false;
  const std::string* author_kind = author->text_at(AuthorAt::kind);
  const std::string* author_name = author->text_at(AuthorAt::name);
  if (author_kind == nullptr || author_name == nullptr) return false;
  // Assigned only after every element has passed, so s is untouched when the result is false.
  // Types and widths are checked but not the values of version, element1 or reserved: a version of
  // 2 is carried over as found.
  s = Skeleton{*version, *element1, *workspace, *stream, *device, *incarnation, *n, *head,
               *author_kind, *author_name, *action, *reserved, *time_ms, {}};
  return true;
}

}  // namespace

std::string_view stream_name(Stream stream) noexcept {
  return stream == Stream::authored ? "authored" : "derived";
}

std::optional<Stream> stream_from_name(std::string_view name) noexcept {
  if (name == "authored") return Stream::authored;
  if (name == "derived") return Stream::derived;
  return std::nullopt;
}

std::string_view change_kind_word(ChangeKind kind) noexcept {
  switch (kind) {
    case ChangeKind::put: return "put";
    case ChangeKind::delete_: return "delete";
    case ChangeKind::undelete: return "undelete";
    case ChangeKind::freeze: return "freeze";
    case ChangeKind::event: return "event";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when a new kind has no case.
  return "put";
}

std::optional<ChangeKind> change_kind_from_word(std::string_view word) noexcept {
  // Searching through change_kind_word keeps the spelling of each word in one place. A new kind
  // must be added to this list too, or its word would be written but not read back.
  for (ChangeKind kind : {ChangeKind::put, ChangeKind::delete_, ChangeKind::undelete, ChangeKind::freeze,
                          ChangeKind::event}) {
    if (change_kind_word(kind) == word) return kind;
  }
  return std::nullopt;
}

// The elements in the order of `SkeletonAt`, the entries' in the order of `ChangeAt`.
std::vector<std::uint8_t> encode_skeleton(const Skeleton& s) {
  CborWriter w;
  // An array call writes just the head with the element count, and the items that follow fill it.
  // The counts must therefore match the calls made after them; the author head and its two texts
  // together fill one place of the 13.
  w.array(SkeletonAt::count)
      .unsigned_integer(s.version)
      .unsigned_integer(s.element1)
      .bytes(s.workspace)
      .text(stream_name(s.stream))
      .bytes(s.device)
      .bytes(s.incarnation)
      .unsigned_integer(s.n)
      .bytes(s.head)
      .array(AuthorAt::count)
      .text(s.author_kind)
      .text(s.author_name)
      .text(s.action)
      .bytes(s.reserved)
      .unsigned_integer(s.time_ms)
      .array(s.changes.size());
  for (const ChangeEntry& change : s.changes) {
    w.array(ChangeAt::count).text(change.table).text(change.row_id).text(change_kind_word(change.kind));
    // A missing seen is written as null, not left out, so the entry keeps its five elements and
    // the commitments their position.
    if (change.seen) {
      w.bytes(*change.seen);
    } else {
      w.null();
    }
    w.array(change.commitments.size());
    for (const GroupCommitment& c : change.commitments) w.array(CommitmentAt::count).text(c.group).bytes(c.commitment);
  }
  return w.take();
}

std::optional<Skeleton> decode_skeleton(std::span<const std::uint8_t> bytes) {
  const auto view = SkeletonView::decode(bytes);
  // SkeletonView accepts an array of any length, so the exact count is required here.
  if (!view || view->elements().size() != SkeletonAt::count) return std::nullopt;
  Skeleton s;
  if (!decode_header(view->elements(), s)) return std::nullopt;
  const auto changes = view->changes();
  if (!changes) return std::nullopt;
  for (const CborValue& entry : changes->all()) {
    auto change = decode_change(entry);
    if (!change) return std::nullopt;
    s.changes.push_back(std::move(*change));
  }
  return s;
}

// Gives null past the end, which lets the typed accessors below treat a short array and a wrong
// type alike. The pointer refers to the array's own element and lasts only as long as it.
const base::CborValue* CborElements::at(std::size_t position) const noexcept {
  return position < items_->size() ? &(*items_)[position] : nullptr;
}

std::optional<std::uint64_t> CborElements::unsigned_at(std::size_t position) const noexcept {
  const base::CborValue* item = at(position);
  if (item == nullptr || !item->is_unsigned()) return std::nullopt;
  return item->number();
}

const std::string* CborElements::text_at(std::size_t position) const noexcept {
  const base::CborValue* item = at(position);
  return item != nullptr && item->is_text() ? &item->as_text() : nullptr;
}

const std::vector<std::uint8_t>* CborElements::bytes_at(std::size_t position) const noexcept {
  const base::CborValue* item = at(position);
  return item != nullptr && item->is_bytes() ? &item->as_bytes() : nullptr;
}

std::optional<CborElements> CborElements::array_at(std::size_t position) const noexcept {
  const base::CborValue* item = at(position);
  if (item == nullptr || !item->is_array()) return std::nullopt;
  return CborElements(item->as_array());
}

std::optional<SkeletonView> SkeletonView::decode(std::span<const std::uint8_t> bytes) {
  auto decoded = base::decode_cbor(bytes);
  if (!decoded || !decoded->is_array()) return std::nullopt;
  return SkeletonView(std::move(*decoded));
}

std::optional<CborElements> SkeletonView::changes() const noexcept {
  const CborElements e = elements();
  // Only a lower bound: a skeleton of 14 elements still gives the array at position 12, while
  // decode_skeleton refuses it.
  if (e.size() < SkeletonAt::count) return std::nullopt;
  return e.array_at(SkeletonAt::changes);
}

// Hashes the bytes as given. An op that was received must be hashed over its received bytes,
// because decode_skeleton also reads encodings that are not canonical, and encoding those again
// could give another id.
OpId op_id_of(std::span<const std::uint8_t> skeleton_bytes) { return base::blake3_hash(skeleton_bytes); }

// Signing the id covers the whole skeleton, commitments included, since changing any byte of it
// changes the hash.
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

// The salt is the hash key, so equal values under different salts give different commitments.
// Recomputing one takes both the salt and the exact value text; a single extra space changes the
// result.
Commitment commitment_of(const Salt& salt, std::string_view value) {
  return base::blake3_keyed_hash(salt, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

std::string frozen_payload_value(const ContentHash& hash) { return base::hex_encode(hash); }

// The group name is not part of the hash. It is bound to the op by standing beside the commitment
// in the signed skeleton.
GroupCommitment commit_payload(const Payload& payload) {
  return {payload.group, commitment_of(payload.salt, payload.value)};
}

}  // namespace tallyhand::store
