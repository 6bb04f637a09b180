/*
 * Turns batch headers and op lists into CBOR and back. Writing puts a count before each map or
 * array and then the fields in a set order. Reading matches header entries by name, but op and
 * payload elements by position. The op and payload readers work on the caller's CborIn and do not
 * return early on a failure; the public decoders test in.ok() at the end and drop the partly
 * filled result.
 */
#include "sync/wire.hpp"

#include <bitset>
#include <string_view>

#include "sync/cbor.hpp"

namespace tallyhand::sync {
namespace {

// The index of a name is its case number in decode_wire and its bit in the seen set, so this order
// and the switch must change together. encode_batch_header repeats the names and the count 11.
constexpr std::array<std::string_view, 11> kHeaderKeys = {
    "version", "workspace", "stream",          "epoch",    "device",       "incarnation",
    "batch_id", "count",    "membership_head", "seen_seq", "seen_log_hash"};

void write_payload(CborOut& out, const WirePayload& payload) {
  out.array(4);
  out.uint(payload.change);
  out.text(payload.group);
  out.byte_array(payload.salt);
  out.text(payload.value);
}

WirePayload read_payload(CborIn& in) {
  WirePayload payload;
  CborIn::Items items = in.enter_array();
  if (!in.more(items)) in.fail();
  payload.change = static_cast<std::uint32_t>(in.read_uint(32));
  if (!in.more(items)) in.fail();
  payload.group = in.read_text();
  if (!in.more(items)) in.fail();
  payload.salt = in.read_bytes();
  if (!in.more(items)) in.fail();
  payload.value = in.read_text();
  // A record of 5 has its fifth element skipped here, while a record of 3 has already failed at
  // the check before value.
  in.skip_rest_of_array(items);
  in.leave();
  return payload;
}

Wire read_op(CborIn& in) {
  Wire op;
  CborIn::Items items = in.enter_array();
  if (!in.more(items)) in.fail();
  op.skeleton = in.read_bytes();
  if (!in.more(items)) in.fail();
  op.signature = in.read_bytes();
  if (!in.more(items)) in.fail();
  CborIn::Items payloads = in.enter_array();
  while (in.more(payloads)) op.payloads.push_back(read_payload(in));
  // Closes the payload array first, so that the skip below applies to the op's own elements from
  // the fourth on.
  in.leave();
  in.skip_rest_of_array(items);
  in.leave();
  return op;
}

}  // namespace

std::vector<std::uint8_t> encode_batch_header(const BatchHeader& h) {
  std::vector<std::uint8_t> bytes;
  // Enough for a header whose stream is "authored" even when each integer takes its longest form,
  // 399 bytes in all. A longer stream only makes the vector grow.
  bytes.reserve(400);
  CborOut out(bytes);
  out.map(11);
  out.text("version");
  out.uint(h.version);
  out.text("workspace");
  out.byte_array(h.workspace);
  out.text("stream");
  out.text(h.stream);
  out.text("epoch");
  out.uint(h.epoch);
  out.text("device");
  out.byte_array(h.device);
  out.text("incarnation");
  out.byte_array(h.incarnation);
  out.text("batch_id");
  out.byte_array(h.batch_id);
  out.text("count");
  out.uint(h.count);
  out.text("membership_head");
  out.byte_array(h.membership_head);
  out.text("seen_seq");
  out.uint(h.seen_seq);
  out.text("seen_log_hash");
  out.byte_array(h.seen_log_hash);
  return bytes;
}

void encode_op_list(std::span<const Wire> ops, std::vector<std::uint8_t>& bytes) {
  CborOut out(bytes);
  out.array(ops.size());
  for (const Wire& op : ops) {
    out.array(3);
    out.byte_array(op.skeleton);
    out.byte_array(op.signature);
    out.array(op.payloads.size());
    for (const WirePayload& payload : op.payloads) write_payload(out, payload);
  }
}

std::vector<std::uint8_t> encode_op_list(std::span<const Wire> ops) {
  std::vector<std::uint8_t> bytes;
  encode_op_list(ops, bytes);
  return bytes;
}

std::expected<BatchHeader, SyncError> decode_wire(std::span<const std::uint8_t> bytes) {
  CborIn in(bytes);
  BatchHeader h;
  std::bitset<kHeaderKeys.size()> seen;
  CborIn::Items entries = in.enter_map();
  while (in.more(entries)) {
    const std::string_view key = in.read_key();
    // One past the last index stands for a key that names no field.
    std::size_t field = kHeaderKeys.size();
    for (std::size_t i = 0; i < kHeaderKeys.size(); ++i) {
      if (key == kHeaderKeys[i]) field = i;
    }
    if (field == kHeaderKeys.size()) {
      // The value has to be consumed too, or it would be read as the next key.
      in.skip();
      continue;
    }
    if (seen.test(field)) in.fail();
    seen.set(field);
    switch (field) {
      // The width given to read_uint bounds the value, so 256 is refused instead of being cut to 0
      // by the cast.
      case 0: h.version = static_cast<std::uint8_t>(in.read_uint(8)); break;
      case 1: in.read_fixed_bytes(h.workspace); break;
      case 2: h.stream = in.read_text(); break;
      case 3: h.epoch = static_cast<std::uint32_t>(in.read_uint(32)); break;
      case 4: in.read_fixed_bytes(h.device); break;
      case 5: in.read_fixed_bytes(h.incarnation); break;
      case 6: in.read_fixed_bytes(h.batch_id); break;
      case 7: h.count = static_cast<std::uint32_t>(in.read_uint(32)); break;
      case 8: in.read_fixed_bytes(h.membership_head); break;
      case 9: h.seen_seq = in.read_uint(64); break;
      default: in.read_fixed_bytes(h.seen_log_hash); break;
    }
    if (!in.ok()) break;
  }
  in.leave();
  // ok() covers malformed input, seen.all() a well-formed map that lacks a field, such as the
  // empty map a0.
  if (!in.ok() || !seen.all()) return std::unexpected(SyncError::undecodable());
  return h;
}

std::expected<std::vector<Wire>, SyncError> decode_op_list(std::span<const std::uint8_t> bytes) {
  CborIn in(bytes);
  std::vector<Wire> ops;
  CborIn::Items items = in.enter_array();
  while (in.more(items)) ops.push_back(read_op(in));
  in.leave();
  // One failed op refuses the whole list, so the ops read before it are not returned.
  if (!in.ok()) return std::unexpected(SyncError::undecodable());
  return ops;
}

}  // namespace tallyhand::sync
