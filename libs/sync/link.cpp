/*
 * Builds, signs, hashes and reads the links of the membership chain. A link has two serial forms:
 * a map with named fields, which is stored and hashed, and a bare array of the values without the
 * signature, which is signed. Decoding checks the form of each link alone; it does not compare
 * numbers or previous hashes between links, nor verify signatures.
 */
#include "sync/link.hpp"

#include <array>
#include <bitset>
#include <string_view>

#include "base/blake3.hpp"
#include "sync/cbor.hpp"

namespace tallyhand::sync {
namespace {

constexpr std::array<std::string_view, 5> kLinkKeys = {"n", "prev", "change", "by", "signature"};

// Writes four of the five map entries; the caller opens the map before and adds the signature
// after.
void write_parts(CborOut& out, std::uint64_t n, const Bytes32& prev, const Change& change, const Id16& by) {
  out.text("n");
  out.uint(n);
  out.text("prev");
  out.byte_array(prev);
  out.text("change");
  write_change(out, change);
  out.text("by");
  out.byte_array(by);
}

}  // namespace

std::vector<std::uint8_t> encode_link(const Link& link) {
  std::vector<std::uint8_t> bytes;
  CborOut out(bytes);
  out.map(5);
  write_parts(out, link.n, link.prev, link.change, link.by);
  out.text("signature");
  out.byte_array(link.signature);
  return bytes;
}

// The order of the values is part of what is signed, so changing it would stop existing signatures
// from verifying.
std::vector<std::uint8_t> link_signing_payload(std::uint64_t n, const Bytes32& prev, const Change& change,
                                               const Id16& by) {
  std::vector<std::uint8_t> bytes;
  CborOut out(bytes);
  out.array(4);
  out.uint(n);
  out.byte_array(prev);
  write_change(out, change);
  out.byte_array(by);
  return bytes;
}

Link sign_link(std::uint64_t n, const Bytes32& prev, Change change, const Id16& by, const crypto::SigningKey& key) {
  Link link{n, prev, std::move(change), by, {}};
  // Reads from `link`, not the parameters, because `change` has been moved into it.
  const auto payload = link_signing_payload(link.n, link.prev, link.change, link.by);
  const crypto::Signature signature = crypto::sign_with_context(key, kMembershipContext, payload);
  link.signature.assign(signature.begin(), signature.end());
  return link;
}

// Hashes a fresh encoding, signature included, not the bytes a link arrived in. A link received
// with byte strings in place of integer arrays thus hashes the same as its standard form.
Bytes32 link_hash(const Link& link) { return base::blake3_hash(encode_link(link)); }

std::expected<Link, SyncError> decode_links(std::span<const std::uint8_t> bytes) {
  CborIn in(bytes);
  Link link;
  std::bitset<kLinkKeys.size()> seen;
  CborIn::Items entries = in.enter_map();
  while (in.more(entries)) {
    const std::string_view key = in.read_key();
    // The table's size, 5, stands for "no such key".
    std::size_t field = kLinkKeys.size();
    for (std::size_t i = 0; i < kLinkKeys.size(); ++i) {
      if (key == kLinkKeys[i]) field = i;
    }
    if (field == kLinkKeys.size()) {
      in.skip();
      continue;
    }
    if (seen.test(field)) in.fail();
    seen.set(field);
    switch (field) {
      case 0: link.n = in.read_uint(64); break;
      case 1: in.read_fixed_bytes(link.prev); break;
      case 2: link.change = detail::read_change(in); break;
      case 3: in.read_fixed_bytes(link.by); break;
      default: link.signature = in.read_bytes(); break;
    }
  }
  in.leave();
  // All five fields are required, and a repeated or malformed one has already failed the reader.
  if (!in.ok() || !seen.all()) return std::unexpected(SyncError::undecodable());
  return link;
}

std::expected<std::vector<Link>, SyncError> decode_link_list(std::span<const std::vector<std::uint8_t>> encoded) {
  std::vector<Link> links;
  links.reserve(encoded.size());
  for (const auto& bytes : encoded) {
    auto link = decode_links(bytes);
    // One bad link refuses the whole list, and the links decoded before it are dropped.
    if (!link) return std::unexpected(link.error());
    links.push_back(std::move(*link));
  }
  return links;
}

}  // namespace tallyhand::sync
