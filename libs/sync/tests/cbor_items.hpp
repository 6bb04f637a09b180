// CBOR items written by hand for the sync readers' tests: odd variants of records (a key twice, an
// indefinite map, a byte string where an array belongs) that the writers never make.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "sync/cbor.hpp"

namespace tallyhand::sync::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes text_item(std::string_view text) {
  Bytes out;
  CborOut(out).text(text);
  return out;
}
inline Bytes uint_item(std::uint64_t value) {
  Bytes out;
  CborOut(out).uint(value);
  return out;
}
// Bytes as the wire writes them: an array of small integers.
inline Bytes array_item(std::span<const std::uint8_t> bytes) {
  Bytes out;
  CborOut(out).byte_array(bytes);
  return out;
}
// Bytes as a CBOR byte string, which the wire does not take.
inline Bytes bstr_item(std::span<const std::uint8_t> bytes) {
  Bytes out;
  CborOut(out).head(2, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}
inline Bytes map_head(std::size_t n) {
  Bytes out;
  CborOut(out).map(n);
  return out;
}
inline Bytes array_head(std::size_t n) {
  Bytes out;
  CborOut(out).array(n);
  return out;
}

// One map entry: the key's encoding and the value's encoding.
struct Entry {
  Bytes key;
  Bytes value;
};
// The entries as one map, of definite length or indefinite.
inline Bytes as_map(const std::vector<Entry>& entries, bool indefinite = false) {
  Bytes out = indefinite ? Bytes{0xbf} : map_head(entries.size());
  for (const Entry& e : entries) out = cat({out, e.key, e.value});
  if (indefinite) out.push_back(0xff);
  return out;
}

}  // namespace tallyhand::sync::testing
