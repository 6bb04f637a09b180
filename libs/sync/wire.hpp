// The wire records of a sealed batch: its header `BatchHeader`, and the op records `Wire` with
// their payload rows `WirePayload` that make up its body.
//
// A header is a map of 11 entries written in this order: "version", "workspace", "stream",
// "epoch", "device", "incarnation", "batch_id", "count", "membership_head", "seen_seq",
// "seen_log_hash". It therefore begins ab 67 "version" 01 69 "workspace" 90 and the 16 id bytes
// as integers. An op list is an array of `Wire`; a `Wire` is the array [skeleton, signature,
// payloads] and a `WirePayload` the array [change, group, salt, value]; byte values are arrays
// of integers (cbor.hpp).
//
// The readers follow the shared reading rules of cbor.hpp: every field of the header is
// required, keys are matched by name in any order, a key that names no field is skipped with
// its value (also when it comes twice), a known key given twice is refused, and positional
// records may hold more elements than they have (the extra ones are skipped). Nothing is judged
// while reading: `version` is not compared with 1 and `count` not with the body. Every refusal
// is the one decode error, "a message could not be decoded".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "sync/error.hpp"

namespace tallyhand::sync {

using Id16 = std::array<std::uint8_t, 16>;
using Bytes32 = std::array<std::uint8_t, 32>;

struct BatchHeader {
  std::uint8_t version = 1;
  Id16 workspace{};
  std::string stream;  // "authored" or "derived" as written; any text as read
  std::uint32_t epoch = 0;
  Id16 device{};
  Id16 incarnation{};
  Id16 batch_id{};
  std::uint32_t count = 0;
  Bytes32 membership_head{};
  std::uint64_t seen_seq = 0;
  Bytes32 seen_log_hash{};

  friend bool operator==(const BatchHeader&, const BatchHeader&) = default;
};

struct WirePayload {
  std::uint32_t change = 0;
  std::string group;
  std::vector<std::uint8_t> salt;
  std::string value;  // canonical JSON of the group's columns

  friend bool operator==(const WirePayload&, const WirePayload&) = default;
};

struct Wire {
  std::vector<std::uint8_t> skeleton;
  std::vector<std::uint8_t> signature;
  std::vector<WirePayload> payloads;

  friend bool operator==(const Wire&, const Wire&) = default;
};

// The header map. Never fails.
std::vector<std::uint8_t> encode_batch_header(const BatchHeader& header);
// Appends the op list (an array of `Wire`) to `out`. Never fails.
void encode_op_list(std::span<const Wire> ops, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> encode_op_list(std::span<const Wire> ops);

// Reads one header from the front of the bytes (what follows it is ignored).
std::expected<BatchHeader, SyncError> decode_wire(std::span<const std::uint8_t> bytes);
// Reads one op list from the front of the bytes.
std::expected<std::vector<Wire>, SyncError> decode_op_list(std::span<const std::uint8_t> bytes);

}  // namespace tallyhand::sync
