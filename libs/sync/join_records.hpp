// The two records that cross the relay while a computer joins: the join message the joining
// computer leaves under "join", and the welcome the inviting computer leaves under "welcome".
//
// Written form (both): one definite map of 5 entries, text keys in the order of the fields
// below, every byte value an array of unsigned integers (cbor.hpp), "wrapped_key" included. A
// join message therefore begins a5 66 "invite" 98 20.
//
// Reading (both): the top item is a map (tags skipped); keys are text or byte strings compared
// exactly; unknown keys are skipped with their values; a field twice fails. A byte field reads
// from an array of unsigned integers 0..255 or from a byte string, and a fixed-size field must
// hold exactly its size. Every field of the join message is required; the welcome's "recovery"
// may be missing and then reads as 32 zero bytes. Every refusal is the one decode error.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "sync/error.hpp"
#include "sync/wire.hpp"

namespace tallyhand::sync {

struct JoinMessage {
  Bytes32 invite{};  // the invite id
  Id16 device{};     // the joining computer's new device id
  Bytes32 sign{};    // its Ed25519 public key
  Bytes32 wrap{};    // its X25519 public key
  Bytes32 mac{};     // invite MAC "join" over device ‖ sign ‖ wrap
  friend bool operator==(const JoinMessage&, const JoinMessage&) = default;
};

struct Welcome {
  Id16 workspace{};
  Bytes32 genesis{};                     // link hash of the chain's first link
  std::vector<std::uint8_t> wrapped_key;  // the keyring sealed to the joining computer
  Bytes32 mac{};                         // invite MAC "welcome" over workspace ‖ genesis ‖ device ‖ wrapped_key
  Bytes32 recovery{};                    // the recovery kit's public signing key
  friend bool operator==(const Welcome&, const Welcome&) = default;
};

// device ‖ sign ‖ wrap: the 80 bytes the join MAC covers.
std::array<std::uint8_t, 80> join_mac_input(const JoinMessage& message);
// workspace ‖ genesis ‖ the joining device ‖ wrapped_key: what the welcome MAC covers.
std::vector<std::uint8_t> welcome_mac_input(const Welcome& welcome, const Id16& joining_device);

std::vector<std::uint8_t> encode_join_message(const JoinMessage& message);
std::vector<std::uint8_t> encode_welcome(const Welcome& welcome);
std::expected<JoinMessage, SyncError> decode_join_message(std::span<const std::uint8_t> bytes);
std::expected<Welcome, SyncError> decode_welcome(std::span<const std::uint8_t> bytes);

}  // namespace tallyhand::sync
