// Membership links: one signed step of a workspace's membership chain.
//
// Written form (`encode_link`): a map of 5 entries in this order: "n" (integer), "prev" (array
// of 32), "change" (change.hpp), "by" (array of 16) and "signature" (an array of as many
// integers as the signature has bytes, 64 as made here). A first link therefore begins
// a5 61 6e 01 64 70 72 65 76 98 20, thirty-two 00 bytes, 66 "change" a1 67 "Genesis".
// The signature covers `link_signing_payload`, the array [n, prev, change, by] (head 84), each
// element written as in the map, under the signing context "membership". The link hash is the
// plain BLAKE3 of the whole written form, signature included; the next link carries it as
// "prev". A `by` of 16 zero bytes means the recovery kit.
//
// `decode_links` reads one link from the front of the bytes under cbor.hpp's rules: a map
// (definite or not) whose five fields are all required, keys in any order, unknown keys skipped
// with their values, a known key twice refused. It judges the form only: a signature of any
// length, an `n` of 0 or a non-zero `prev` of a first link are returned as read, for the chain
// rules to refuse. Every refusal is the one decode error.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "crypto/sign.hpp"
#include "sync/change.hpp"
#include "sync/error.hpp"
#include "sync/wire.hpp"

namespace tallyhand::sync {

struct Link {
  std::uint64_t n = 0;
  Bytes32 prev{};
  Change change;
  Id16 by{};
  std::vector<std::uint8_t> signature;
  friend bool operator==(const Link&, const Link&) = default;
};

inline constexpr std::string_view kMembershipContext = "membership";

// The link's written form. Never fails.
std::vector<std::uint8_t> encode_link(const Link& link);

// The bytes the link's signature covers.
std::vector<std::uint8_t> link_signing_payload(std::uint64_t n, const Bytes32& prev, const Change& change,
                                               const Id16& by);

// The link with the given parts, signed with the signer's key under "membership". The caller
// gives n = the verified chain's length + 1 and prev = its head (1 and 32 zero bytes for a first
// link). Never fails; the key stays the caller's.
Link sign_link(std::uint64_t n, const Bytes32& prev, Change change, const Id16& by, const crypto::SigningKey& key);

// BLAKE3 of encode_link(link).
Bytes32 link_hash(const Link& link);

// Reads one link from the front of the bytes.
std::expected<Link, SyncError> decode_links(std::span<const std::uint8_t> bytes);

// Reads the relay's list of links in its order; the first one that does not read fails the
// whole list with the decode error.
std::expected<std::vector<Link>, SyncError> decode_link_list(std::span<const std::vector<std::uint8_t>> encoded);

}  // namespace tallyhand::sync
