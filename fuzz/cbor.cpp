// CBOR decoding and re-encoding. Whatever decodes re-encodes (preferred serialisation) to bytes
// that decode to the same value, and its deterministic encoding is a fixed point: decoding and
// encoding it again gives the same bytes.
#include "base/canonical_cbor.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes bytes(data, size);
  const auto prefix = base::decode_cbor_prefix(bytes);
  const auto value = base::decode_cbor(bytes);
  if (!value) {
    FUZZ_CHECK(!value.error().message().empty());
    // Bytes after the item are the only way for the prefix reader to succeed where this failed.
    if (prefix) FUZZ_CHECK(value.error().kind() == base::CborError::Kind::trailing_bytes && prefix->size < size);
    return 0;
  }
  FUZZ_CHECK(prefix && prefix->size == size && prefix->value == *value);

  const std::vector<std::uint8_t> preferred = base::encode_cbor(*value);
  const auto reread = base::decode_cbor(preferred);
  FUZZ_CHECK(reread && *reread == *value);
  FUZZ_CHECK(base::encode_cbor(*reread) == preferred);

  const std::vector<std::uint8_t> canonical = base::encode_canonical_cbor(*value);
  const auto sorted = base::decode_cbor(canonical);
  FUZZ_CHECK(sorted.has_value());
  FUZZ_CHECK(base::encode_canonical_cbor(*sorted) == canonical);
  FUZZ_CHECK(base::encode_cbor(*sorted) == canonical);
  return 0;
}
